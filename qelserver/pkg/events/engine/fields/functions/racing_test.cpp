// pace, speed, bunchtime and RankMax.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "eventmodel/contest.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/pacespeed.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/testfixture.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"

namespace qelserver::events::engine::fields::functions {
namespace {

namespace vt = eventmodel::variant;
using eventmodel::decimal::Decimal;
using internal::DistanceUnit;
using internal::fixture::BuiltinsTest;

Decimal decimalOf(const char* text) { return *eventmodel::decimal::FromString(text); }

// Expected raw results from the pace and speed formulas in exact rational arithmetic (fifth decimal rounding,
// negatives cut), worked out outside this code.
TEST(PaceSpeed, EveryUnitAndSystemAgainstExactReferences) {
    struct Case {
        const char *time, *distance, *unit;
        bool imperial;
        std::int64_t pace, speed;
    } cases[] = {
        {"3600", "10", "km", false, 3600000, 100000},
        {"3600", "10", "KM", true, 5793624, 62137},
        {"3600", "10000", "", false, 3600000, 100000},  // metres equal kilometres
        {"3600", "10000", "m", true, 5793624, 62137},
        {"1", "3", "km", false, 3333, 108000000},
        {"2", "3", "km", false, 6667, 54000000},
        {"2", "3", "km", true, 10729, 33554128},
        {"3600", "6.2", "miles", false, 3607971, 99779},
        {"3600", "6.2", "Miles", true, 5806452, 62000},
        {"3600", "42.195", "km", false, 853182, 421950},
        {"3600", "42.195", "km", true, 1373059, 262188},
        {"360", "1", "miles", false, 2236942, 160934},
        {"360", "1", "miles", true, 3600000, 100000},
        // 100 hours: the products need more than 64 bits
        {"360000", "42.195", "km", false, 85318166, 4220},
        {"360000", "42.195", "km", true, 137305937, 2622},
        {"360000", "42195", "metres", true, 137305937, 2622},
        {"360000", "26.2188", "miles", false, 85318239, 4219},
        {"360000", "26.2188", "miles", true, 137306055, 2622},
        {"123456.7891", "0.0003", "miles", false, 2557089430036, 0},
        {"123456.7891", "0.0003", "miles", true, 4115226303333, 0},
        // negative quotients are only cut
        {"-2", "3", "km", false, -6666, -54000000},
        {"-2", "3", "km", true, -10728, -33554127},
        {"7", "0", "km", false, 0, 0},  // no distance: pace 0
        {"0", "5", "km", true, 0, 0},   // no time: speed 0
    };
    for (const auto& c : cases) {
        const std::int64_t t = decimalOf(c.time).Raw(), d = decimalOf(c.distance).Raw();
        const DistanceUnit u = internal::UnitOf(c.unit);
        EXPECT_EQ(internal::PaceRaw(t, d, c.imperial, u), c.pace)
            << c.time << " " << c.distance << c.unit << " " << c.imperial;
        EXPECT_EQ(internal::SpeedRaw(t, d, c.imperial, u), c.speed)
            << c.time << " " << c.distance << c.unit << " " << c.imperial;
    }
    // Quotients beyond a decimal are held at its ends instead of wrapping.
    EXPECT_EQ(internal::PaceRaw(INT64_MAX, 1, false, DistanceUnit::kMiles), INT64_MAX);
    EXPECT_EQ(internal::PaceRaw(INT64_MIN, 1, true, DistanceUnit::kKm), INT64_MIN);
}

// The functions read the unit system from the settings and the distance and unit from the contest
// when they are not given, and declare both.
class PaceSpeedEventTest : public enginetest::EventFixture {};

TEST_F(PaceSpeedEventTest, SettingsAndContestDefaults) {
    eventmodel::Contest contest;
    contest.ID = 1;
    contest.Name = "10 km";
    contest.Length = eventmodel::decimal::FromInt(10);
    contest.LengthUnit = "km";
    AddContest(contest);
    const PartID a = AddParticipant(1, 1);
    const PartID none = AddParticipant(2, 0);
    const auto text = [&](std::string_view expression, PartID pid) { return Value(expression, pid).toString(); };
    EXPECT_EQ(text("pace(3600)", a), "360");
    EXPECT_EQ(text("speed(\"3600 s\")", a), "10");  // the time through Val
    EXPECT_EQ(text("pace(3600; 5)", a), "720");
    EXPECT_EQ(text("pace(3600; 5000; \"m\")", a), "720");
    EXPECT_EQ(text("pace(3600)", none), "0");
    EXPECT_TRUE(vt::IsEmpty(Value("pace()", a)));
    SetSetting("UnitsOfMeasurement", vt::RInt(1));
    EXPECT_EQ(text("pace(3600)", a), "579.3624");
    EXPECT_EQ(text("speed(3600)", a), "6.2137");

    const FuncPace pace(E().Settings.get(), &Registry());
    Dependency dep;
    pace.AddDependency(dep, {valuefields::NewField(vt::RInt(3600))});
    EXPECT_TRUE(dep.HasEntityID(E().Settings->EntityID()));
    EXPECT_TRUE(dep.HasEntityID(E().Contests->EntityID()));
    Dependency none3;
    const FuncSpeed speed(E().Settings.get(), &Registry());
    speed.AddDependency(none3, {});
    EXPECT_TRUE(none3.GetEntityIDs().empty());
}

// bunchtime over rankings that the probes stand in for: "Rank<r>.Prev.PID" and "DecimalTime<r>" (the
// registry keeps what it parsed, so every scenario takes a number of its own).
class BunchTimeTest : public BuiltinsTest {
protected:
    void ranking(int r, std::map<PartID, Variant> prev, std::map<PartID, Variant> times) {
        probes->Set("Rank" + std::to_string(r) + ".Prev.PID", std::move(prev));
        probes->Set("DecimalTime" + std::to_string(r), std::move(times));
    }
    static Variant d(const char* s) { return vt::RDecimal(decimalOf(s)); }
};

TEST_F(BunchTimeTest, WalksAheadWhileGapsStayBelowTheThreshold) {
    ranking(1, {{2, vt::RInt(1)}, {3, vt::RInt(2)}, {4, vt::RInt(3)}},
            {{1, d("100")}, {2, d("100.5")}, {3, d("101.2")}, {4, d("103")}});
    EXPECT_EQ(eval("bunchtime(1; 1; 1)"), "100|100|100|103");
    EXPECT_EQ(eval("bunchtime(1; 1; 0.5)"), "100|100.5|101.2|103");  // a gap equal to the threshold ends it
    EXPECT_EQ(eval("bunchtime(1; 1; 2)", {4, 4}), "100|100");        // those ahead read outside the list
    EXPECT_EQ(eval("bunchtime(1; 1; 0)"), "100|100.5|101.2|103");
    EXPECT_EQ(eval("bunchtime(1; 1)"), "~|~|~|~");
    EXPECT_EQ(eval("bunchtime(9; 1; 1)"), "100|100.5|101.2|103");  // nobody ahead in an unknown ranking

    // Without an own time: empty; a predecessor without a time or slower ends the walk.
    ranking(2, {{2, vt::RInt(1)}, {3, vt::RInt(2)}, {4, vt::RInt(3)}}, {{1, d("100")}, {3, d("101.2")}, {4, d("101")}});
    EXPECT_EQ(eval("bunchtime(2; 2; 5)"), "100|~|101.2|101");
    // Handles that name each other (data that should not be) end the walk instead of looping.
    ranking(3, {{1, vt::RInt(2)}, {2, vt::RInt(1)}, {3, vt::RInt(3)}}, {{1, d("100")}, {2, d("100")}, {3, d("90")}});
    EXPECT_EQ(eval("bunchtime(3; 3; 1)", {1, 2, 3}), "100|100|90");
}

// The memo of the walks gives what walking from every participant afresh gives.
TEST_F(BunchTimeTest, MemoAgreesWithAFreshWalkPerParticipant) {
    std::mt19937 rng(66);
    for (int round = 0; round < 20; ++round) {
        std::map<PartID, Variant> prev, times;
        std::map<PartID, std::int64_t> rawTimes;
        std::map<PartID, PartID> ahead;
        std::int64_t t = 1'000'000;
        for (PartID pid = 1; pid <= 60; ++pid) {
            if (pid > 1 && rng() % 8 != 0) {  // some start a new group
                prev[pid] = vt::RInt(pid - 1);
                ahead[pid] = pid - 1;
            }
            t += static_cast<std::int64_t>(rng() % 30'000) - 2'000;  // now and then slower than the one ahead
            if (rng() % 10 != 0) {
                times[pid] = vt::RDecimal(Decimal::FromRaw(t));
                rawTimes[pid] = t;
            }
        }
        const int r = 100 + round;
        ranking(r, prev, times);
        const std::int64_t gap = 10'000;
        const auto walked = [&](const PartIDList& pids) {
            std::string want;
            for (std::size_t i = 0; i < pids.size(); ++i) {
                if (i) want += "|";
                const auto own = rawTimes.find(pids[i]);
                if (own == rawTimes.end()) {
                    want += "~";
                    continue;
                }
                std::int64_t c = own->second;
                for (PartID cur = pids[i];;) {
                    const auto p = ahead.find(cur);
                    if (p == ahead.end()) break;
                    const auto f = rawTimes.find(p->second);
                    if (f == rawTimes.end() || c - f->second >= gap || c - f->second < 0) break;
                    c = f->second;
                    cur = p->second;
                }
                want += Decimal::FromRaw(c).ToString();
            }
            return want;
        };
        PartIDList pids;
        for (int i = 0; i < 40; ++i) pids.push_back(static_cast<PartID>(1 + rng() % 60));
        const std::string call = "bunchtime(" + std::to_string(r) + "; " + std::to_string(r) + "; 1)";
        EXPECT_EQ(eval(call, pids), walked(pids)) << "round " << round;
        // In ranking order, with repeats and gaps, the one ahead mostly stands just before.
        std::sort(pids.begin(), pids.end());
        EXPECT_EQ(eval(call, pids), walked(pids)) << "round " << round << " sorted";
    }
}

// bunchtime and RankMax over the event's own ranking and result fields.
class RankingEventTest : public enginetest::EventFixture {};

TEST_F(RankingEventTest, BunchTimeAndRankMaxOverARealRanking) {
    AddContest(1, "10 km");
    AddResult(5, "Finish");
    const char* times[] = {"100", "100.5", "101.2", "103"};
    PartIDList pids;
    for (const char* t : times) {
        pids.push_back(AddParticipant(static_cast<std::int64_t>(pids.size()) + 1, 1));
        SetTime(pids.back(), 5, decimalOf(t));
    }
    eventmodel::Ranking def;
    def.ID = 2;
    def.Name = "Overall";
    def.Group = std::vector<std::string>{"Contest"};
    def.Sort = std::vector<std::string>{"T5"};
    auto saved = E().Rankings->InsertChange({def});
    ASSERT_TRUE(saved) << saved.error().Text();
    Solve();
    const auto column = [&](std::string_view text) {
        const RListPtr l = Values(text, pids);
        std::string out;
        for (std::int64_t i = 0; i < l->Len(); ++i)
            out += (i ? "|" : "") + (vt::IsEmpty(l->Item(i)) ? std::string("~") : l->Item(i).toString());
        return out;
    };
    EXPECT_EQ(column("bunchtime(2; 5; 1)"), "100|100|100|103");
    EXPECT_EQ(column("RankMax(2)"), "4|4|4|4");
    EXPECT_EQ(column("RankMax([Bib]-[Bib]+2)"), "4|4|4|4");
    EXPECT_EQ(column("RankMax([Bib]+7)"), "~|~|~|~");

    Dependency dep;
    FuncBunchTime(&Registry(), E().Rankings.get(), E().Results.get())
        .AddDependency(dep, {Registry().GetField("[Bib]", nullptr), Registry().GetField("[Bib]", nullptr)});
    EXPECT_TRUE(dep.InterRecordDependency);
    EXPECT_EQ(dep.GetEntityIDs(), [&] {
        std::vector<std::int64_t> ids = E().Rankings->EntityIDsAllRankings();
        for (std::int64_t id : E().Results->EntityIDsAllResults().first) ids.push_back(id);
        return ids;
    }());
}

// What RankMax reads of a ranking part: ranking 7 has a group whose highest rank is 3; handle 4 is
// not ranked in it; other rankings do not exist.
class StubRankings final : public RankingReader {
public:
    eventmodel::variant::lists::VariantListPtr GetMaxRanks(const PartIDList& pids, std::span<const std::int64_t> ids,
                                                           GetValueEnv*) const override {
        auto out = eventmodel::variant::lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
        for (std::size_t i = 0; i < pids.size() && i < ids.size(); ++i) {
            if (ids[i] == 7) out->Values()[i] = vt::RInt(pids[i] == 4 ? -1 : 3);
        }
        return out;
    }
    std::vector<std::int64_t> EntityIDs(std::span<const std::int64_t> ids) const override {
        std::vector<std::int64_t> out;
        for (std::int64_t id : ids) {
            if (id == 7) out.push_back(70);
        }
        return out;
    }
    std::vector<std::int64_t> EntityIDsAllRankings() const override { return {70, 80}; }
};

TEST_F(BuiltinsTest, RankMaxReadsTheRankingsAndFoldsALiteral) {
    const StubRankings rankings;
    const FuncRankMax f(&reg, &rankings);
    probes->Set("R", {{1, vt::RInt(7)}, {2, vt::RInt(8)}, {3, vt::RString("7")}, {4, vt::RInt(7)}});
    const auto column = [&](std::vector<FieldPtr> params) {
        return rows(f.GetValueMulti({1, 2, 3, 4}, FieldParams(params), nullptr));
    };
    EXPECT_EQ(column({reg.GetField("R", nullptr)}), "3|~|3|-1");
    EXPECT_EQ(column({}), "~|~|~|~");
    EXPECT_EQ(rows(FuncRankMax(&reg, nullptr).GetValueMulti({1}, FieldParams({reg.GetField("R", nullptr)}), nullptr)),
              "~");

    const auto folded = probes->Set("Rank7.Max", {});
    EXPECT_EQ(f.Simplify({valuefields::NewField(vt::RInt(7))}, nullptr), folded);
    EXPECT_EQ(f.Simplify({reg.GetField("R", nullptr)}, nullptr), nullptr);
    EXPECT_EQ(f.Simplify({}, nullptr), nullptr);

    Dependency known, open, none;
    f.AddDependency(known, {valuefields::NewField(vt::RInt(7))});
    EXPECT_EQ(known.GetEntityIDs(), (std::vector<std::int64_t>{70}));
    EXPECT_TRUE(known.InterRecordDependency);
    f.AddDependency(open, {reg.GetField("R", nullptr)});
    EXPECT_EQ(open.GetEntityIDs(), (std::vector<std::int64_t>{70, 80}));
    EXPECT_TRUE(open.InterRecordDependency);
    f.AddDependency(none, {});
    EXPECT_FALSE(none.InterRecordDependency);
}

}  // namespace
}  // namespace qelserver::events::engine::fields::functions
