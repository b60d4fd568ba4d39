// Lap mode over reads at a raw-data timing point: zero start, relay modes, minimum lap, Le Mans,
// the finish time limit and penalties.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "eventmodel/timing.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/engine/teamscores/calculator/calculator.h"
#include "qelserver/pkg/events/engine/times/times.h"

namespace qelserver::events::engine::teamscores::calculator {
namespace {

using eventmodel::decimal::FromInt;

// 10:00:00 plus m minutes and s seconds, as a time of day.
Decimal at(int m, int s = 0) { return FromInt(36000 + m * 60 + s); }

struct Passing {
    int member;  // 0 = A, 1 = B
    Decimal tod;
};

struct LapWant {
    int member;
    std::int64_t seconds;
};

class LapsTest : public enginetest::EventFixture {
protected:
    LapsTest() {
        AddContest(1, "Relay");
        AddResult(7, "Penalty laps");
        AddTimingPoint("Lap", eventmodel::timing_point::kRawDataOnly);
        refs.Fields = &Registry();
        refs.LogAugmentor = &E().LogAugmentor;
        refs.Results = E().Results.get();
        refs.TimingPoints = E().TimingPoints.get();
        refs.RawData = E().RawData.get();
        refs.Settings = E().Settings.get();
        refs.DLM = dlm.get();
    }
    // Makes the two members A (a man) and B (a woman) of a new club.
    void newTeam() {
        const std::string club = "Team " + std::to_string(++teams);
        members = {AddParticipant(2 * teams, 1,
                                  [&](eventmodel::Participant& p) {
                                      p.Club = club;
                                      p.Sex = "m";
                                  }),
                   AddParticipant(2 * teams + 1, 1, [&](eventmodel::Participant& p) {
                       p.Club = club;
                       p.Sex = "f";
                   })};
    }
    static eventmodel::TeamScore lapDef(std::int64_t mode) {
        eventmodel::TeamScore d;
        d.ID = 1;
        d.Assigning1 = "Club";
        d.MinTotal = 1;
        d.MaxTotal = 2;
        d.MaxFemale = 1;
        d.LapTimes = mode;
        d.LapModeLocation = "Lap";
        return d;
    }
    // Runs check on the members' team after a full calculation.
    template <class Check>
    void withTeam(const eventmodel::TeamScore& d, Check&& check) {
        auto ts = TeamScore::NewTeamScoreFromModel(d, refs);
        bool seen = false;
        ts->Calculate(nullptr, [&](const internal::State& s, bool) {
            const internal::team* t = s.teamOf(members[0]);
            ASSERT_NE(t, nullptr);
            seen = true;
            check(s, *t);
        });
        EXPECT_TRUE(seen);
        ts->Destroy();
    }

