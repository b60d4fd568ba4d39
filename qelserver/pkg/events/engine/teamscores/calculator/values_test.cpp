// The values of a team score per handle list: team values over complete and incomplete teams, scored
// and unscored members, ties, groups and handles without an entry; team and own laps; single laps.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "eventmodel/timing.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/engine/teamscores/calculator/calculator.h"
#include "qelserver/pkg/events/engine/times/times.h"

namespace qelserver::events::engine::teamscores::calculator {
namespace {

using eventmodel::decimal::FromInt;
using eventmodel::variant::RDecimal;
namespace lists = eventmodel::variant::lists;

using Texts = std::vector<std::string>;

// The list's values as texts (the empty value of every kind gives "").
Texts textsOf(const lists::RListPtr& l) {
    Texts out;
    if (!l) return out;
    auto s = l->ToString();
    for (std::int64_t i = 0; i < s->Len(); ++i) out.push_back(s->Values()[static_cast<std::size_t>(i)]);
    return out;
}

std::string dec(std::int64_t seconds) { return RDecimal(FromInt(seconds)).toString(); }

class ValuesTest : public enginetest::EventFixture {
protected:
    ValuesTest() {
        AddContest(1, "10 km", "m:ss");
        AddContest(2, "5 km");
        AddResult(5, "Finish");
        AddTimingPoint("Lap", eventmodel::timing_point::kRawDataOnly);
        refs.Fields = &Registry();
        refs.LogAugmentor = &E().LogAugmentor;
        refs.Results = E().Results.get();
        refs.TimingPoints = E().TimingPoints.get();
        refs.RawData = E().RawData.get();
        refs.Settings = E().Settings.get();
        refs.DLM = dlm.get();
    }
    ~ValuesTest() override {
        if (ts) ts->Destroy();
    }
    PartID member(const std::string& club, const std::string& sex, int seconds, std::int64_t contest = 1) {
        const PartID p = AddParticipant(++bib, contest, [&](eventmodel::Participant& r) {
            r.Club = club;
            r.Sex = sex;
        });
        if (seconds >= 0) SetTime(p, 5, FromInt(seconds));
        return p;
    }

