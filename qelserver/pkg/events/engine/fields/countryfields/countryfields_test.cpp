#include "qelserver/pkg/events/engine/fields/countryfields/countryfields.h"

#include <gtest/gtest.h>

#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"

namespace qelserver::events::engine::fields::countryfields {
namespace {

using eventmodel::variant::RString;

class CountryFieldsTest : public enginetest::EventFixture {
protected:
    CountryFieldsTest() : EventFixture({.standIns = false, .eventDate = ""}) {}

    void SetUp() override {
        ASSERT_TRUE(lib::information::LoadCountriesFromFile("testdata"));
        AddContest(1, "10 km");
        // Every way of naming a country, in other letter cases, then nothing and an unknown name.
        const char* nations[] = {"ger", "aut", "276", "germany", "Ch", "Schweiz", "usa", "", "Narnia"};
        for (const char* n : nations) {
            pids.push_back(AddParticipant(std::int64_t(pids.size() + 1), 1, [&](eventmodel::Participant& p) {
                p.Nation = n;
                p.Country = "AT";
            }));
        }
    }

    FieldPtr parse(std::string_view name) const { return family.GetField(name, IsFieldMode::kAll, nullptr); }
    std::vector<std::string> texts(std::string_view name) {
        auto f = parse(name);
        if (!f) return {"<not claimed>"};
        return f->GetValueMulti(pids, nullptr)->ToString()->Values();
    }

    CountryFields family{Field("NATION"), Field("COUNTRY")};
    PartIDList pids;
};

TEST_F(CountryFieldsTest, NamesAndCanonicalNames) {
    struct Case {
        const char* text;
        const char* canonical;  // null: not claimed
    };
    const Case cases[] = {
        {"COUNTRY.name", "COUNTRY.Name"},
        {"Country.HomeName", "COUNTRY.Name"},
        {"nation.name", "NATION.Name"},
        {"Nation.IntName", "NATION.Name.en"},
        {"NATION.NAME.EN", "NATION.Name.en"},
        {"nation.name.De", "NATION.Name.de"},
        {"Nation.Name.", "NATION.Name."},
        {"Nation.isonumber", "NATION.ISONumber"},
        {"country.currencyfracname", "COUNTRY.CurrencyFracName"},
        {"NATION.MULTINAME", "NATION.MultiName"},
        {"Nation.Nme", nullptr},
        {"Nation.", nullptr},                          // 7 bytes
        {"Nation.Name.abcdefghijklmnopqrs", nullptr},  // 31 bytes
        {"Nationality", nullptr},
        {"Contest.Name", nullptr},
        {"Nation. Name", nullptr},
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

TEST_F(CountryFieldsTest, EachWayOfNamingACountryAndTheEmptyCountry) {
    struct Case {
        const char* name;
        std::vector<std::string> want;  // ger aut 276 germany Ch Schweiz usa "" Narnia
    };
    const Case cases[] = {
        {"Nation.ISONumber", {"276", "40", "276", "276", "756", "756", "840", "0", "0"}},
        {"Nation.Alpha2", {"DE", "AT", "DE", "DE", "CH", "CH", "US", "", ""}},
        {"Nation.Alpha3", {"DEU", "AUT", "DEU", "DEU", "CHE", "CHE", "USA", "", ""}},
        {"Nation.IOCName", {"GER", "AUT", "GER", "GER", "SUI", "SUI", "USA", "", ""}},
        {"Nation.Name",
         {"Deutschland", "Österreich", "Deutschland", "Deutschland", "Schweiz", "Schweiz", "Vereinigte Staaten", "",
          ""}},
        {"Nation.Flag",
         {"[img:/graphics/flags/de.gif]", "[img:/graphics/flags/at.gif]", "[img:/graphics/flags/de.gif]",
          "[img:/graphics/flags/de.gif]", "[img:/graphics/flags/ch.gif]", "[img:/graphics/flags/ch.gif]",
          "[img:/graphics/flags/us.gif]", "", ""}},
        {"Nation.DeciSep", {",", ",", ",", ",", ".", ".", ".", "", ""}},
        {"Nation.Currency", {"EUR", "EUR", "EUR", "EUR", "CHF", "CHF", "USD", "", ""}},
        {"Nation.IsEU", {"1", "1", "1", "1", "0", "0", "0", "0", "0"}},
        {"Nation.IntName",
         {"Germany", "Austria", "Germany", "Germany", "Switzerland", "Switzerland", "United States", "", ""}},
        {"Nation.Name.fr",
         {"Allemagne", "Autriche", "Allemagne", "Allemagne", "Suisse", "Suisse", "États-Unis", "", ""}},
        {"Nation.Name.it", {"", "", "", "", "", "", "", "", ""}},
        {"Country.UCIName", {"AUT", "AUT", "AUT", "AUT", "AUT", "AUT", "AUT", "AUT", "AUT"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(texts(k.name), k.want);
    }
    auto iso = parse("Nation.ISONumber")->GetValueMulti(pids, nullptr);
    EXPECT_EQ(iso->Kind(), eventmodel::variant::lists::ListKind::kInt);
    EXPECT_EQ(parse("Nation.IsEU")->GetValueMulti(pids, nullptr)->Kind(), eventmodel::variant::lists::ListKind::kBool);
    EXPECT_EQ(parse("Nation.Name")->GetValueMulti({}, nullptr)->Len(), 0);
}

TEST_F(CountryFieldsTest, AllNamesSortedByLanguageAndEmptyBraces) {
    const auto all = texts("Nation.MultiName");
    EXPECT_EQ(all[1], "{de:Österreich|en:Austria|fr:Autriche}");
    EXPECT_EQ(all[2], all[0]);
    EXPECT_EQ(all[7], "{}");
    EXPECT_EQ(all[8], "{}");
}

TEST_F(CountryFieldsTest, AnotherFamilysSourceAndItsSubNames) {
    auto source = valuefields::NewField(RString("che"));
    auto f = family.GetFieldWithSource(source, "currencyName");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->ToString(false, 0), source->ToString(false, 0) + ".CurrencyName");
    EXPECT_EQ(f->GetValueMulti(PartIDList{1, 2}, nullptr)->ToString()->Values(),
              (std::vector<std::string>{"Franken", "Franken"}));
    EXPECT_EQ(std::dynamic_pointer_cast<const countryfields::Field>(f)->GetSource(), source);
    EXPECT_EQ(family.GetFieldWithSource(source, "intname")->ToString(false, 0),
              source->ToString(false, 0) + ".Name.en");
    EXPECT_FALSE(family.GetFieldWithSource(source, "Capital"));
    EXPECT_FALSE(family.GetFieldWithSource(source, ""));
}

}  // namespace
}  // namespace qelserver::events::engine::fields::countryfields
