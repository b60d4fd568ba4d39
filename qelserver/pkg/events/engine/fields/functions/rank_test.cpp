// "Rank" and "RankP" on the fixture event of internal/resultsfixture.h with two rankings of the
// participants with a positive time: 2 by result 1 with ties (b 1, a and e 2), 3 by result 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/resultsfixture.h"

namespace qelserver::events::engine::fields::functions {
namespace {

using eventmodel::variant::RInt;
using eventmodel::variant::RString;
using internal::fixture::N;

class RankTest : public internal::fixture::ResultsEvent {
protected:
    void SetUp() override {
        ResultsEvent::SetUp();
        auto saved = E().Rankings->InsertChange({ranking(2, "T1", "[TimeSet1]"), ranking(3, "T2", "[TimeSet2]")});
        ASSERT_TRUE(saved) << saved.error().Text();
        Solve();
    }
    static eventmodel::Ranking ranking(std::int64_t id, std::string sort, std::string filter) {
        eventmodel::Ranking r;
        r.ID = id;
        r.Name = "Ranking " + std::to_string(id);
        r.Sort = std::vector<std::string>{std::move(sort)};
        r.Filter = std::move(filter);
        r.UseTies = true;
        return r;
    }
};

TEST_F(RankTest, RanksAndTexts) {
    struct Case {
        std::string text;
        std::vector<Variant> want;  // a, b, c, d, e
    };
    const Variant none = RString("");
    for (const auto& c : std::vector<Case>{
             {"Rank(2+[Bib]*0)", {RInt(2), RInt(1), RInt(-1), RInt(-1), RInt(2)}},
             {"RankP(2+[Bib]*0)", {RString("2."), RString("1."), none, none, RString("2.")}},
             {"Rank(7+[Bib]*0)", {N, N, N, N, N}},  // no such ranking
             {"RankP(7+[Bib]*0)", {none, none, none, none, none}},
             // Each participant its own ranking: a in 2, b in 3, the others in none.
             {"Rank([Bib]-99)", {RInt(2), RInt(1), N, N, N}},
         }) {
        ExpectRow(c.text, c.want);
    }
    const FieldParams noParams({});
    EXPECT_EQ(FuncRank(&Registry(), E().Rankings.get()).GetValueMulti(pids, noParams, nullptr)->Kind(),
              lists::ListKind::kVariant);
    EXPECT_EQ(FuncRankP(&Registry(), E().Rankings.get()).GetValueMulti(pids, noParams, nullptr)->Kind(),
              lists::ListKind::kString);
}

TEST_F(RankTest, ConstantIDsFoldAndDependencies) {
    EXPECT_EQ(Field("Rank(2)")->ToString(false, 0), Field("Rank2")->ToString(false, 0));
    EXPECT_EQ(Field("RankP(2)")->ToString(false, 0), Field("Rank2.P")->ToString(false, 0));
    Dependency known;
    Field("Rank(if([Bib]>0;2;7))")->AddDependency(known);
    const std::vector<std::int64_t> two = E().Rankings->EntityIDs(std::vector<std::int64_t>{2});
    ASSERT_EQ(two.size(), 1u);
    EXPECT_TRUE(known.HasEntityID(two[0]));
    EXPECT_TRUE(known.InterRecordDependency);
    Dependency open;
    Field("Rank([Bib])")->AddDependency(open);
    for (std::int64_t id : E().Rankings->EntityIDs(std::vector<std::int64_t>{2, 3})) EXPECT_TRUE(open.HasEntityID(id));
}

}  // namespace
}  // namespace qelserver::events::engine::fields::functions
