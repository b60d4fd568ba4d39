#include "qelserver/pkg/events/engine/fields/timingpointfields/timingpointfields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eventmodel/variant/variant.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::engine::fields::timingpointfields {
namespace {

using enginetest::SameValue;
using eventmodel::decimal::FromInt;
using eventmodel::variant::RDecimal;
using eventmodel::variant::RString;
using eventmodel::variant::Variant;

Variant secs(std::int64_t s) { return RDecimal(FromInt(s)); }

// One contest with T0 100 s, a minimum lap of 60 s and five laps; participant a reads Finish at 120
// (before T0 + minimum lap), 170, 200 (too close), 240 and 400.
class TimingPointFieldsTest : public enginetest::EventFixture {
protected:
    void SetUp() override {
        AddContest(contest(1, 5, "h:mm:ss", 0));
        AddTimingPoint("Finish");
        AddTimingPoint("Lap");
        a = AddParticipant(1, 1);
        for (int t : {120, 170, 200, 240, 400}) AddRead(a, "Finish", FromInt(t));
        Solve();
    }

    static eventmodel::Contest contest(std::int64_t id, std::int64_t laps, std::string format, std::int64_t rounding) {
        eventmodel::Contest c;
        c.ID = id;
        c.Name = "C" + std::to_string(id);
        c.TimeDifference = FromInt(100);
        c.MinLapTime = FromInt(60);
        c.Laps = laps;
        c.TimeFormat = std::move(format);
        c.TimeRounding = rounding;
        return c;
    }

    // The family's own field, not the registry's container.
    std::shared_ptr<const timingpointfields::Field> parse(std::string_view name) {
        auto f = Registry().GetField(name, nullptr);
        if (!f) return nullptr;
        return std::dynamic_pointer_cast<const timingpointfields::Field>(f->Self(nullptr));
    }

    void subtractT0() {
        eventmodel::TimingPoint p;
        p.Name = "Finish";
        p.SubtractT0 = 1;
        AddTimingPoint(p);
        Solve();
    }

