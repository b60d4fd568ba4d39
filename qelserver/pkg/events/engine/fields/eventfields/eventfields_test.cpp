#include "qelserver/pkg/events/engine/fields/eventfields/eventfields.h"

#include <gtest/gtest.h>

#include <atomic>

#include "eventmodel/datetime/datetime.h"
#include "lib/testsupport/logcapture.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::engine::fields::eventfields {
namespace {

namespace date = eventmodel::date;
using enginetest::SameValue;
using eventmodel::variant::RBool;
using eventmodel::variant::RDateAsIs;
using eventmodel::variant::RDateTimeAsIs;
using eventmodel::variant::RFloat;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;

class EventFieldsTest : public enginetest::EventFixture {
protected:
    EventFieldsTest() : EventFixture({.standIns = false, .eventDate = ""}) {}

    void SetUp() override {
        ASSERT_TRUE(lib::information::LoadCountriesFromFile("../countryfields/testdata"));
        AddContest(1, "10 km");
        pids = AddParticipants(3, 1);
        Graph().Listeners().AddSettingChangedListener(&family);
    }
    void TearDown() override { Graph().Listeners().RemoveSettingChangedListener(&family); }

    FieldPtr parse(std::string_view name) const { return family.GetField(name, IsFieldMode::kAll, nullptr); }
    // Returns the value for the first handle after checking that every handle has it.
    Variant value(std::string_view name) {
        auto f = parse(name);
        if (!f) return RString("<not claimed>");
        auto values = f->GetValueMulti(pids, nullptr);
        EXPECT_EQ(values->Len(), std::int64_t(pids.size()));
        for (std::int64_t i = 1; i < values->Len(); ++i)
            EXPECT_TRUE(SameValue(values->Item(i), values->Item(0))) << name;
        return values->Item(0);
    }

