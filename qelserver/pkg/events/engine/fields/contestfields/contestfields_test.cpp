#include "qelserver/pkg/events/engine/fields/contestfields/contestfields.h"

#include <gtest/gtest.h>

#include <atomic>

#include "eventmodel/date/date.h"
#include "eventmodel/datetime/datetime.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::engine::fields::contestfields {
namespace {

namespace variant = eventmodel::variant;
using enginetest::SameValue;
using eventmodel::decimal::Decimal;

class ContestFieldsTest : public enginetest::EventFixture {
protected:
    ContestFieldsTest() : EventFixture({.standIns = false, .eventDate = ""}) {}

    // Returns the wall clock "yyyy-mm-dd hh:mm:ss" of a UTC date-time.
    static std::string utc(const Variant& v) { return v.asDateTime().ToString(); }
    static Variant date(int y, int m, int d) { return variant::RDateAsIs(eventmodel::date::New(y, m, d)); }
};

// Everything a participant whose contest is 0 or does not exist gets, beside a contest that has values.
TEST_F(ContestFieldsTest, ValuesWithAndWithoutContest) {
    SetSetting("EventDate", variant::RString("2024-05-10"));
    eventmodel::Contest c;
    c.ID = 1;
    c.Name = "10 km";
    c.Day = 3;
    c.Laps = 0;
    c.StartTime = eventmodel::decimal::FromInt(36000);
    c.FinishTimeLimit = eventmodel::decimal::FromInt(-60);
    c.TimeFormat = "h:mm:ss,kk";
    c.OrderPos = 2.5;
    c.Attributes = R"({"Distance": "10.0", "InfoText2": "Flat"})";
    AddContest(c);
    const PartID with = AddParticipant(1, 1);
    const PartID none = AddParticipant(2, 0);
    const PartID missing = AddParticipant(3, 77);
    struct Case {
        const char* name;
        Variant withContest;
        Variant withoutContest;
    };
    const std::vector<Case> cases = {
        {"Contest.ID", variant::RInt(1), Variant()},
        {"Contest.Name", variant::RString("10 km"), variant::RString("")},
        {"ContestStart", variant::RDecimal(eventmodel::decimal::FromInt(36000)), variant::RDecimal({})},
        {"Contest.Start", variant::RString("10:00:00"), variant::RString("")},
        // No sign in "D:hh:mm:ss": a negative limit has no text, while its decimal stays.
        {"Contest.FinishTimeLimit", variant::RString(""), variant::RString("")},
        {"Contest.FinishTimeLimit.Decimal", variant::RDecimal(eventmodel::decimal::FromInt(-60)),
         variant::RDecimal({})},
        {"Contest.Laps", variant::RInt(0), variant::RInt(0)},
        {"Contest.LapsDefault1", variant::RInt(0), variant::RInt(1)},
        {"Contest.TimeFormat", variant::RString("h:mm:ss,kk"), variant::RString("")},
        {"Contest.TimeFormatWithDefault", variant::RString("h:mm:ss,kk"), variant::RString("hh:mm:ss")},
        {"Contest.DayTimeFormat", variant::RString("D:hh:mm:ss,kk"), variant::RString("D:hh:mm:ss")},
        {"Contest.OrderPos", variant::RFloat(2.5), variant::RFloat(0)},
        {"Contest.Date", date(2024, 5, 12), Variant()},
        {"Contest.DateX", date(2024, 5, 12), date(2024, 5, 10)},
        {"Contest.DISTANCE", variant::RString("10.0"), Variant()},
        {"contestinfotext2", variant::RString("Flat"), Variant()},
        {"Contest.NoSuchAttribute", Variant(), Variant()},
        {"Contest.", Variant(), Variant()},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto values = Values(k.name, {with, none, missing, with});
        ASSERT_EQ(values->Len(), 4);
        EXPECT_TRUE(SameValue(values->Item(0), k.withContest));
        EXPECT_TRUE(SameValue(values->Item(1), k.withoutContest));
        EXPECT_TRUE(SameValue(values->Item(2), k.withoutContest));
        EXPECT_TRUE(SameValue(values->Item(3), k.withContest));
    }
}

TEST_F(ContestFieldsTest, LengthInMetresAndDayTimeFormats) {
    struct Case {
        std::int64_t lengthRaw;
        const char* unit;
        const char* timeFormat;
        std::int64_t metresRaw;
        const char* dayTimeFormat;
    };
    const std::vector<Case> cases = {
        {100000, "km", "hh:mm:ss", 100000000, "D:hh:mm:ss"},
        {100000, "KM", "%h:mm:ss,kk", 100000000, "%hh:mm:ss,kk"},
        {262000, "Miles", "mm:ss", 421647080, "D:hh:mm:ss"},
        {50000, "m", "hh:mm", 50000, "D:hh:mm:ss"},
        {50000, "mi", "", 50000, "D:hh:mm:ss"},
    };
    PartIDList pids;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        eventmodel::Contest c;
        c.ID = std::int64_t(i) + 1;
        c.Name = "c" + std::to_string(i);
        c.Length = Decimal::FromRaw(cases[i].lengthRaw);
        c.LengthUnit = cases[i].unit;
        c.TimeFormat = cases[i].timeFormat;
        AddContest(c);
        pids.push_back(AddParticipant(std::int64_t(i) + 1, c.ID));
    }
    auto metres = Values("Contest.Length.Meters", pids);
    auto formats = Values("Contest.DayTimeFormat", pids);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].unit);
        EXPECT_EQ(metres->Item(std::int64_t(i)).asDecimal().Raw(), cases[i].metresRaw);
        EXPECT_EQ(formats->Item(std::int64_t(i)).toString(), cases[i].dayTimeFormat);
    }
}

