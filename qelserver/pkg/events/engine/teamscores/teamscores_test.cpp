// The team scores part over an event's definitions table.
#include "qelserver/pkg/events/engine/teamscores/teamscores.h"

#include <gtest/gtest.h>

#include "lib/log/errors/errors.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::engine::teamscores {
namespace {

using eventmodel::decimal::FromInt;
using memdb::gen::PartID;

class TeamScoresTest : public enginetest::EventFixture {
protected:
    TeamScoresTest() {
        AddContest(1, "10 km");
        AddResult(5, "Finish");
        refs.Fields = &Registry();
        refs.Dependencies = &Graph();
        refs.LogAugmentor = &E().LogAugmentor;
        refs.Results = E().Results.get();
        refs.Settings = E().Settings.get();
        refs.DLM = dlm.get();
        part = std::make_unique<TeamScores>(E().Tables().TeamScores(), refs);
    }
    static eventmodel::TeamScore def(std::string name) {
        eventmodel::TeamScore d;
        d.Name = std::move(name);
        d.ResultID1 = 5;
        d.MinTotal = d.MaxTotal = 1;
        return d;
    }

    std::unique_ptr<fields::DeadlockMap> dlm = fields::NewDeadlockMap();
    calculator::References refs;
    std::unique_ptr<TeamScores> part;
};

TEST_F(TeamScoresTest, SaveDeleteRescoreAndReparseOnlyForNewOrRenamed) {
    const PartID a = AddParticipant(1, 1), b = AddParticipant(2, 1);
    SetTime(a, 5, FromInt(100));
    SetTime(b, 5, FromInt(90));

    std::int64_t version = Registry().ParsingVersion();
    auto id = part->InsertChange(def("Clubs"));
    ASSERT_TRUE(id) << id.error().Text();
    EXPECT_GT(*id, 0);
    EXPECT_GT(Registry().ParsingVersion(), version) << "a new team score re-parses";
    TeamScorePtr calc = part->GetCalculator(*id);
    ASSERT_NE(calc, nullptr);
    EXPECT_EQ(calc->GetRank(b, nullptr), 1);
    EXPECT_EQ(part->EntityIDsAllTeamScores(), (std::vector<std::int64_t>{calc->EntityID()}));

    version = Registry().ParsingVersion();
    auto changed = def("Clubs");
    changed.ID = *id;
    changed.SortDesc1 = true;
    ASSERT_TRUE(part->InsertChange(changed));
    EXPECT_EQ(Registry().ParsingVersion(), version) << "same name: no re-parse";
    EXPECT_EQ(part->GetCalculator(*id), calc) << "the calculator takes the new definition";
    EXPECT_EQ(calc->GetRank(a, nullptr), 1);

    changed.Name = "Teams";
    ASSERT_TRUE(part->InsertChange(changed));
    EXPECT_GT(Registry().ParsingVersion(), version) << "renamed: re-parse";

    EXPECT_EQ(calc->GetRank(a, nullptr), 1);
    EXPECT_TRUE(calc->IsCalculated());
    part->Rescore();
    EXPECT_FALSE(calc->IsCalculated());
    EXPECT_EQ(part->GetPIDArray(*id, 1, 1, 0, nullptr), PartIDList{a});
    EXPECT_TRUE(part->GetPIDArray(*id + 1, 1, 1, 0, nullptr).empty());

    ASSERT_TRUE(part->Delete(*id));
    EXPECT_EQ(part->GetCalculator(*id), nullptr);
    EXPECT_EQ(calc->GetRank(a, nullptr), 0) << "a holder of the destroyed calculator reads nothing";
    auto missing = part->Delete(*id);
    ASSERT_FALSE(missing);
    EXPECT_EQ(lib::log::errors::No(missing.error()), -400);
    EXPECT_EQ(missing.error().Text(), "cannot delete team score, ID not existing");
}

TEST_F(TeamScoresTest, CalculatorsAreMadeOnFirstAskFromStoredDefinitions) {
    auto stored = E().Tables().TeamScores().InsertChange(def("Stored"));
    ASSERT_TRUE(stored);
    const std::vector<std::int64_t> ids{*stored};
    EXPECT_TRUE(part->EntityIDs(ids).empty()) << "no calculator is made by asking for entity IDs";
    TeamScorePtr calc = part->GetCalculator(*stored);
    ASSERT_NE(calc, nullptr);
    EXPECT_EQ(part->EntityIDs(ids), (std::vector<std::int64_t>{calc->EntityID()}));
    EXPECT_EQ(part->GetCalculator(*stored + 7), nullptr);
}

}  // namespace
}  // namespace qelserver::events::engine::teamscores