    std::unique_ptr<fields::DeadlockMap> dlm = fields::NewDeadlockMap();
    References refs;
    PartIDList members;
    int teams = 0;
};

TEST_F(LapsTest, LapTables) {
    struct Case {
        const char* name;
        std::vector<Passing> passings;
        std::function<void(eventmodel::TeamScore&)> tune;
        std::vector<LapWant> laps;
        std::int64_t count, etaps;
        Decimal total, lemans;
    };
    const std::vector<Case> cases = {
        {"the first passing starts the clock",
         {{0, at(0)}, {0, at(5)}, {0, at(10, 30)}},
         [](auto&) {},
         {{0, 300}, {0, 330}},
         2,
         1,
         FromInt(630),
         {}},
        {"relay by the member whose passing ends the lap",
         {{0, at(0)}, {0, at(5)}, {1, at(11)}, {0, at(16)}},
         [](auto&) {},
         {{0, 300}, {1, 360}, {0, 300}},
         3,
         3,
         FromInt(960),
         {}},
        {"relay by the member who started the lap",
         {{0, at(0)}, {0, at(5)}, {1, at(11)}, {0, at(16)}},
         [](auto& d) { d.LapTimes = 2; },
         {{0, 300}, {0, 360}, {1, 300}},
         3,
         2,
         FromInt(960),
         {}},
        {"a lap below the minimum is skipped, the next measured from the last counted",
         {{0, at(0)}, {0, at(5)}, {0, at(5, 20)}, {0, at(10)}},
         [](auto& d) { d.LapTimesMinLapTime = FromInt(60); },
         {{0, 300}, {0, 300}},
         2,
         1,
         FromInt(600),
         {}},
        {"Le Mans lap not counted but in the total",
         {{0, at(0)}, {0, at(5)}, {0, at(10)}},
         [](auto& d) { d.LapTimesLemans = true; },
         {{0, 300}},
         1,
         1,
         FromInt(600),
         FromInt(300)},
        {"Le Mans lap counted after the averages",
         {{0, at(0)}, {0, at(5)}, {0, at(10)}},
         [](auto& d) { d.LapTimesLemans = d.LapTimesCountLemansAsLap = true; },
         {{0, 300}},
         2,
         1,
         FromInt(600),
         FromInt(300)},
        {"zero start: the first passing ends a lap from 0",
         {{0, at(0)}, {0, at(5)}},
         [](auto& d) { d.LapTimesZeroStart = true; },
         {{0, 36000}, {0, 300}},
         2,
         1,
         FromInt(36300),
         {}},
        {"passings outside the window are ignored",
         {{0, at(0)}, {0, at(5)}, {0, at(10)}, {0, at(15)}},
         [](auto& d) {
             d.LapTimesIgnoreBefore = at(1);
             d.LapTimesIgnoreAfter = at(12);
         },
         {{0, 300}},
         1,
         1,
         FromInt(300),
         {}},
        {"lap mode below 1 is off", {{0, at(0)}, {0, at(5)}}, [](auto& d) { d.LapTimes = -1; }, {}, 0, 0, {}, {}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        newTeam();
        for (const Passing& p : tc.passings) AddRead(members[static_cast<std::size_t>(p.member)], "Lap", p.tod);
        auto d = lapDef(1);
        tc.tune(d);
        withTeam(d, [&](const internal::State& s, const internal::team& t) {
            ASSERT_EQ(t.lapsDetails.size(), tc.laps.size());
            for (std::size_t i = 0; i < tc.laps.size(); ++i) {
                EXPECT_EQ(t.lapsDetails[i].PID, members[static_cast<std::size_t>(tc.laps[i].member)]) << "lap " << i;
                EXPECT_EQ(t.lapsDetails[i].lapTime, FromInt(tc.laps[i].seconds)) << "lap " << i;
            }
            EXPECT_EQ(t.lapsCount, tc.count);
            EXPECT_EQ(t.lapsEtaps, tc.etaps);
            EXPECT_EQ(t.lapsTotal, tc.total);
            EXPECT_EQ(t.lapsLemansTime, tc.lemans);
            if (d.LapTimes >= 1) {
                EXPECT_EQ(t.teamTime[0].time, FromInt(tc.count));
                EXPECT_EQ(t.teamTime[1].time, tc.total);
                EXPECT_EQ(t.timeText[1], times::FormatTime(tc.total, "")) << "texts made after the laps";
            }
            std::int64_t own = 0;
            for (PartID m : members) own += static_cast<std::int64_t>(s.find(m)->lapsDetails.size());
            EXPECT_EQ(own, static_cast<std::int64_t>(tc.laps.size()));
        });
    }
}

TEST_F(LapsTest, PenaltiesAndAverages) {
    newTeam();
    for (Decimal p : {FromInt(36000), at(4), at(8), at(10)}) AddRead(members[0], "Lap", p);
    SetTime(members[1], 7, Decimal::FromRaw(29000));  // 2.9 s: two whole penalty laps
    auto d = lapDef(1);
    d.LapTimesPenaltyLapsResult = 7;
    withTeam(d, [&](const internal::State& s, const internal::team& t) {
        EXPECT_EQ(t.lapsPenaltyLaps, 2);
        EXPECT_EQ(t.lapsCount, 5);
        EXPECT_EQ(t.teamTime[0].time, FromInt(5));
        EXPECT_EQ(t.lapsAvg, Decimal::FromRaw(2000000));  // 240 + 240 + 120 over 3
        EXPECT_EQ(t.lapsMin, FromInt(120));
        EXPECT_EQ(t.lapsMinLap, 3);
        EXPECT_EQ(s.find(members[0])->lapsAvg, Decimal::FromRaw(2000000));
        EXPECT_EQ(t.lapsActivePID, members[0]);
    });
}

}  // namespace
}  // namespace qelserver::events::engine::teamscores::calculator