// The start of a contest day in UTC takes the offset that day has, whatever today's offset is.
TEST_F(ContestFieldsTest, UTCDatesAcrossDaylightSavingChanges) {
    SetSetting("EventDate", variant::RString("2024-03-30"));
    SetSetting("EventTimeZone", variant::RString("Europe/Berlin"));
    struct Case {
        std::int64_t day;
        const char* want;  // local midnight in UTC
    };
    const std::vector<Case> cases = {
        {1, "2024-03-29 23:00:00"},    // winter time
        {2, "2024-03-30 23:00:00"},    // the night of the change to summer time: midnight is still winter
        {3, "2024-03-31 22:00:00"},    // summer time
        {212, "2024-10-26 22:00:00"},  // the day of the change back: midnight is still summer
        {213, "2024-10-27 23:00:00"},  // winter time again
    };
    PartIDList pids;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        eventmodel::Contest c;
        c.ID = std::int64_t(i) + 1;
        c.Name = "day " + std::to_string(cases[i].day);
        c.Day = cases[i].day;
        AddContest(c);
        pids.push_back(AddParticipant(std::int64_t(i) + 1, c.ID));
    }
    const PartID none = AddParticipant(99, 0);
    pids.push_back(none);
    for (const char* name : {"Contest.Date.UTC", "Contest.DateX.UTC"}) {
        SCOPED_TRACE(name);
        auto values = Values(name, pids);
        for (std::size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(utc(values->Item(std::int64_t(i))), cases[i].want) << i;
        EXPECT_FALSE(values->Item(0).asDateTime().HasZone());
    }
    // Without contest: the zero date-time, unshifted; DateX takes the event date.
    EXPECT_EQ(Value("Contest.Date.UTC", none).asDateTime(), eventmodel::datetime::DateTime());
    EXPECT_EQ(utc(Value("Contest.DateX.UTC", none)), "2024-03-29 23:00:00");

    // A zone name the system does not know counts with no offset.
    SetSetting("EventTimeZone", variant::RString("Atlantis/Capital"));
    EXPECT_EQ(utc(Value("Contest.DateX.UTC", pids[0])), "2024-03-30");
}

TEST_F(ContestFieldsTest, WithoutEventDateTheContestDayIsEmpty) {
    eventmodel::Contest c;
    c.ID = 1;
    c.Name = "one";
    c.Day = 0;
    AddContest(c);
    const PartID p = AddParticipant(1, 1);
    const PartID none = AddParticipant(2, 0);
    EXPECT_TRUE(SameValue(Value("Contest.Date", p), variant::RDateAsIs(eventmodel::date::Date())));
    EXPECT_TRUE(SameValue(Value("Contest.DateX", p), date(1899, 12, 30)));
    EXPECT_TRUE(SameValue(Value("Contest.DateX", none), date(1899, 12, 30)));
    EXPECT_EQ(Value("Contest.Date.UTC", p).asDateTime(), eventmodel::datetime::DateTime());
    EXPECT_EQ(Value("Contest.DateX.UTC", none).asDateTime(), eventmodel::datetime::DateTime());
}

TEST_F(ContestFieldsTest, OneTableReadPerEvaluationAndAFailedReadMeansNoContest) {
    AddContest(1, "one", "mm:ss");
    const PartIDList pids{AddParticipant(1, 1), AddParticipant(2, 1), AddParticipant(3, 0)};
    std::atomic<int> reads{0};
    bool refuse = false;
    ContestFields family(
        [&](const std::vector<std::int64_t>& ids) -> Result<std::vector<Ref<Contest>>> {
            ++reads;
            if (refuse) return std::unexpected(lib::log::errors::New("table gone"));
            return E().Contests->GetByIDs(ids);
        },
        E().Contests->EntityID(), Field("CONTEST"), *E().Settings, E().LogAugmentor);
    auto f = family.GetField("Contest.TimeFormatWithDefault", IsFieldMode::kAll, nullptr);
    ASSERT_TRUE(f);
    auto values = f->GetValueMulti(pids, nullptr);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(values->ToString()->Values(), (std::vector<std::string>{"mm:ss", "mm:ss", "hh:mm:ss"}));
    refuse = true;
    values = f->GetValueMulti(pids, nullptr);
    EXPECT_EQ(values->ToString()->Values(), (std::vector<std::string>{"hh:mm:ss", "hh:mm:ss", "hh:mm:ss"}));

    Dependency dep;
    f->AddDependency(dep);
    EXPECT_TRUE(dep.HasEntityID(E().Contests->EntityID()));
    EXPECT_TRUE(dep.HasEntityID(E().Participants->EntityID())) << "through the CONTEST field";
}

// The four fields the engine hands to the timing points keep their sub-fields.
TEST_F(ContestFieldsTest, TimingPointFieldsKeepTheirSubFields) {
    ContestFields family(*E().Contests, Field("CONTEST"), *E().Settings, E().LogAugmentor);
    const std::pair<const char*, subFieldContest> cases[] = {
        {"CONTEST.TIMEFORMAT", subFieldContest::kTimeFormat},
        {"CONTEST.TIMEROUNDING", subFieldContest::kTimeRounding},
        {"CONTEST.MINLAPTIME", subFieldContest::kMinLapTime},
        {"CONTEST.LAPS", subFieldContest::kLaps},
    };
    for (const auto& [name, sub] : cases) {
        auto f = std::dynamic_pointer_cast<const contestfields::Field>(family.parseField(name, false));
        ASSERT_TRUE(f) << name;
        EXPECT_EQ(f->SubField, sub) << name;
    }
    EXPECT_FALSE(family.parseField("CONTEST.DISTANCE", true)) << "the undotted reading claims no attribute";
}

}  // namespace
}  // namespace qelserver::events::engine::fields::contestfields