    PartID a = 0;
};

TEST_F(TimingPointFieldsTest, NamesAndTextForms) {
    struct Case {
        std::string_view name;
        std::string_view text;  // empty: not recognised by the family
    };
    const std::vector<Case> cases{
        {"FINISH.READ1", "Finish.Read1"},
        {"finish.1", "Finish.Read1"},
        {"Finish.Read1", "Finish.Read1"},
        {"Finish.Read1.Text", "Finish.Read1.Text"},
        {"Finish.Read1Text", "Finish.Read1.Text"},
        {"Finish.Lap2", "Finish.Lap2"},
        {"finish.lap2text", "Finish.Lap2.Text"},
        {"Finish.Raw3", "Finish.Raw3"},
        {"Finish.Raw03.TEXT", "Finish.Raw3.Text"},
        {"Lap.Lap3", "Lap.Lap3"},
        {"Lap.Read12", "Lap.Read12"},
        {"Finish.Read0", ""},
        {"Finish.ReadX", ""},
        {"Finish.Read-1", ""},
        {"Finish.Lap", ""},
        {"Finish.Text", ""},
        {"Start.Read1", ""},
        {"Finish", ""},
        {"Lap.R1", ""},
        {"Finish.Read1.Decimal", ""},
        {"Finish.Read+2", "Finish.Read2"},
        {"Finish.Read+-2", ""},
    };
    for (const auto& c : cases) {
        auto f = parse(c.name);
        if (c.text.empty()) {
            EXPECT_FALSE(f) << c.name;
            continue;
        }
        ASSERT_TRUE(f) << c.name;
        EXPECT_EQ(f->ToString(false, 0), c.text) << c.name;
        auto back = parse(f->ToString(false, 0));
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(back->ToString(false, 0), c.text);
    }
    // Under 6 bytes even with a timing point of that name.
    AddTimingPoint("A");
    EXPECT_FALSE(parse("A.R1"));
    EXPECT_TRUE(parse("A.Raw1"));
}

TEST_F(TimingPointFieldsTest, ReadsLapsAndRawReads) {
    struct Case {
        std::string_view name;
        Variant plain;     // T0 kept
        Variant relative;  // with the timing point subtracting T0
    };
    const std::vector<Case> cases{
        {"Finish.Read1", secs(170), secs(70)},  {"Finish.Read2", secs(240), secs(140)},
        {"Finish.Read3", secs(400), secs(300)}, {"Finish.Read4", Variant(), Variant()},
        {"Finish.Lap1", secs(170), secs(70)},   {"Finish.Lap2", secs(70), secs(70)},
        {"Finish.Lap3", secs(160), secs(160)},  {"Finish.Lap4", Variant(), Variant()},
        {"Finish.Raw1", secs(120), secs(120)},  {"Finish.Raw3", secs(200), secs(200)},
        {"Finish.Raw5", secs(400), secs(400)},  {"Finish.Raw6", Variant(), Variant()},
        {"Lap.Read1", Variant(), Variant()},
    };
    for (const auto& c : cases) EXPECT_TRUE(SameValue(Value(c.name, a), c.plain)) << c.name;
    subtractT0();
    for (const auto& c : cases) EXPECT_TRUE(SameValue(Value(c.name, a), c.relative)) << c.name << " minus T0";
}

TEST_F(TimingPointFieldsTest, ContestLapsLimitReadsAndLapsButNotRawReads) {
    AddContest(contest(2, 2, "", 0));
    const PartID two = AddParticipant(2, 2);
    const PartID none = AddParticipant(3, 0);
    for (PartID p : {two, none}) {
        for (int t : {170, 240, 400}) AddRead(p, "Finish", FromInt(t));
    }
    Solve();
    EXPECT_TRUE(SameValue(Value("Finish.Read2", two), secs(240)));
    EXPECT_TRUE(SameValue(Value("Finish.Read3", two), Variant()));
    EXPECT_TRUE(SameValue(Value("Finish.Lap3", two), Variant()));
    EXPECT_TRUE(SameValue(Value("Finish.Raw3", two), secs(400)));
    EXPECT_TRUE(SameValue(Value("Finish.Read1", none), Variant()));
    EXPECT_TRUE(SameValue(Value("Finish.Raw1", none), secs(170)));
}

// Many contests interleaved, one naming no contest, and a participant moved to another contest:
// each handle's laps are those of its own contest at the time.
TEST_F(TimingPointFieldsTest, ManyContestsInterleavedAndAContestChanged) {
    constexpr std::int64_t kContests = 20;
    for (std::int64_t id = 2; id <= kContests; ++id) AddContest(contest(id, id % 3, "", 0));  // 0 to 2 laps
    PartIDList pids;
    std::vector<Variant> want;
    for (std::int64_t i = 0; i < 3 * kContests; ++i) {
        const std::int64_t id = 2 + (i * 7) % (kContests + 1);  // 2 to 22, 21 and 22 naming none
        const PartID p = AddParticipant(100 + i, id);
        for (int t : {170, 240}) AddRead(p, "Finish", FromInt(t));
        pids.push_back(p);
        want.push_back(id <= kContests && id % 3 == 2 ? secs(240) : Variant());
    }
    Solve();
    auto check = [&](std::string_view when) {
        auto values = Values("Finish.Read2", pids);
        ASSERT_EQ(values->Len(), static_cast<std::int64_t>(pids.size()));
        for (std::size_t i = 0; i < pids.size(); ++i) {
            EXPECT_TRUE(SameValue(values->Item(static_cast<std::int64_t>(i)), want[i])) << when << " #" << i;
        }
    };
    check("as added");
    const lib::qelbase::job::QELJob job{};
    auto moved = E().Participants->UpdateParticipant(
        pids[0], {{memdb::participants::participant::kContest, eventmodel::variant::RInt(3)}}, true, false,
        job);  // from 2 laps to none
    ASSERT_TRUE(moved) << moved.error.Text();
    want[0] = Variant();
    Solve();
    check("after the change");
    Reopen();
    check("reopened");
}

TEST_F(TimingPointFieldsTest, FinishTimeLimitEndsTheCountInItsMode) {
    auto c = contest(1, 5, "h:mm:ss", 0);
    c.FinishTimeLimit = FromInt(300);
    AddContest(c);
    Solve();
    EXPECT_TRUE(SameValue(Value("Finish.Read3", a), secs(400))) << "no limit mode";
    SetSetting("TimingIgnoreAfterFinishLimit2", eventmodel::variant::RInt(1));
    Solve();
    EXPECT_TRUE(SameValue(Value("Finish.Read3", a), Variant()));
    EXPECT_TRUE(SameValue(Value("Finish.Read2", a), secs(240)));
    EXPECT_TRUE(SameValue(Value("Finish.Raw5", a), secs(400))) << "raw reads have no limit";
}

TEST_F(TimingPointFieldsTest, TextsUseEachParticipantsContestFormatAndRounding) {
    AddContest(contest(2, 5, "m:ss,k", 0));
    AddContest(contest(3, 5, "h:mm:ss", 1));  // rounded up to the second
    const PartID b = AddParticipant(2, 2);
    const PartID c = AddParticipant(3, 3);
    for (PartID p : {b, c}) AddRead(p, "Finish", eventmodel::decimal::Decimal::FromRaw(1'704'000));  // 170.4 s
    AddRead(a, "Finish", FromInt(3700));
    Solve();
    auto values = Values("Finish.Read1.Text", {a, b, c, a});
    ASSERT_EQ(values->Len(), 4);
    EXPECT_TRUE(SameValue(values->Item(0), RString("0:02:50")));
    EXPECT_TRUE(SameValue(values->Item(1), RString("2:50,4")));
    EXPECT_TRUE(SameValue(values->Item(2), RString("0:02:51")));
    EXPECT_TRUE(SameValue(values->Item(3), RString("0:02:50")));
    EXPECT_TRUE(SameValue(Value("Finish.Read9.Text", a), RString("")));
    EXPECT_TRUE(SameValue(Value("Finish.Lap2Text", a), RString("0:01:10")));
}

TEST_F(TimingPointFieldsTest, DependsOnTheStoreTheTimingPointsAndTheInputs) {
    auto f = parse("Finish.Read1");
    ASSERT_TRUE(f);
    Dependency dep;
    f->AddDependency(dep);
    EXPECT_TRUE(dep.HasEntityID(E().RawData->GetRawDataStoreEntityID("Finish")));
    EXPECT_TRUE(dep.HasEntityID(E().TimingPoints->EntityID()));
    Dependency t0;
    Registry().GetField("T0", nullptr)->AddDependency(t0);
    for (std::int64_t id : t0.GetEntityIDs()) EXPECT_TRUE(dep.HasEntityID(id)) << id;
}

}  // namespace
}  // namespace qelserver::events::engine::fields::timingpointfields
