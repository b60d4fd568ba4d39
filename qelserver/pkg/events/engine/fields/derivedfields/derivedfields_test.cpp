#include "qelserver/pkg/events/engine/fields/derivedfields/derivedfields.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>

#include "eventmodel/datetime/datetime.h"
#include "lib/testsupport/logcapture.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/engine/fields/countryfields/countryfields.h"

namespace qelserver::events::engine::fields::derivedfields {
namespace {

namespace date = eventmodel::date;
namespace lists = eventmodel::variant::lists;
using enginetest::SameValue;
using eventmodel::Participant;
using eventmodel::decimal::Decimal;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;

// Stands in for the finish time of the result fields: the values a test gives, empty elsewhere.
class FinishTimes final : public Handler {
public:
    class Column final : public LeafField {
    public:
        explicit Column(const std::map<PartID, Variant>& values) : values_(values) {}
        FieldPtr Copy() const override { return std::make_shared<Column>(values_); }
        RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv*) const override {
            auto out = lists::NewVariantList(std::int64_t(pids.size()));
            for (std::size_t i = 0; i < pids.size(); ++i) {
                if (auto it = values_.find(pids[i]); it != values_.end()) out->Values()[i] = it->second;
            }
            return out;
        }
        std::string ToString(bool, int) const override { return "DecimalTime"; }

    private:
        const std::map<PartID, Variant>& values_;
    };
    FieldPtr GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const override {
        return FamilyName(text, 0, 20) == "DECIMALTIME" ? std::make_shared<Column>(values) : nullptr;
    }
    std::map<PartID, Variant> values;
};

class DerivedFieldsTest : public enginetest::EventFixture {
protected:
    explicit DerivedFieldsTest(std::string eventDate = "2023-02-28")
        : EventFixture({.standIns = false, .eventDate = std::move(eventDate)}) {
        Registry().AddHandlerFirst(finish, IsFieldMode::kAll, false);
        Registry().AddHandlerFirst(std::make_shared<countryfields::CountryFields>(Field("NATION"), Field("COUNTRY")),
                                   IsFieldMode::kAll, false);
    }

    void SetUp() override { ASSERT_TRUE(lib::information::LoadCountriesFromFile("../countryfields/testdata")); }

    FieldPtr parse(std::string_view name) const { return family.GetField(name, IsFieldMode::kAll, nullptr); }
    std::vector<std::string> texts(std::string_view name, const PartIDList& pids) {
        return parse(name)->GetValueMulti(pids, nullptr)->ToString()->Values();
    }
    PartID person(std::int64_t contest, const std::function<void(Participant&)>& fill) {
        return AddParticipant(++bib, contest, fill);
    }