    countryfields::CountryFields countries{Field("NATION"), Field("COUNTRY")};
    EventFields family{*E().Settings, countries, Clock()};
    PartIDList pids;
};

TEST_F(EventFieldsTest, NamesShortFormsAndAttributes) {
    struct Case {
        const char* text;
        const char* canonical;  // null: not claimed
    };
    const Case cases[] = {
        {"event", "Event.Name"},
        {"EventName", "Event.Name"},
        {"event.NAME", "Event.Name"},
        {"Event.Date", "Event.Date"},
        {"EVENT.DATE1", "Event.Date"},
        {"eventdate2", "Event.Date2"},
        {"Event.State2", "Event.State2"},
        {"Event.Timezone.offset", "Event.Timezone.Offset"},
        {"EventDeciSep", "Event.DeciSep"},
        {"Event.Country", "Event.Country"},
        {"event.country.name", "Event.Country.Name"},
        {"EventCountry.IntName", "Event.Country.Name.en"},
        {"Event.Country.Capital", nullptr},
        {"Event.Sponsor", "Event.SPONSOR"},
        {"Event.", "Event."},
        {"EventInfoText2", "Event.INFOTEXT2"},
        {"EventInfoText3", nullptr},
        {"EventSponsor", nullptr},
        {"Events", nullptr},
        {"Even", nullptr},
        {"Contest.Name", nullptr},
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

TEST_F(EventFieldsTest, SettingValuesAndTheirEmptyForms) {
    EXPECT_TRUE(SameValue(value("Event.Type"), RInt(0)));
    EXPECT_TRUE(SameValue(value("Event.Date"), RDateAsIs(date::Date())));
    EXPECT_TRUE(SameValue(value("Event.Name"), RString("")));
    EXPECT_TRUE(SameValue(value("Event.DeciSep"), RString("")));

    SetSetting("EventName", RString("City Run"));
    SetSetting("EventDate", RString("2024-05-17"));
    SetSetting("EventDate2", RString("no date"));
    SetSetting("EventType", RInt(3));
    SetSetting("EventState", RString("Bayern"));
    SetSetting("EventCountry", RString("ger"));
    SetSetting("FileGUID", RString("guid-1"));
    struct Case {
        const char* name;
        Variant want;
    };
    const Case cases[] = {
        {"EVENT", RString("City Run")},
        {"Event.Date", RDateAsIs(date::New(2024, 5, 17))},
        {"Event.Date2", RDateAsIs(date::Date())},
        {"Event.Type", RInt(3)},
        {"Event.State2", RString("Bayern")},
        {"Event.ID", RString("guid-1")},
        {"Event.Country", RString("ger")},
        {"Event.DeciSep", RString(",")},
        {"Event.Country.Currency", RString("EUR")},
        {"EventCountry.ISONumber", RInt(276)},
    };
    for (const auto& k : cases) EXPECT_TRUE(SameValue(value(k.name), k.want)) << k.name;
    SetSetting("EventCountry", RString("Narnia"));
    EXPECT_TRUE(SameValue(value("Event.DeciSep"), RString("")));
    EXPECT_EQ(parse("Event.Name")->GetValueMulti({}, nullptr)->Len(), 0);

    Dependency dep;
    parse("Event.Country.Name")->AddDependency(dep);
    EXPECT_TRUE(dep.HasEntityID(E().Settings->EntityID()));
}

TEST_F(EventFieldsTest, TimeZoneAndItsOffsetAtTheClocksInstant) {
    EXPECT_TRUE(SameValue(value("Event.Timezone"), RString("Local")));
    SetSetting("EventTimeZone", RString("Europe/Berlin"));
    EXPECT_TRUE(SameValue(value("Event.Timezone"), RString("Europe/Berlin")));
    Clock().Set(1'718'600'000);  // June 2024: summer time
    EXPECT_TRUE(SameValue(value("Event.Timezone.Offset"), RInt(7200)));
    Clock().Set(1'705'000'000);  // January 2024
    EXPECT_TRUE(SameValue(value("Event.Timezone.Offset"), RInt(3600)));
}

TEST_F(EventFieldsTest, AttributeKindsAndTheCacheDroppedOnChange) {
    SetSetting("EventAttributes",
               RString(R"({"Sponsor":"ACME","laps":3,"Day":"2024-05-17",)"
                       R"("Start":"2024-05-17 09:30:00","Open":true,"List":[1,2],"Obj":{"a":1},"Nil":null})"));
    struct Case {
        const char* name;
        Variant want;
    };
    const Case cases[] = {
        {"event.sponsor", RString("ACME")},
        {"Event.LAPS", RFloat(3)},
        {"Event.Day", RDateAsIs(date::New(2024, 5, 17))},
        {"Event.Start", RDateTimeAsIs(eventmodel::datetime::New(2024, 5, 17, 9, 30, 0))},
        {"Event.Open", RBool(true)},
        {"Event.List", Variant()},
        {"Event.Obj", Variant()},
        {"Event.Nil", Variant()},
        {"Event.Missing", Variant()},
        {"Event.", Variant()},
    };
    for (const auto& k : cases) EXPECT_TRUE(SameValue(value(k.name), k.want)) << k.name;

    // A contest's attributes of the same name leave the event's alone.
    ASSERT_TRUE(E().Settings->SaveValue("EventAttributes", RString(R"({"Sponsor":"Other"})"), 0, 1));
    EXPECT_TRUE(SameValue(value("Event.Sponsor"), RString("ACME")));

    SetSetting("EventAttributes", RString(R"({"Sponsor":"Globex"})"));
    EXPECT_TRUE(SameValue(value("Event.Sponsor"), RString("Globex")));
    EXPECT_TRUE(SameValue(value("Event.Laps"), Variant()));

    // Not an object: no attributes, silently, until the next change.
    lib::testsupport::CapturedLog log(lib::log::Level::Warn);
    SetSetting("EventAttributes", RString("{\"Sponsor\":"));
    EXPECT_TRUE(SameValue(value("Event.Sponsor"), Variant()));
    SetSetting("EventAttributes", RString("[1]"));
    EXPECT_TRUE(SameValue(value("Event.Sponsor"), Variant()));
    EXPECT_EQ(log.sink->Text(), "");
    ASSERT_TRUE(E().Settings->Delete("EventAttributes", 0, 0));
    EXPECT_TRUE(SameValue(value("Event.Sponsor"), Variant()));
}

TEST_F(EventFieldsTest, ReadsDuringSettingChangesSeeOldOrNewValue) {
    SetSetting("EventAttributes", RString(R"({"V":"a"})"));
    auto f = parse("Event.V");
    std::atomic<int> wrong{0};
    std::atomic<int> reads{0};
    {
        lib::testsupport::Threads threads;
        for (int t = 0; t < 4; ++t) {
            threads.Start([&](std::stop_token stop) {
                while (!stop.stop_requested()) {
                    const auto v = eventmodel::variant::ToString(f->GetValue(pids[0], nullptr));
                    if (v != "a" && v != "b") ++wrong;
                    ++reads;
                }
            });
        }
        for (int i = 0; i < 200; ++i) SetSetting("EventAttributes", RString(i % 2 ? R"({"V":"a"})" : R"({"v":"b"})"));
        ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return reads.load() > 100; }, "the readers reading"));
    }
    EXPECT_EQ(wrong, 0);
    SetSetting("EventAttributes", RString(R"({"V":"c"})"));
    EXPECT_EQ(eventmodel::variant::ToString(f->GetValue(pids[0], nullptr)), "c");
}

}  // namespace
}  // namespace qelserver::events::engine::fields::eventfields