    std::unique_ptr<fields::DeadlockMap> dlm = fields::NewDeadlockMap();
    References refs;
    TeamScorePtr ts;
    std::int64_t bib = 100;
};

TEST_F(ValuesTest, TeamValuesOverCompleteAndIncompleteTeams) {
    // One team per club, the members beyond two unscored; ties share the display rank.
    const PartID a1 = member("A", "m", 100), a2 = member("A", "f", 105), a3 = member("A", "m", 130);
    const PartID b1 = member("B", "m", 90);
    member("B", "m", 100);
    const PartID d1 = member("D", "m", 102);
    member("D", "m", 103);
    const PartID c1 = member("C", "m", 95);
    const PartID e1 = member("E", "f", 200, 2);
    member("E", "f", 210, 2);
    eventmodel::TeamScore d;
    d.ID = 3;
    d.ResultID1 = 5;
    d.MinTotal = d.MaxTotal = 2;
    d.MaxFemale = 2;
    d.MaxTeams = -2;
    d.Assigning1 = "Club";
    d.Assigning2 = "City";  // empty for everybody
    d.Assigning3 = "Club";
    d.Grouping1 = "Contest";
    d.UseTies = true;
    ts = TeamScore::NewTeamScoreFromModel(d, refs);

    const PartIDList pids{a1, a2, a3, b1, c1, e1, -2, 0, 99999};
    const std::string none;
    struct Case {
        const char* getter;
        std::function<lists::RListPtr()> get;
        Texts want;
    };
    const Case cases[] = {
        {"Position",
         [&] { return ts->GetValueMultiPosition(pids, nullptr); },
         {"1", "2", "3", "1", "0", "1", "0", "0", "0"}},
        {"Rank", [&] { return ts->GetValueMultiRank(pids, nullptr); }, {"2", "2", "2", "1", "0", "1", "0", "0", "0"}},
        {"RankP",
         [&] { return ts->GetValueMultiRankP(pids, nullptr); },
         {"2.", "2.", "2.", "1.", "", "1.", "", "", ""}},
        {"RankTH",
         [&] { return ts->GetValueMultiRankTH(pids, nullptr); },
         {"2nd", "2nd", "2nd", "1st", "", "1st", "", "", ""}},
        {"Sex", [&] { return ts->GetValueMultiSex(pids, nullptr); }, {"3", "3", "3", "1", "0", "2", "0", "0", "0"}},
        {"SexAll",
         [&] { return ts->GetValueMultiSexAll(pids, nullptr); },
         {"3", "3", "3", "1", "0", "2", "0", "0", "0"}},
        {"NumberOfMembers",
         [&] { return ts->GetValueMultiNumberOfMembers(pids, nullptr); },
         {"3", "3", "3", "2", "0", "2", "0", "0", "0"}},
        {"NumberOfMembersScored",
         [&] { return ts->GetValueMultiNumberOfMembersScored(pids, nullptr); },
         {"2", "2", "2", "2", "0", "2", "0", "0", "0"}},
        {"NumberOfWomen",
         [&] { return ts->GetValueMultiNumberOfWomen(pids, nullptr); },
         {"1", "1", "1", "0", "0", "2", "0", "0", "0"}},
        {"RankMax",
         [&] { return ts->GetValueMultiRankMax(pids, nullptr); },
         {"3", "3", "3", "3", "0", "1", "0", "0", "0"}},
        {"TeamNumber",
         [&] { return ts->GetValueMultiTeamNumber(pids, nullptr); },
         {"1", "1", "1", "1", "0", "1", "0", "0", "0"}},
        {"Scored",
         [&] { return ts->GetValueMultiScored(pids, nullptr); },
         {"1", "1", "0", "1", "0", "1", "0", "0", "0"}},
        {"DecimalTime",
         [&] { return ts->GetValueMultiDecimalTime(pids, 0, nullptr); },
         {dec(205), dec(205), dec(205), dec(190), none, dec(410), none, none, none}},
        {"DecimalTime index 4",
         [&] { return ts->GetValueMultiDecimalTime(pids, 4, nullptr); },
         {none, none, none, none, none, none, none, none, none}},
        {"DecimalTimeTop",
         [&] { return ts->GetValueMultiDecimalTimeTop(pids, 0, nullptr); },
         {dec(190), dec(190), dec(190), dec(190), none, dec(410), none, none, none}},
        {"TimeTextTop",
         [&] { return ts->GetValueMultiTimeTextTop(pids, 0, nullptr); },
         {times::FormatTime(FromInt(190), ""), times::FormatTime(FromInt(190), ""), times::FormatTime(FromInt(190), ""),
          times::FormatTime(FromInt(190), ""), none, times::FormatTime(FromInt(410), ""), none, none, none}},
        {"TeamValues (participant lookup)",
         [&] { return ts->GetValueMultiTeamValues(pids, nullptr); },
         {"A//////A", "A//////A", "A//////A", "B//////B", "C//////C", "E//////E", none, none, none}},
        {"GroupValues",
         [&] { return ts->GetValueMultiGroupValues(pids, nullptr); },
         {"1", "1", "1", "1", none, "2", none, none, none}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.getter);
        EXPECT_EQ(textsOf(c.get()), c.want);
    }
    EXPECT_EQ(ts->GetValueMultiRank(pids, nullptr)->Kind(), lists::ListKind::kInt);
    EXPECT_EQ(ts->GetValueMultiDecimalTime(pids, 0, nullptr)->Kind(), lists::ListKind::kVariant);
    EXPECT_EQ(ts->GetValueMultiRank({}, nullptr)->Len(), 0);

    // The club-team identifier comes from the participant's own entry, complete team or not.
    const Texts ids = textsOf(ts->GetValueMultiTeamID({a1, a3, c1, 0}, nullptr));
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_TRUE(ids[0].ends_with("-0") && ids[2].ends_with("-0")) << ids[0] << " " << ids[2];
    EXPECT_NE(ids[0], ids[2]);
    EXPECT_EQ(ids[3], "");

    // The first team of each group has no previous one; of the two tied teams the one placed second
    // has the other as its previous team though both show rank 2.
    const Texts prev = textsOf(ts->GetValueMultiDecimalTimePrev({b1, e1, a1, d1, c1}, 0, nullptr));
    EXPECT_EQ(prev[0], "");
    EXPECT_EQ(prev[1], "");
    EXPECT_EQ((std::set<std::string>{prev[2], prev[3]}), (std::set<std::string>{dec(190), dec(205)}));
    EXPECT_EQ(prev[4], "");
    const Texts prevText = textsOf(ts->GetValueMultiTimeTextPrev({b1, a1, d1}, 0, nullptr));
    EXPECT_EQ(prevText[0], "");
    EXPECT_EQ((std::set<std::string>{prevText[1], prevText[2]}),
              (std::set<std::string>{times::FormatTime(FromInt(190), ""), times::FormatTime(FromInt(205), "")}));
}

TEST_F(ValuesTest, FieldValuesOfOtherMembersComeFromTheRightPlaces) {
    const PartID a1 = member("A", "m", 100), a2 = member("A", "m", 110);
    const PartID c1 = member("C", "m", 95);
    eventmodel::TeamScore d;
    d.ID = 3;
    d.ResultID1 = 5;
    d.MinTotal = d.MaxTotal = 2;
    d.Assigning1 = "Club";
    ts = TeamScore::NewTeamScoreFromModel(d, refs);
    // The place of the wanted member: 2 for a1, 1 for a2, 1 for c1 (incomplete), 3 for 0.
    const auto place = Registry().GetField("if([Bib]=101;2;if([Bib]=102;1;3))", nullptr);
    ASSERT_NE(place, nullptr);
    const Texts got = textsOf(ts->GetValueMultiParticipantField({a1, a2, c1, a2}, place.get(), "Bib", nullptr));
    EXPECT_EQ(got, (Texts{"102", "101", "", "101"}));
    const Texts outside =
        textsOf(ts->GetValueMultiParticipantField({a1}, Registry().GetField("3", nullptr).get(), "Bib", nullptr));
    EXPECT_EQ(outside, (Texts{""}));
}

TEST(PIDGaps, EvaluatesTheFieldOnceForTheHandlesAboveZero) {
    struct Counting final : fields::LeafField {
        mutable int calls = 0;
        mutable PartIDList seen;
        fields::FieldPtr Copy() const override { return nullptr; }
        lists::RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv*) const override {
            ++calls;
            seen = pids;
            auto out = lists::NewIntList(static_cast<std::int64_t>(pids.size()));
            for (std::size_t i = 0; i < pids.size(); ++i) out->Values()[i] = pids[i] * 10;
            return out;
        }
        std::string ToString(bool, int) const override { return "x"; }
    };
    auto f = std::make_shared<Counting>();
    const Texts got = textsOf(fields::GetValueMultiPIDGaps({5, 0, 7, -2}, *f, nullptr));
    EXPECT_EQ(got, (Texts{"50", "", "70", ""}));
    EXPECT_EQ(f->calls, 1);
    EXPECT_EQ(f->seen, (PartIDList{5, 7}));
    EXPECT_EQ(textsOf(fields::GetValueMultiPIDGaps({0, -1}, *f, nullptr)), (Texts{"", ""}));
    EXPECT_EQ(f->calls, 1) << "no handle above 0: not evaluated";
}

// 10:00:00 plus m minutes and s seconds, as a time of day.
Decimal clockAt(int m, int s = 0) { return FromInt(36000 + m * 60 + s); }

class LapValuesTest : public ValuesTest {
protected:
    // A (a man) and B (a woman) of a relay team with a Le Mans lap: A runs it (300 s), B lap 1
    // (360 s), A lap 2 (300 s). C is alone in a club: an incomplete team.
    LapValuesTest() {
        a = member("Team", "m", -1);
        b = member("Team", "f", -1);
        c = member("Solo", "m", -1);
        for (auto [p, t] : {std::pair{a, clockAt(0)},
                            {a, clockAt(5)},
                            {b, clockAt(11)},
                            {a, clockAt(16)},
                            {c, clockAt(0)},
                            {c, clockAt(4)}})
            AddRead(p, "Lap", t);
        eventmodel::TeamScore d;
        d.ID = 1;
        d.Assigning1 = "Club";
        d.MinTotal = d.MaxTotal = 2;
        d.MaxFemale = 1;
        d.LapTimes = 1;
        d.LapModeLocation = "Lap";
        d.LapTimesLemans = true;
        ts = TeamScore::NewTeamScoreFromModel(d, refs);
    }
    PartID a = 0, b = 0, c = 0;
};

TEST_F(LapValuesTest, TeamAndOwnLapValues) {
    const PartIDList pids{a, b, c, 0};
    const std::string none;
    // Contest 1 shows "m:ss".
    auto fmt = [](std::int64_t s) { return times::FormatTime(FromInt(s), "m:ss"); };
    struct Case {
        const char* getter;
        std::function<lists::RListPtr()> get;
        Texts want;
    };
    const Case cases[] = {
        {"TeamMax", [&] { return ts->GetValueMultiLapTimeTeamMax(pids, nullptr); }, {dec(360), dec(360), none, none}},
        {"TeamMin", [&] { return ts->GetValueMultiLapTimeTeamMin(pids, nullptr); }, {dec(300), dec(300), none, none}},
        {"TeamAvg", [&] { return ts->GetValueMultiLapTimeTeamAvg(pids, nullptr); }, {dec(330), dec(330), none, none}},
        {"TeamSum", [&] { return ts->GetValueMultiLapTimeTeamSum(pids, nullptr); }, {dec(660), dec(660), none, none}},
        {"TeamLastLap",
         [&] { return ts->GetValueMultiLapTimeTeamLastLap(pids, nullptr); },
         {dec(300), dec(300), none, none}},
        {"TeamTotal",
         [&] { return ts->GetValueMultiLapTimeTeamTotal(pids, nullptr); },
         {dec(960), dec(960), none, none}},
        {"TeamLemans",
         [&] { return ts->GetValueMultiLapTimeTeamLemans(pids, nullptr); },
         {dec(300), dec(300), none, none}},
        {"TeamMaxText",
         [&] { return ts->GetValueMultiLapTimeTeamMaxText(pids, nullptr); },
         {fmt(360), fmt(360), none, none}},
        {"TeamTotalText",
         [&] { return ts->GetValueMultiLapTimeTeamTotalText(pids, nullptr); },
         {fmt(960), fmt(960), none, none}},
        {"TeamMaxLap", [&] { return ts->GetValueMultiLapTimeTeamMaxLap(pids, nullptr); }, {"1", "1", none, none}},
        {"TeamMinLap", [&] { return ts->GetValueMultiLapTimeTeamMinLap(pids, nullptr); }, {"2", "2", none, none}},
        {"TeamNumber", [&] { return ts->GetValueMultiLapTimeTeamNumber(pids, nullptr); }, {"2", "2", none, none}},
        {"TeamNumberWomen",
         [&] { return ts->GetValueMultiLapTimeTeamNumberWomen(pids, nullptr); },
         {"1", "1", none, none}},
        {"TeamLemansBib",
         [&] { return ts->GetValueMultiLapTimeTeamLemansBib(pids, nullptr); },
         {"101", "101", none, none}},
        {"Lemans (runner only)",
         [&] { return ts->GetValueMultiLapTimeLemans(pids, nullptr); },
         {dec(300), none, none, none}},
        {"LemansText", [&] { return ts->GetValueMultiLapTimeLemansText(pids, nullptr); }, {fmt(300), none, none, none}},
        {"Active", [&] { return ts->GetValueMultiLapTimeActive(pids, nullptr); }, {"1", "0", "0", "0"}},
        // Own values need only an assignment: C's incomplete team gives it its own (no) laps.
        {"own Max", [&] { return ts->GetValueMultiLapTimeMax(pids, nullptr); }, {dec(300), dec(360), dec(0), none}},
        {"own LastLap",
         [&] { return ts->GetValueMultiLapTimeLastLap(pids, nullptr); },
         {dec(300), dec(360), dec(0), none}},
        {"own SumText",
         [&] { return ts->GetValueMultiLapTimeSumText(pids, nullptr); },
         {fmt(300), fmt(360), fmt(0), none}},
        {"own MaxLap", [&] { return ts->GetValueMultiLapTimeMaxLap(pids, nullptr); }, {"1", "1", "0", none}},
        {"own Number", [&] { return ts->GetValueMultiLapTimeNumber(pids, nullptr); }, {"1", "1", "0", none}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.getter);
        EXPECT_EQ(textsOf(tc.get()), tc.want);
    }
}

TEST_F(LapValuesTest, SingleLapsOfTheTeamAndOfTheParticipant) {
    const PartIDList pids{a, b, c, 0};
    const std::string none;
    auto fmt = [](std::int64_t s) { return times::FormatTime(FromInt(s), "m:ss"); };
    struct Case {
        const char* lap;  // the lap field's text
        bool team;
        LapFieldType code;
        std::string fieldName;
        Texts want;
    };
    const std::vector<Case> cases = {
        {"1", true, LapFieldType::kDecimal, "", {dec(360), dec(360), none, none}},
        {"2", true, LapFieldType::kText, "", {fmt(300), fmt(300), none, none}},
        {"2", true, LapFieldType::kTODDecimal, "", {dec(36000 + 16 * 60), dec(36000 + 16 * 60), none, none}},
        {"1", true, LapFieldType::kP, "Bib", {"102", "102", none, none}},
        {"if([Bib]=101;1;2)", true, LapFieldType::kP, "Bib", {"102", "101", none, none}},
        {"0", true, LapFieldType::kDecimal, "", {none, none, none, none}},
        {"3", true, LapFieldType::kDecimal, "", {none, none, none, none}},
        {"-1", true, LapFieldType::kDecimal, "", {none, none, none, none}},
        {"1", false, LapFieldType::kDecimal, "", {dec(300), dec(360), none, none}},
        {"2", false, LapFieldType::kDecimal, "", {none, none, none, none}},
        {"1", false, LapFieldType::kAbs, "", {fmt(36000 + 16 * 60), fmt(36000 + 11 * 60), none, none}},
        // The participant's own value, laps or not.
        {"7", false, LapFieldType::kP, "Bib", {"101", "102", "103", none}},
        {"1", true, static_cast<LapFieldType>(0), "", {none, none, none, none}},
        {"1", false, static_cast<LapFieldType>(10), "", {none, none, none, none}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(std::string(tc.lap) + (tc.team ? " team " : " own ") + std::to_string(static_cast<int>(tc.code)));
        const auto lap = Registry().GetField(tc.lap, nullptr);
        ASSERT_NE(lap, nullptr);
        auto got = tc.team ? ts->GetValueMultiTeamLapFct(pids, lap.get(), tc.code, tc.fieldName, nullptr)
                           : ts->GetValueMultiLapFct(pids, lap.get(), tc.code, tc.fieldName, nullptr);
        EXPECT_EQ(textsOf(got), tc.want);
    }
    EXPECT_EQ(ToString(LapFieldType::kGunDecimal), ".Gun.Decimal");
    EXPECT_EQ(ToString(LapFieldType::kText), "");
    EXPECT_EQ(ToString(static_cast<LapFieldType>(10)), "");
}

}  // namespace
}  // namespace qelserver::events::engine::teamscores::calculator