    std::shared_ptr<FinishTimes> finish = std::make_shared<FinishTimes>();
    DerivedFields family{Registry(), *E().Chipfile, *E().Settings, *E().Contests, E().LogAugmentor, Clock()};
    std::int64_t bib = 100;
};

TEST_F(DerivedFieldsTest, NamesAndCanonicalNames) {
    struct Case {
        const char* text;
        const char* canonical;  // null: not claimed
    };
    const Case cases[] = {
        {"age", "Age"},
        {"AgeOnDec31", "AgeOnDec31"},
        {"status.text", "StatusText"},
        {"STATUSTEXT", "StatusText"},
        {"flag_nameok", "FLAG_NAMEOK"},
        {"transponderinchipfile", "TransponderInChipFile"},
        {"crlf", "CRLF"},
        {"Age1", nullptr},
        {"Status Text", nullptr},
        {"Bib", nullptr},
        {"TransponderInChipFileXXXXXXXXXX", nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        auto f = parse(k.text);
        if (k.canonical == nullptr) {
            EXPECT_FALSE(f);
        } else {
            ASSERT_TRUE(f);
            EXPECT_EQ(f->ToString(false, 0), k.canonical);
        }
    }
}

TEST_F(DerivedFieldsTest, AgesAndYearsOfBirth) {
    // The event is on 2023-02-28; contest 2 is on its second day, 2023-03-01.
    AddContest(1, "Day 1");
    eventmodel::Contest second{.ID = 2, .Name = "Day 2", .Day = 2};
    AddContest(second);
    auto born = [&](std::int64_t contest, date::Date d) {
        return person(contest, [&](Participant& p) { p.DateOfBirth = d; });
    };
    struct Case {
        const char* what;
        PartID pid;
        const char* age;
        const char* ageOnDec31;
        const char* year;
        const char* year2;
    };
    const Case cases[] = {
        {"29 February on 28 February", born(1, date::New(2000, 2, 29)), "22", "23", "2000", "00"},
        {"29 February on 1 March", born(2, date::New(2000, 2, 29)), "23", "23", "2000", "00"},
        {"birthday itself", born(1, date::New(2005, 2, 28)), "18", "18", "2005", "05"},
        {"a day before the birthday", born(1, date::New(2005, 3, 1)), "17", "18", "2005", "05"},
        {"born 1850", born(1, date::New(1850, 6, 1)), "172", "173", "", ""},
        {"no contest: the event date", born(0, date::New(2000, 2, 29)), "22", "23", "2000", "00"},
        {"no date of birth", born(1, date::Date()), "", "", "", ""},
        {"the zero date", born(1, date::New(1899, 12, 30)), "", "", "", ""},
    };
    PartIDList pids;
    for (const auto& k : cases) pids.push_back(k.pid);
    const auto age = parse("Age")->GetValueMulti(pids, nullptr);
    const auto dec31 = texts("AgeOnDec31", pids);
    const auto year = texts("Year", pids);
    const auto year2 = parse("Year2")->GetValueMulti(pids, nullptr);
    for (std::size_t i = 0; i < pids.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(age->ToString()->Values()[i], cases[i].age);
        EXPECT_EQ(dec31[i], cases[i].ageOnDec31);
        EXPECT_EQ(year[i], cases[i].year);
        EXPECT_EQ(year2->ToString()->Values()[i], cases[i].year2);
        // Empty means the empty value, not 0 or the empty text.
        EXPECT_EQ(eventmodel::variant::IsEmpty(age->Item(std::int64_t(i))), *cases[i].age == '\0');
        EXPECT_EQ(eventmodel::variant::IsEmpty(year2->Item(std::int64_t(i))), *cases[i].year2 == '\0');
    }

    Dependency dep;
    parse("Age")->AddDependency(dep);
    for (std::int64_t id : {E().Settings->EntityID(), E().Contests->EntityID(), E().Participants->EntityID()}) {
        EXPECT_TRUE(dep.HasEntityID(id)) << id;
    }
}

class DerivedFieldsNoDatesTest : public DerivedFieldsTest {
protected:
    DerivedFieldsNoDatesTest() : DerivedFieldsTest("") {}
};

TEST_F(DerivedFieldsNoDatesTest, AgesCountFromTheZeroDate) {
    AddContest(1, "10 km");
    const PartID a = person(1, [](Participant& p) { p.DateOfBirth = date::New(2000, 1, 1); });
    const PartID b = person(1, [](Participant& p) { p.DateOfBirth = date::New(1880, 12, 31); });
    EXPECT_EQ(texts("Age", {a, b}), (std::vector<std::string>{"-101", "18"}));
    EXPECT_EQ(texts("AgeOnDec31", {a, b}), (std::vector<std::string>{"-101", "19"}));
}

TEST_F(DerivedFieldsTest, TextsFromColumns) {
    AddContest(1, "10 km");
    auto with = [&](std::string first, std::string last, std::string iban, std::int64_t status) {
        return person(1, [&](Participant& p) {
            p.Firstname = first;
            p.Lastname = last;
            p.IBAN = iban;
            p.AccountNo = iban;
            p.Status = status;
        });
    };
    const PartIDList pids{with("Anna", "Berg", "DE44500105175407324931", 0), with("", "Berg", "AB", 1),
                          with("Anna", "", "ABC", 2), with(" ", "Berg", "ABÄ", 5), with("", "", "", 7)};
    EXPECT_EQ(texts("FLName", pids), (std::vector<std::string>{"Anna Berg", "Berg", "Anna", "Berg", ""}));
    EXPECT_EQ(texts("LFName", pids), (std::vector<std::string>{"Berg, Anna", "Berg", "Anna", "Berg,", ""}));
    // Bytes are cut: "Ä" is two of the last three.
    EXPECT_EQ(texts("IBANX", pids), (std::vector<std::string>{"DE44500105175407324XXX", "AB", "XXX", "AXXX", ""}));
    EXPECT_EQ(texts("AccountNoX", pids), texts("IBANX", pids));
    EXPECT_EQ(texts("StatusText", pids), (std::vector<std::string>{"", "OOC", "DSQ", "n/a", ""}));
    const PartIDList more{with("", "", "", 3), with("", "", "", 4)};
    EXPECT_EQ(texts("Status.Text", more), (std::vector<std::string>{"DNF", "DNS"}));
    EXPECT_EQ(texts("CRLF", {pids[0]}), std::vector<std::string>{"\r\n"});
    EXPECT_EQ(texts("CR", {pids[0]})[0] + texts("LF", {pids[0]})[0], "\r\n");
}

TEST_F(DerivedFieldsTest, FlagBits) {
    AddContest(1, "10 km");
    const PartID a = person(1, [](Participant& p) { p.Booleans = (1 << 23) | (1 << 26) | (1 << 30) | (1 << 25); });
    const PartID b = person(1, [](Participant& p) { p.Booleans = (1 << 24) | (1 << 27) | (1 << 28) | (1 << 29); });
    struct Case {
        const char* name;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"MultiStarter", {"1", "0"}},     {"Certificate", {"0", "1"}}, {"EntryFeePaid", {"1", "0"}},
        {"FalseBankAccount", {"0", "1"}}, {"Online", {"0", "1"}},      {"CertificatePrinted", {"0", "1"}},
        {"FLAG_NAMEOK", {"1", "0"}},
    };
    for (const auto& k : cases) EXPECT_EQ(texts(k.name, {a, b}), k.want) << k.name;
    EXPECT_EQ(parse("Online")->GetValueMulti({a}, nullptr)->Kind(), lists::ListKind::kBool);
}

TEST_F(DerivedFieldsTest, TransponderByBibOrByTransponderColumns) {
    AddContest(1, "10 km");
    ASSERT_TRUE(E().Chipfile->Set("A1;101\r\nB2;x7\r\nA3;101\r\nbad line\r\nC4;X8"));
    const PartID byBib = AddParticipant(101, 1, [](Participant& p) { p.Transponder1 = "x8"; });
    const PartID both = AddParticipant(102, 1, [](Participant& p) {
        p.Transponder1 = "x7";
        p.Transponder2 = "X8";
    });
    const PartID second = AddParticipant(103, 1, [](Participant& p) { p.Transponder2 = "x7"; });
    const PartID none = AddParticipant(104, 1);
    const PartIDList pids{byBib, both, second, none};
    EXPECT_EQ(texts("TransponderInChipFile", pids), (std::vector<std::string>{"A1;A3", "", "", ""}));
    SetSetting("ChipFileSearchTransponder", eventmodel::variant::RBool(true));
    EXPECT_EQ(texts("TransponderInChipFile", pids), (std::vector<std::string>{"C4", "B2;C4", "B2", ""}));

    Dependency dep;
    parse("TransponderInChipFile")->AddDependency(dep);
    EXPECT_TRUE(dep.HasEntityID(E().Chipfile->EntityID()));
}

lib::information::CityInfo inState(std::int64_t state) {
    lib::information::CityInfo c;
    c.StateID = state;
    return c;
}

// Postcodes of a test's own, counting the look-ups.
class CountingCities final : public lib::information::CitiesSource {
public:
    Result<std::vector<lib::information::CityInfo>> GetCities(std::string_view zip, std::int64_t country) override {
        ++calls;
        asked.insert(std::string(zip) + "/" + std::to_string(country));
        if (zip == "80331" && country == 276) return std::vector<lib::information::CityInfo>{inState(0), inState(1)};
        if (zip == "10001" && country == 840) return std::vector<lib::information::CityInfo>{inState(2)};
        if (zip == "66666") return std::unexpected(lib::log::errors::New("cities gone"));
        return std::vector<lib::information::CityInfo>{};
    }
    Result<std::string> GetCity(std::string_view, std::int64_t) override { return std::string(); }
    Result<std::string> GetZIP(std::string_view, std::int64_t) override { return std::string(); }
    Result<void> SetZipAndCity(std::string_view, std::string_view, std::int64_t) override { return {}; }
    std::atomic<int> calls{0};
    std::set<std::string> asked;
};

class TwoStates final : public lib::information::StatesSource {
public:
    Result<void> Load() override { return {}; }
    std::optional<std::string> GetStateNameByID(std::int64_t id) const override {
        if (id == 1) return "Bayern";
        if (id == 2) return "New York";
        return std::nullopt;
    }
};

TEST_F(DerivedFieldsTest, StateOnceForEachPostcodeAndCountry) {
    auto cities = std::make_shared<CountingCities>();
    lib::information::Bind(std::make_shared<TwoStates>(), cities, nullptr, nullptr);
    AddContest(1, "10 km");
    auto at = [&](std::string zip, std::string country) {
        return person(1, [&](Participant& p) {
            p.ZIP = zip;
            p.Country = country;
        });
    };
    const PartIDList pids{at("80331", "DE"),       at("80331", "ger"), at("80331", "AT"),
                          at("10001-1234", "USA"), at("66666", "DE"),  at("80331", "Germany")};
    EXPECT_EQ(texts("State", pids), (std::vector<std::string>{"Bayern", "Bayern", "", "New York", "", "Bayern"}));
    EXPECT_EQ(cities->calls, 4);
    EXPECT_EQ(cities->asked, (std::set<std::string>{"80331/276", "80331/40", "10001/840", "66666/276"}));
    lib::information::Bind(nullptr, nullptr, nullptr, nullptr);
}

TEST_F(DerivedFieldsTest, EligibilityBits) {
    eventmodel::Contest women{.ID = 1,
                              .Name = "Women 18-39",
                              .AgeStart = date::New(1984, 1, 1),
                              .AgeEnd = date::New(2005, 12, 31),
                              .Sex = "f"};
    AddContest(women);
    auto entrant = [&](std::int64_t contest, date::Date born, std::string sex) {
        return person(contest, [&](Participant& p) {
            p.DateOfBirth = born;
            p.Sex = sex;
        });
    };
    const PartIDList pids{entrant(1, date::New(1990, 5, 5), "f"), entrant(1, date::New(1983, 12, 31), "f"),
                          entrant(1, date::New(2006, 1, 1), "m"), entrant(1, date::New(1990, 5, 5), "M"),
                          entrant(9, date::New(1990, 5, 5), "m")};
    EXPECT_EQ(texts("Eligible", pids), (std::vector<std::string>{"0", "1", "6", "4", "0"}));
}

TEST(SpeedAndPace, EveryUnitAndSystemAgainstExactReferences) {
    struct Case {
        std::int64_t time, length;
        const char* unit;
        bool imperial;
        std::int64_t speed, pace;
    };
    // Worked out with exact fractions; 594000000 is 16.5 hours, beyond 64-bit products.
    const Case cases[] = {
        {37234567, 421950, "km", false, 407960, 882440},
        {37234567, 421950, "KM", true, 253495, 1420146},
        {37234567, 262188, "miles", false, 407959, 882441},
        {37234567, 262188, "Miles", true, 253495, 1420148},
        {37234567, 421950000, "m", false, 407959, 882440},
        {37234567, 421950000, "", true, 253495, 1420146},
        {594000000, 1000000, "km", false, 60606, 5940000},
        {594000000, 1000000, "km", true, 37659, 9559479},
        {594000000, 621371, "miles", false, 60606, 5940016},
        {594000000, 621371, "miles", true, 37659, 9559506},
        {594000000, 1000000000, "metres", false, 60606, 5940000},
        {594000000, 1000000000, "metres", true, 37659, 9559479},
        {12345, 7, "km", false, 20413, 17635714},
        {12345, 7, "km", true, 12684, 28381860},
        {20000, 3, "km", false, 5400, 66666667},
        {20000, 3, "km", true, 3355, 107289333},
        {-20000, 3, "km", false, -5400, -66666666},
        {-20000, 3, "km", true, -3355, -107289333},
        {-36000000, 100000, "km", true, -62137, -5793624},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.time) + " " + std::to_string(k.length) + " " + k.unit +
                     (k.imperial ? " imperial" : ""));
        EXPECT_EQ(SpeedValue(k.time, k.length, k.unit, k.imperial), k.speed);
        EXPECT_EQ(PaceValue(k.time, k.length, k.unit, k.imperial), k.pace);
    }
    EXPECT_EQ(SpeedValue(0, 100000, "km", false), std::nullopt);
    EXPECT_EQ(PaceValue(36000000, 0, "km", true), std::nullopt);
}