namespace qelserver::events::engine::fields::eventfields {
namespace {

// The engine's own chain: the event family listens for its setting, the country and derived families
// come before the age groups.
TEST_F(EventFieldsTest, TheEnginesChainHoldsTheFamilies) {
    const PartID p = AddParticipant(7, 1, [](eventmodel::Participant& r) {
        r.Nation = "GER";
        r.DateOfBirth = date::New(2000, 6, 1);
    });
    SetSetting("EventDate", RString("2024-06-01"));
    SetSetting("EventAttributes", RString(R"({"Sponsor":"ACME"})"));
    EXPECT_TRUE(SameValue(Value("Event.Sponsor", p), RString("ACME")));
    SetSetting("EventAttributes", RString(R"({"Sponsor":"Globex"})"));
    EXPECT_TRUE(SameValue(Value("Event.Sponsor", p), RString("Globex")));
    EXPECT_TRUE(SameValue(Value("Nation.Alpha2", p), RString("DE")));
    EXPECT_TRUE(SameValue(Value("Age", p), RInt(24)));
    EXPECT_TRUE(SameValue(Value("EventCountry.Name", p), RString("")));
}

}  // namespace
}  // namespace qelserver::events::engine::fields::eventfields

namespace qelserver::events::engine::fields::eventfields {
namespace {

TEST(MoneyFormat, AmountTexts) {
    const auto FromRaw = eventmodel::decimal::Decimal::FromRaw;
    struct Case {
        std::int64_t raw;
        const char* separator;
        const char* currency;
        const char* want;
    };
    const Case cases[] = {
        {50000, ".", "USD", "$ 5.00"},
        {50000, ",", "EUR", "5,00 EUR"},
        {50000, ".", "", "5.00 "},
        {9990, ".", "CHF", "0.99 CHF"},
        {-30000, ".", "EUR", "-3.00 EUR"},
        {-30000, ".", "USD", "$ -3.00"},
        {1234567890, ",", "usd", "123456,78 usd"},
        {0, ".", "EUR", "0.00 EUR"},
        {-1, ".", "EUR", "-0.00 EUR"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ((MoneyFormat{k.separator, k.currency}.Text(FromRaw(k.raw))), k.want) << k.raw << " " << k.currency;
    }
}

TEST_F(EventFieldsTest, MoneyFormatFromTheEventFields) {
    auto currency = family.parseField("EVENT.CURRENCY", false);
    auto deciSep = family.parseField("EVENT.DECISEP", false);
    EXPECT_EQ(ReadMoneyFormat(currency, deciSep, nullptr).Text(eventmodel::decimal::FromInt(5)), "5.00 ");
    SetSetting("EventCurrency", RString("EUR"));
    SetSetting("EventCountry", RString("DE"));
    EXPECT_EQ(ReadMoneyFormat(currency, deciSep, nullptr).Text(eventmodel::decimal::FromInt(5)), "5,00 EUR");
}

}  // namespace
}  // namespace qelserver::events::engine::fields::eventfields
