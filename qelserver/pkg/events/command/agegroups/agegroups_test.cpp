// The age-group command group on a test event.
#include <gtest/gtest.h>

#include <vector>

#include "qelserver/pkg/events/command/agegroups/agegroups.h"
#include "qelserver/pkg/events/command/jobsync/storetx.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::command::agegroups {
namespace {

class AgeGroupsCmdTest : public engine::enginetest::EventFixture {
protected:
    // Groups of single contests, so that a contest filter means something.
    AgeGroupsCmdTest() {
        SetSetting("contestAgeGroups", eventmodel::variant::RInt(1));
        AddContest(1, "10 km");
        AddContest(2, "5 km");
    }

    static eventmodel::AgeGroup Group(std::string name, std::int64_t contest, std::int64_t set) {
        eventmodel::AgeGroup g;
        g.Name = std::move(name), g.Contest = contest, g.AGSet = set;
        return g;
    }
    std::vector<std::string> Names() {
        auto all = groups.Get(0, 0, "", false);
        EXPECT_TRUE(all) << all.error().Text();
        std::vector<std::string> out;
        if (all)
            for (const auto& g : *all) out.push_back(g->Name);
        return out;
    }

    jobsync::StoreTransaction tx{E().Tables().DB()};
    int writes = 0;
    int configWrites = 0;
    jobsync::Sync sync{tx, [this](const QELJob&, bool settings) {
                           ++writes;
                           configWrites += settings;
                       }};
    AgeGroups groups{E(), sync};
    QELJob job;
};

TEST_F(AgeGroupsCmdTest, SaveReturnsIDsInOrderAndIsAConfigurationWrite) {
    auto ids = groups.Save({Group("M40", 1, 1), Group("W40", 1, 1), Group("Open", 2, 2)}, job);
    ASSERT_TRUE(ids) << ids.error().Text();
    ASSERT_EQ(ids->size(), 3u);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(configWrites, 1);
    auto one = E().AgeGroups->GetByID((*ids)[1]);
    ASSERT_TRUE(one && *one);
    EXPECT_EQ((*one)->Name, "W40");

    auto renamed = Group("W45", 1, 1);
    renamed.ID = (*ids)[1];
    auto again = groups.Save({renamed}, job);
    ASSERT_TRUE(again) << again.error().Text();
    EXPECT_EQ(*again, std::vector<std::int64_t>{(*ids)[1]});

    auto set2 = groups.Get(2, 2, "", false);
    ASSERT_TRUE(set2);
    ASSERT_EQ(set2->size(), 1u);
    EXPECT_EQ(set2->front()->Name, "Open");
}

TEST_F(AgeGroupsCmdTest, DeleteMatchesEveryGivenFilter) {
    struct Case {
        const char* name;
        std::int64_t id, contest, set;  // id -1: the second group's
        std::vector<std::string> left;
    } cases[] = {
        {"AllZero", 0, 0, 0, {}},
        {"OneID", -1, 0, 0, {"A", "C", "D"}},
        {"Contest", 0, 1, 0, {"D"}},
        {"ContestAndSet", 0, 1, 2, {"A", "B", "D"}},
        {"IDOutsideTheContest", -1, 2, 0, {"A", "B", "C", "D"}},
        {"NegativeMatchesAll", -5, -5, -5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(groups.Delete(0, 0, 0, job));
        auto ids = groups.Save({Group("A", 1, 1), Group("B", 1, 1), Group("C", 1, 2), Group("D", 2, 1)}, job);
        ASSERT_TRUE(ids) << ids.error().Text();
        auto done = groups.Delete(c.id == -1 ? (*ids)[1] : c.id, c.contest, c.set, job);
        ASSERT_TRUE(done) << done.error().Text();
        EXPECT_EQ(Names(), c.left);
    }
}

}  // namespace
}  // namespace qelserver::events::command::agegroups