TEST_F(DerivedFieldsTest, SpeedAndPaceTexts) {
    eventmodel::Contest tenK{.ID = 1, .Name = "10 km", .Length = eventmodel::decimal::FromInt(10), .LengthUnit = "km"};
    eventmodel::Contest none{.ID = 2, .Name = "no length"};
    AddContest(tenK);
    AddContest(none);
    const PartID fast = person(1, {});
    const PartID zero = person(1, {});
    const PartID negative = person(1, {});
    const PartID noTime = person(1, {});
    const PartID noLength = person(2, {});
    finish->values = {{fast, eventmodel::variant::RDecimal(eventmodel::decimal::FromInt(2999))},
                      {zero, RInt(0)},
                      {negative, eventmodel::variant::RDecimal(eventmodel::decimal::FromInt(-3000))},
                      {noLength, RInt(3000)}};
    const PartIDList pids{fast, zero, negative, noTime, noLength};
    const auto speed = parse("Speed")->GetValueMulti(pids, nullptr);
    EXPECT_EQ(speed->ToString()->Values(), (std::vector<std::string>{"12.0", "0.0", "", "", "0.0"}));
    EXPECT_TRUE(eventmodel::variant::IsEmpty(speed->Item(3)));
    EXPECT_TRUE(SameValue(speed->Item(2), RString("")));
    EXPECT_EQ(texts("Pace", pids), (std::vector<std::string>{"4:59", "0:00", "", "", "0:00"}));
    SetSetting("UnitsOfMeasurement", RInt(1));
    EXPECT_EQ(texts("Speed", pids)[0], "7.4");
    EXPECT_EQ(texts("Pace", pids)[0], "8:02");
}

