// UpdateParticipant and the two text readers it uses.
#include <gtest/gtest.h>

#include <chrono>

#include "eventmodel/date/date.h"
#include "qelserver/pkg/events/command/participantscmd/internal/cmdtest.h"

namespace qelserver::events::command::participantscmd {
namespace update_test {

namespace participant = memdb::participants::participant;
using cmdtest::ParticipantsCmdTest;
using eventmodel::decimal::Decimal;
using eventmodel::variant::RBool;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;

int ThisYear() {
    return static_cast<int>(
        std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())}.year());
}

std::string DateText(const eventmodel::Date& d) { return d.IsDefined() && !d.IsZero() ? d.String() : ""; }

class UpdateFieldsTest : public ParticipantsCmdTest {
protected:
    Error Update(PartID pid, const std::vector<std::pair<std::string, Variant>>& values, bool noHistory = false) {
        FieldValues changes;
        for (const auto& [name, v] : values) changes.emplace_back(E().Fields->GetField(name, nullptr), v);
        return sync.WriteJob(false, job, [&] { return UpdateParticipant(E(), pid, changes, noHistory, job); });
    }
    std::shared_ptr<const eventmodel::Participant> Record(PartID pid) {
        auto rec = E().Participants->Get(pid);
        EXPECT_TRUE(rec);
        return rec ? *rec : nullptr;
    }
};

