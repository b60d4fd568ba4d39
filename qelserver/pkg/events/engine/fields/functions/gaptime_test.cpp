// The gap functions on a small event: result 1 without rounding, participants z (bib 100, no time),
// a (101, 100 s), x (106, contest 2, 50 s), b (102, 100 s), c (103, 165.4321 s), d (104, 3825.5 s),
// listed in that order, and rankings of them:
//   2  contest 1 only, timed before untimed, by time with ties: a b (1), c (3), d (4), z (5)
//   3  timed only, per contest, by time with ties: a b (1), c (3), d (4); x alone
//   4  timed only, per contest, by whether the time is above 150 s with ties: a b (1), c d (3); x alone
//   5  contest 1 only, by bib: z a b c d
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/testfixture.h"

namespace qelserver::events::engine::fields::functions {
namespace {

namespace vt = eventmodel::variant;
using eventmodel::decimal::Decimal;
using Texts = std::vector<std::string>;  // z, a, x, b, c, d

class GapTimeTest : public enginetest::EventFixture {
protected:
    GapTimeTest() : EventFixture({.eventDate = ""}) {}

    void SetUp() override {
        AddContest(1, "10 km");
        AddContest(2, "5 km");
        AddResult(1, "Finish");
        AddResult(2, "Lap");
        z = AddParticipant(100, 1);
        a = AddParticipant(101, 1);
        x = AddParticipant(106, 2);
        b = AddParticipant(102, 1);
        c = AddParticipant(103, 1);
        d = AddParticipant(104, 1);
        for (auto [pid, raw] : std::vector<std::pair<PartID, std::int64_t>>{
                 {a, 1'000'000}, {x, 500'000}, {b, 1'000'000}, {c, 1'654'321}, {d, 38'255'000}})
            SetTime(pid, 1, Decimal::FromRaw(raw));
        for (auto [pid, raw] : std::vector<std::pair<PartID, std::int64_t>>{
                 {a, 2'000'000}, {x, 600'000}, {b, 1'500'000}, {c, 3'000'000}, {d, 4'000'000}})
            SetTime(pid, 2, Decimal::FromRaw(raw));
        auto saved = E().Rankings->InsertChange({
            ranking(2, {}, {"if([TimeSet1];0;1)", "T1"}, {}, "[Contest]=1", true),
            ranking(3, {"Contest"}, {"T1"}, {}, "[TimeSet1]", true),
            ranking(4, {"Contest"}, {"if([T1]>150;1;0)"}, {}, "[TimeSet1]", true),
            ranking(5, {}, {"Bib"}, {}, "[Contest]=1", false),
        });
        ASSERT_TRUE(saved) << saved.error().Text();
        Solve();
        pids = {z, a, x, b, c, d};
    }

    static eventmodel::Ranking ranking(std::int64_t id, std::vector<std::string> group, std::vector<std::string> sort,
                                       std::vector<bool> desc, std::string filter, bool ties) {
        eventmodel::Ranking r;
        r.ID = id;
        r.Name = "Ranking " + std::to_string(id);
        r.Group = std::move(group);
        r.Sort = std::move(sort);
        r.SortDesc = std::move(desc);
        r.Filter = std::move(filter);
        r.UseTies = ties;
        return r;
    }

    // Returns the texts of the expression for the list.
    Texts texts(const std::string& text, memdb::gen::GetValueEnv* env = nullptr) {
        const auto got = Values(text, pids, env)->ToString();
        return got->Values();
    }

    // Checks a call both ways: as written (one result and ranking for all: the shared way) and with x
    // sent to a ranking that does not exist, which makes every row look its ranking up (x gets an empty
    // text then, everyone else the same). RANK in the text stands for the ranking ID.
    void expectBothWays(const std::string& call, std::string rank, Texts want, memdb::gen::GetValueEnv* env = nullptr) {
        auto with = [&](const std::string& id) {
            std::string out = call;
            out.replace(out.find("RANK"), 4, id);
            return out;
        };
        EXPECT_EQ(texts(with(rank), env), want) << with(rank);
        want[2] = "";
        const std::string perRow = with("if([Bib]=106;7;" + rank + ")");
        EXPECT_EQ(texts(perRow, env), want) << perRow;
    }

    PartID z = 0, a = 0, x = 0, b = 0, c = 0, d = 0;
    PartIDList pids;
};

TEST_F(GapTimeTest, DefaultFormTiesAndTheFixedText) {
    struct Case {
        std::string call, rank;
        Texts want;  // z, a, x, b, c, d
    };
    for (const auto& k : std::vector<Case>{
             // Only the participant at position 1 is itself; its tied neighbour gets a zero gap.
             {"GapTimeTop(1;RANK)", "2", {"", "-", "", "+00,00", "+1:05,43", "+1:02:05,50"}},
             // Every rank 1 gets the fixed text; z (rank 5) has no time.
             {"GapTimePrev(1;RANK)", "2", {"", "-", "", "-", "+1:05,43", "+1:01:00,06"}},
             // Negative gaps; z is rank 5 of 5, the fixed text without a time; d's next has no time.
             {"GapTimeNext(1;RANK)", "2", {"-", "+00,00", "", "-1:05,43", "-1:01:00,06", ""}},
             // The last (z) has no time: nobody gets anything, z not even the fixed text.
             {"GapTimeLast(1;RANK)", "2", {"", "", "", "", "", ""}},
             {"GapTimeLast(1;RANK)", "3", {"", "-1:02:05,50", "-", "-1:02:05,50", "-1:01:00,06", "-"}},
             {"GapTimeTop(1;RANK)", "3", {"", "-", "-", "+00,00", "+1:05,43", "+1:02:05,50"}},
             // c and d share rank 3 of 4 places: c gets its gap to d, d (no next) nothing.
             {"GapTimeNext(1;RANK)", "4", {"", "+00,00", "-", "-1:05,43", "-1:01:00,06", ""}},
             // Position 1 (z) has no time: Prev still gives it the fixed text, Top nothing.
             {"GapTimePrev(1;RANK)", "5", {"-", "", "", "+00,00", "+1:05,43", "+1:01:00,06"}},
             {"GapTimeTop(1;RANK)", "5", {"", "", "", "", "", ""}},
             // No such ranking, no such result.
             {"GapTimeTop(1;RANK)", "9", {"", "", "", "", "", ""}},
             {"GapTimeTop(8;RANK)", "3", {"", "", "", "", "", ""}},
         }) {
        expectBothWays(k.call, k.rank, k.want);
    }
}

TEST_F(GapTimeTest, FixedTextFormatsAndPrefix) {
    struct Case {
        std::string call;
        Texts want;
    };
    for (const auto& k : std::vector<Case>{
             {"GapTimeTop(1;RANK;\"\")", {"", "", "", "+00,00", "+1:05,43", "+1:02:05,50"}},
             // The prefix goes in front of gaps only, never in front of the fixed text.
             {"GapTimeTop(1;RANK;\"first\";\"+HH:MM:ss,kk\";\"gap \")",
              {"", "first", "", "gap +00,00", "gap +1:05,43", "gap +1:02:05,50"}},
             // No sign in front: negative gaps are not written.
             {"GapTimeNext(1;RANK;\"-\";\"HH:MM:ss,kk\")", {"-", "00,00", "", "", "", ""}},
             // A minus sign in front signs only negative gaps.
             {"GapTimeNext(1;RANK;\"-\";\"-HH:MM:ss,kk\")", {"-", "00,00", "", "-1:05,43", "-1:01:00,06", ""}},
             // A format per participant: c's own, the default again for d.
             {"GapTimeTop(1;RANK;\"-\";if([Bib]=103;\"+MM:ss\";\"+HH:MM:ss,kk\"))",
              {"", "-", "", "+00,00", "+1:05", "+1:02:05,50"}},
         }) {
        expectBothWays(k.call, "2", k.want);
    }
}

TEST_F(GapTimeTest, AutomaticRankingAndResultsPerParticipant) {
    const auto automatic = E().Rankings->GetAutoRank(
        {.Group = {"Contest"}, .Sort = {"T1"}, .SortDesc = {}, .Filter = "[TimeSet1]", .UseTies = true}, 0);
    ASSERT_NE(automatic, nullptr);
    auto env = memdb::gen::NewGetValueEnv();
    env->AutoRankID = automatic->ID();
    expectBothWays("GapTimeTop(1;RANK)", "-1", {"", "-", "-", "+00,00", "+1:05,43", "+1:02:05,50"}, env.get());
    const Texts none(6, "");
    expectBothWays("GapTimeTop(1;RANK)", "-1", none);
    env->AutoRankID = 0;
    expectBothWays("GapTimeTop(1;RANK)", "-1", none, env.get());

    // Odd bibs compare result 1, even ones result 2: each gets what the constant call gives it.
    const Texts mixed = texts("GapTimePrev(if([Bib]%2=0;2;1);3)");
    const Texts one = texts("GapTimePrev(1;3)"), two = texts("GapTimePrev(2;3)");
    const std::vector<std::int64_t> bibs = {100, 101, 106, 102, 103, 104};
    for (std::size_t i = 0; i < pids.size(); ++i) EXPECT_EQ(mixed[i], bibs[i] % 2 == 0 ? two[i] : one[i]) << i;
    EXPECT_EQ(two[5], "+1:40,00");  // d's 400 s against c's 300 s
}

TEST_F(GapTimeTest, FewParametersAndDependencies) {
    const auto list = Values("GapTimeTop(1)", pids);
    EXPECT_EQ(list->Kind(), lists::ListKind::kVariant);
    for (std::int64_t i = 0; i < list->Len(); ++i) EXPECT_TRUE(vt::IsEmpty(list->Item(i)));

    Dependency known;
    Field("GapTimeTop(1;2)")->AddDependency(known);
    EXPECT_TRUE(known.InterRecordDependency);
    for (std::int64_t id : E().Rankings->EntityIDs(std::vector<std::int64_t>{2})) EXPECT_TRUE(known.HasEntityID(id));
    for (std::int64_t id : E().Rankings->EntityIDs(std::vector<std::int64_t>{3})) EXPECT_FALSE(known.HasEntityID(id));
    const auto first = E().Results->EntityIDsFromTo(1, 1).first;
    const auto second = E().Results->EntityIDsFromTo(2, 2).first;
    ASSERT_FALSE(first.empty());
    for (std::int64_t id : first) EXPECT_TRUE(known.HasEntityID(id));
    for (std::int64_t id : second) EXPECT_FALSE(known.HasEntityID(id));

    Dependency open;
    Field("GapTimeTop([Bib];[Bib])")->AddDependency(open);
    for (std::int64_t id : E().Rankings->EntityIDsAllRankings()) EXPECT_TRUE(open.HasEntityID(id));
    const auto all = E().Results->EntityIDsAllResults().first;
    for (std::int64_t id : all) EXPECT_TRUE(open.HasEntityID(id));
}

// Team scores through stand-ins of their fields: team 1 (a, b) leads with 200 s, teams 2 (c) and 3
// (d) share shown rank 2 with 300 s; z is in no team; x has a rank but no times.
TEST_F(GapTimeTest, TeamGaps) {
    auto probes = std::make_shared<internal::fixture::Probes>();
    const auto dec = [](std::int64_t seconds) { return vt::RDecimal(Decimal::FromRaw(seconds * 10'000)); };
    probes->Set(
        "TS3.Rank",
        {{z, vt::RInt(0)}, {a, vt::RInt(1)}, {x, vt::RInt(1)}, {b, vt::RInt(1)}, {c, vt::RInt(2)}, {d, vt::RInt(2)}});
    probes->Set("TS3.DecimalTime1", {{a, dec(200)}, {b, dec(200)}, {c, dec(300)}, {d, dec(300)}});
    probes->Set("TS3.DecimalTimeTop1", {{a, dec(200)}, {b, dec(200)}, {c, dec(200)}, {d, dec(200)}});
    probes->Set("TS3.DecimalTimePrev1", {{c, dec(200)}, {d, dec(300)}});
    Registry().AddHandlerFirst(probes, IsFieldMode::kAll, false);

    struct Case {
        std::string call;
        Texts want;  // z, a, x, b, c, d
    };
    for (const auto& k : std::vector<Case>{
             {"TeamGaptimeTop(1;3)", {"", "-", "", "-", "+1:40,00", "+1:40,00"}},
             // The leading team has no team before it.
             {"TeamGaptimePrev(1;3)", {"", "", "", "", "+1:40,00", "+00,00"}},
             {"TeamGaptimeTop(1;3;\"lead\";\"MM:ss\")", {"", "lead", "", "lead", "1:40", "1:40"}},
             // Time numbers outside 1 to 4, and a per-participant number (the rows' own fields).
             {"TeamGaptimeTop(0;3)", {"", "", "", "", "", ""}},
             {"TeamGaptimeTop(5;3)", {"", "", "", "", "", ""}},
             {"TeamGaptimeTop(if([Bib]=104;5;1);3)", {"", "-", "", "-", "+1:40,00", ""}},
         }) {
        EXPECT_EQ(texts(k.call), k.want) << k.call;
    }
    const auto list = Values("TeamGaptimeTop(1)", pids);
    EXPECT_EQ(list->Kind(), lists::ListKind::kVariant);

    Dependency dep;
    Field("TeamGaptimeTop(1;[Bib])")->AddDependency(dep);
    EXPECT_TRUE(dep.InterRecordDependency);
}

}  // namespace
}  // namespace qelserver::events::engine::fields::functions