TEST_F(DerivedFieldsTest, ClockNamesInTheEventZone) {
    SetSetting("EventTimeZone", RString("America/New_York"));
    // 2024-01-02 03:04:05.6789 UTC is 22:04:05 of 1 January in New York.
    Clock().SetWall(std::chrono::system_clock::time_point(std::chrono::seconds(1'704'164'645)) +
                    std::chrono::nanoseconds(678'912'345));
    AddContest(1, "10 km");
    const PartIDList pids{person(1, {}), person(1, {})};
    const auto now = parse("Now")->GetValueMulti(pids, nullptr);
    EXPECT_TRUE(
        SameValue(now->Item(1),
                  eventmodel::variant::RDateTimeAsIs(
                      eventmodel::datetime::New(2024, 1, 1, 22, 4, 5).Add(eventmodel::zone::Duration(678'912'345)))));
    EXPECT_TRUE(SameValue(parse("Date")->GetValue(pids[0], nullptr),
                          eventmodel::variant::RDateTimeAsIs(eventmodel::datetime::New(2024, 1, 1, 0, 0, 0))));
    EXPECT_TRUE(SameValue(parse("ComputerTime")->GetValue(pids[0], nullptr),
                          eventmodel::variant::RDecimal(Decimal::FromRaw((22 * 3600 + 4 * 60 + 5) * 10000 + 6789))));
}

TEST_F(DerivedFieldsTest, RandomNumbersDifferPerHandle) {
    AddContest(1, "10 km");
    const PartIDList pids{person(1, {}), person(1, {}), person(1, {})};
    auto values = parse("Random")->GetValueMulti(pids, nullptr)->ToFloat64()->Values();
    for (double v : values) EXPECT_TRUE(v >= 0.0 && v < 1.0) << v;
    EXPECT_EQ(std::set<double>(values.begin(), values.end()).size(), values.size());
}

}  // namespace
}  // namespace qelserver::events::engine::fields::derivedfields