TEST_F(UpdateFieldsTest, ParseAnyDate) {
    const int yy = ThisYear() % 100;
    const std::string thisCentury = std::to_string(ThisYear() - yy),
                      lastCentury = std::to_string(ThisYear() - yy - 100);
    auto two = [](int n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    struct Case {
        std::string text;
        std::int64_t country;  // "EventCountry"
        std::string layout;    // "SpecialDateFormat"
        std::string want;      // "" the empty date
    } cases[] = {
        {"", 0, "", ""},
        {"2023-12-31", 0, "", "2023-12-31"},
        {"2024-02-29", 0, "", "2024-02-29"},
        // Days and months the calendar lacks are no date, in every form.
        {"2023-02-29", 0, "", ""},
        {"2023-13-01", 0, "", ""},
        {"2023-04-31", 0, "", ""},
        {"31.02.2023", 0, "", ""},
        {"31.04.2023", 0, "", ""},
        {"29.02.2023", 0, "", ""},
        {"29.02.2024", 0, "", "2024-02-29"},
        {"30.4.2023", 0, "", "2023-04-30"},
        {"0.4.2023", 0, "", ""},
        {"1.x.2023", 0, "", ""},
        {"1.1.abc", 0, "", ""},
        {"1.1.-5", 0, "", ""},
        {"1 1 2023", 0, "", ""},
        {"1.1", 0, "", ""},
        // "-" is year-month-day; "/" month first only in the United States; "." day first.
        {"2023-1-2", 0, "", "2023-01-02"},
        {"1-2-2023", 0, "", ""},
        {"12/31/99", 840, "", "1999-12-31"},
        {"31/12/99", 840, "", ""},
        {"31/12/99", 756, "", "1999-12-31"},
        {"12/31/99", 756, "", ""},
        {"31.12.2023", 840, "", "2023-12-31"},
        // A four-digit year first is year-month-day with any of the separators, in the United States too.
        {"1977/10/24", 0, "", "1977-10-24"},
        {"1977/10/24", 840, "", "1977-10-24"},
        {"1977.10.24", 0, "", "1977-10-24"},
        {"1977/2/30", 0, "", ""},
        // Two-digit years: this century unless that lies ahead.
        {"1.1." + two(yy), 0, "", thisCentury.substr(0, 2) + two(yy) + "-01-01"},
        {"1.1." + two((yy + 1) % 100), 0, "",
         (yy == 99 ? thisCentury : lastCentury).substr(0, 2) + two((yy + 1) % 100) + "-01-01"},
        {"1.1.0", 0, "", thisCentury.substr(0, 2) + "00-01-01"},
        {"1.1.100", 0, "", "0100-01-01"},
        // The event's own layout comes before the separators' rules; an impossible day there too.
        {"05/06/2023", 0, "mm/dd/yyyy", "2023-05-06"},
        {"02/30/2023", 0, "mm/dd/yyyy", ""},
        {"2023-12-31", 0, "dd.mm.yyyy", "2023-12-31"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " country " + std::to_string(c.country) + " layout " + c.layout);
        SetSetting("EventCountry", RInt(c.country));
        SetSetting("SpecialDateFormat", RString(c.layout));
        const eventmodel::Date got = parseAnyDate(E(), c.text);
        EXPECT_EQ(DateText(got), c.want);
        if (c.text.empty()) {
            EXPECT_FALSE(got.IsDefined());
        }
    }
}

TEST_F(UpdateFieldsTest, TimeTemplatesBeyondTheirRange) {
    // Runs too long to add up count 0, as runs that are no number do.
    EXPECT_EQ(parseTimeWithFormat("99999999999999999999", "hhhhhhhhhhhhhhhhhhhh"), 0);
    EXPECT_EQ(parseTimeWithFormat("9999999999999", "hhhhhhhhhhhhh"), 0);
    EXPECT_EQ(parseTimeWithFormat("1:30", ""), 0);
    EXPECT_EQ(parseTimeWithFormat("", "mm:ss"), 0);
    EXPECT_EQ(parseTimeWithFormat("123", "s"), 10'000);  // beyond the template's length: ignored
}

TEST_F(UpdateFieldsTest, BirthDateFromAgeYearAndTextInEitherOrder) {
    SetSetting("EventDate", RString("2024-05-07"));
    eventmodel::Contest daySix;
    daySix.ID = 2, daySix.Name = "day six", daySix.Day = 6;
    AddContest(daySix);
    const PartID undated = AddParticipant(1, 0), withDate = AddParticipant(2, 2);
    struct Case {
        const char* name;
        PartID pid;
        std::vector<std::pair<std::string, Variant>> values;
        const char* want;
    } cases[] = {
        {"age on the contest date", withDate, {{"Age", RInt(30)}}, "1994-05-12"},
        {"age on the event date", undated, {{"Age", RString("30")}}, "1994-05-07"},
        {"empty text, then year", undated, {{"DateOfBirth", RString("")}, {"Year", RInt(1985)}}, "1985-01-01"},
        {"year, then empty text", undated, {{"Year", RInt(1985)}, {"DateOfBirth", RString("")}}, "1985-01-01"},
        {"year, then empty age", undated, {{"Year", RInt(1985)}, {"Age", RString("")}}, "1985-01-01"},
        {"two texts: the last wins",
         undated,
         {{"DateOfBirth", RString("1.1.1990")}, {"DateOfBirth", RString("2.2.1991")}},
         "1991-02-02"},
        {"empty text alone clears", undated, {{"DateOfBirth", RString("")}}, ""},
        {"impossible day clears", undated, {{"DateOfBirth", RString("31.02.1990")}}, ""},
        {"a date value as it is",
         undated,
         {{"DateOfBirth", eventmodel::variant::RDate(eventmodel::date::New(1977, 7, 7))}},
         "1977-07-07"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(Update(c.pid, {{"DateOfBirth", RString("1970-01-01")}}));
        ASSERT_FALSE(Update(c.pid, c.values));
        EXPECT_EQ(DateText(Record(c.pid)->DateOfBirth), c.want);
    }
}

TEST_F(UpdateFieldsTest, FlagBitsSetAndClearOnlyTheirOwnBit) {
    const PartID p = AddParticipant(1, 0);
    const struct {
        const char* name;
        int bit;
    } flags[] = {{"MultiStarter", 23}, {"Certificate", 24},        {"EntryFeePaid", 26}, {"FalseBankAccount", 27},
                 {"Online", 28},       {"CertificatePrinted", 29}, {"FLAG_NAMEOK", 30}};
    const std::int64_t others = 0b101;  // bits no flag name reaches stay as they are
    for (const auto& f : flags) {
        SCOPED_TRACE(f.name);
        ASSERT_FALSE(
            E().Participants->UpdateParticipant(p, {{participant::kBooleans, RInt(others)}}, true, false, job).error);
        ASSERT_FALSE(Update(p, {{f.name, RBool(true)}}));
        EXPECT_EQ(Record(p)->Booleans, others | (std::int64_t{1} << f.bit));
        ASSERT_FALSE(Update(p, {{f.name, RString("0")}}));
        EXPECT_EQ(Record(p)->Booleans, others);
    }
    // Two flags of one change build on each other.
    ASSERT_FALSE(Update(p, {{"Online", RInt(1)}, {"Certificate", RBool(true)}}));
    EXPECT_EQ(Record(p)->Booleans, others | (1 << 28) | (1 << 24));
}

TEST_F(UpdateFieldsTest, PaidEntryFeeFollowsAChangeOfThePaidFlag) {
    eventmodel::EntryFee fee;
    fee.Name = "Entry", fee.Fee = eventmodel::decimal::FromInt(25);
    fee.DateStart = eventmodel::date::New(1900, 1, 1), fee.DateEnd = eventmodel::date::New(2100, 1, 1);
    fee.RegStart = eventmodel::date::ZeroDate, fee.RegEnd = eventmodel::date::New(2100, 1, 1);
    ASSERT_TRUE(E().EntryFees->InsertChange({fee}));
    const PartID p = AddParticipant(1, 0);
    Solve();
    ASSERT_EQ(Value("EntryFee", p).toDecimal(), eventmodel::decimal::FromInt(25));
    auto paid = [&] { return Record(p)->PaidEntryFee; };
    auto paidRows = [&] {
        auto rows = E().History().GetByPID(*E().Participants->IDByPID(p));
        std::int64_t n = 0;
        for (const auto& r : *rows) n += r->Field == participant::kPaidEntryFee;
        return n;
    };

    ASSERT_FALSE(Update(p, {{"EntryFeePaid", RBool(true)}}));
    EXPECT_EQ(paid(), eventmodel::decimal::FromInt(25));
    EXPECT_EQ(paidRows(), 1);
    // Already set: nothing changes, no amount is written.
    ASSERT_FALSE(Update(p, {{"PaidEntryFee", RInt(7)}}));
    ASSERT_FALSE(Update(p, {{"EntryFeePaid", RBool(true)}}));
    EXPECT_EQ(paid(), eventmodel::decimal::FromInt(7));
    ASSERT_FALSE(Update(p, {{"EntryFeePaid", RBool(false)}}));
    EXPECT_EQ(paid(), Decimal{});
    // An amount in the same change is kept.
    ASSERT_FALSE(Update(p, {{"EntryFeePaid", RBool(true)}, {"PaidEntryFee", RInt(12)}}));
    EXPECT_EQ(paid(), eventmodel::decimal::FromInt(12));
    // Another flag leaves the amount alone.
    ASSERT_FALSE(Update(p, {{"Certificate", RBool(true)}}));
    EXPECT_EQ(paid(), eventmodel::decimal::FromInt(12));
}

TEST_F(UpdateFieldsTest, CustomFieldTimesByTheirTemplate) {
    using eventmodel::CustomFieldType;
    auto ids = E().CustomFields->InsertChange({
        {.ID = 0, .Name = "Swim", .FieldType = CustomFieldType::kTime, .Enabled = true, .Config = "mmsskk"},
        {.ID = 0, .Name = "Bike", .FieldType = CustomFieldType::kTime, .Enabled = true},
        {.ID = 0, .Name = "Note", .FieldType = CustomFieldType::kText, .Enabled = true},
    });
    ASSERT_TRUE(ids) << ids.error().Text();
    const PartID p = AddParticipant(1, 0);
    auto stored = [&](std::size_t field) {
        auto store = E().CustomFields->GetValueStore((*ids)[field]);
        EXPECT_TRUE(store);
        return (*store)->GetValueMulti({p}, nullptr).values->Item(0);
    };
    struct Case {
        const char* field;
        std::size_t index;
        Variant value;
        Variant want;
    } cases[] = {
        {"Swim", 0, RString("13050"), eventmodel::variant::RDecimal(Decimal::FromRaw(90'5000))},
        {"Swim", 0, RString("-13050"), eventmodel::variant::RDecimal(Decimal::FromRaw(-90'5000))},
        {"Bike", 1, RString("1:02:03.5"), eventmodel::variant::RDecimal(Decimal::FromRaw(3723'5000))},
        {"Bike", 1, RInt(60), eventmodel::variant::RDecimal(eventmodel::decimal::FromInt(60))},
        {"Note", 2, RString("0130"), RString("0130")},  // a text field keeps its text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.value.toString());
        ASSERT_FALSE(Update(p, {{c.field, c.value}}));
        EXPECT_TRUE(engine::enginetest::SameValue(stored(c.index), c.want)) << stored(c.index).toString();
    }
}

TEST_F(UpdateFieldsTest, CustomFieldAloneStampsTheParticipant) {
    ASSERT_TRUE(E().CustomFields->InsertChange(
        {{.ID = 0, .Name = "Shirt", .FieldType = eventmodel::CustomFieldType::kText, .Enabled = true}}));
    const auto old = eventmodel::DateTime(eventmodel::zone::Time::Now().Add(-std::chrono::hours(24 * 400)), true);
    const PartID p = AddParticipant(1, 0, [&](eventmodel::Participant& r) { r.Modified = old; });
    ASSERT_EQ(Record(p)->Modified, old);
    ASSERT_FALSE(Update(p, {{"Shirt", RString("XL")}}));
    EXPECT_NE(Record(p)->Modified, old);
    EXPECT_EQ(Value("Shirt", p).toString(), "XL");
}

TEST_F(UpdateFieldsTest, AgeGroupsByNameInTheChangedContest) {
    SetSetting("contestAgeGroups", RInt(1));
    AddContest(1, "10 km");
    AddContest(2, "5 km");
    eventmodel::AgeGroup a, b;
    a.Name = "M40", a.Contest = 1, a.AGSet = 1;
    b.Name = "M40", b.Contest = 2, b.AGSet = 1;
    auto ids = E().AgeGroups->InsertChange({a, b});
    ASSERT_TRUE(ids) << ids.error().Text();
    const PartID p = AddParticipant(1, 1);
    // The group's pair comes first; the contest of the same change still decides.
    ASSERT_FALSE(Update(p, {{"AgeGroup1.Name", RString("m40")}, {"Contest", RInt(2)}}));
    EXPECT_EQ(Record(p)->AgeGroup1, (*ids)[1]);
    ASSERT_FALSE(Update(p, {{"AgeGroup1.Name", RString("nobody")}}));
    EXPECT_EQ(Record(p)->AgeGroup1, 0);
}

TEST_F(UpdateFieldsTest, CountriesByAnyNameAndUnknownAsZero) {
    lib::testsupport::ReferenceData keep;
    lib::testsupport::TempDir dir("countries");
    ASSERT_TRUE(
        dir.Write("Countries.csv",
                  "\"isono\";\"isoalpha2\";\"isoalpha3\";\"ioccode\";\"ucicode\";\"name\";\"decisep\";\"areacode\";"
                  "\"currency\";\"currencyname\";\"currencyfracname\";\"eu\";\"used\";\"EN\"\n"
                  "\"276\";\"DE\";\"DEU\";\"GER\";\"GER\";\"Deutschland\";\",\";\"+49\";\"EUR\";\"Euro\";\"Cent\";"
                  "\"1\";\"1\";\"Germany\"\n"
                  "\"756\";\"CH\";\"CHE\";\"SUI\";\"SUI\";\"Schweiz\";\".\";\"+41\";\"CHF\";\"Franken\";"
                  "\"Rappen\";\"0\";\"1\";\"Switzerland\"\n"));
    ASSERT_TRUE(lib::information::InitWithDir(dir.Path().string()));
    const PartID p = AddParticipant(1, 0);
    struct Case {
        const char* field;
        const char* text;
        const char* want;  // the stored Nation
    } cases[] = {{"Nation.Name", "DE", "276"},
                 {"Nation.Alpha3", "che", "756"},
                 {"Nation.Name", "Switzerland", "756"},
                 {"Nation.Name", "nowhere", "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_FALSE(Update(p, {{c.field, RString(c.text)}}));
        EXPECT_EQ(Record(p)->Nation, c.want);
    }
}

}  // namespace update_test
}  // namespace qelserver::events::command::participantscmd
