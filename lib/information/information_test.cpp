#include "lib/information/information.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "lib/information/internal/bound.h"
#include "lib/information/internal/dbtext.h"
#include "lib/information/internal/text.h"
#include "lib/testsupport/testdb.h"
#include "lib/testsupport/testsupport.h"

namespace lib::information {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// A private copy of the fixtures that a test may change.
class FixtureDir : public testsupport::TempDir {
public:
    FixtureDir() : TempDir("information") {
        for (const auto& e : fs::directory_iterator("testdata"))
            if (e.path().extension() == ".csv") fs::copy_file(e.path(), TempDir::Path() / e.path().filename());
    }
    std::string Path() const { return TempDir::Path().string(); }
};

// Every test leaves the binding as it found it; the ones it made go with their pools.
class Restored : public testing::Test {
    testsupport::ReferenceData keep_;
};
using DBForm = Restored;
using CountriesFile = Restored;
using InitWithDirTest = Restored;
using NamesFile = Restored;
using FileForms = Restored;
using CitiesFile = Restored;
using ShutdownTest = Restored;
using Saver = Restored;
using Unbound = Restored;

std::optional<DBSettings> TestDBSettings() {
    auto s = lib::testsupport::FindTestDB(lib::testsupport::TestDB::MariaDB);
    if (!s) return std::nullopt;
    return DBSettings{s->host, unsigned(std::atoi(s->port.c_str())), s->user, s->password, s->db};
}

// Fills the test database with testdata/info.sql, one statement at a time (multi-statements are off).
Result<void> LoadFixtureSQL(const DB& db) {
    auto text = internal::ReadWholeFile("testdata/info.sql");
    if (!text) return std::unexpected(text.error());
    std::string_view rest(*text);
    while (!rest.empty()) {
        auto end = rest.find(";\n");
        std::string_view stmt = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        while (!stmt.empty() && (stmt.back() == '\n' || stmt.back() == ';')) stmt.remove_suffix(1);
        if (stmt.empty()) continue;
        if (auto done = db.Exec(stmt); !done) return std::unexpected(done.error());
    }
    return {};
}

#define SKIP_OR_FAIL_WITHOUT_DB(settings) \
    ZV_REQUIRE_OR_SKIP(settings, lib::testsupport::MissingTestDB(lib::testsupport::TestDB::MariaDB))

enum class Form { File, DB };

// Every look-up on the fixtures, through the package functions, with the sources bound to one form.
class Lookups : public testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        if (GetParam() == Form::File) {
            ASSERT_TRUE(InitWithDir(dir_.Path()));
            return;
        }
        auto settings = TestDBSettings();
        SKIP_OR_FAIL_WITHOUT_DB(settings);
        auto db = OpenDB(*settings);
        ASSERT_TRUE(db) << db.error().Text();
        ASSERT_TRUE(LoadFixtureSQL(*db)) << "fixture SQL";
        auto init = InitWithDB(*settings);
        ASSERT_TRUE(init) << init.error().Text();
    }
    bool IsDB() const { return GetParam() == Form::DB; }

    testsupport::ReferenceData keep_;
    FixtureDir dir_;
};

TEST_P(Lookups, FindCountry) {
    struct Case {
        std::string text;
        std::int64_t want;  // 0: none
    };
    for (const Case& c : std::vector<Case>{{"DE", 276},
                                           {"de", 276},
                                           {"DEU", 276},
                                           {"GER", 276},
                                           {"Deutschland", 276},
                                           {"germany", 276},
                                           {"276", 276},
                                           {"0276", 0},
                                           {"SUI", 756},
                                           {"österreich", 40},
                                           {"", 0},
                                           {"xyz", 0},
                                           {"xyz", 0}}) {
        const Country* got = FindCountry(c.text);
        EXPECT_EQ(got ? got->IsoNo : 0, c.want) << c.text;
    }
    const Country* at = GetCountry(40);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->Alpha3, "AUT");
    EXPECT_EQ(at->DeciSep, ",");
    EXPECT_EQ(at->Currency, "EUR");
    EXPECT_TRUE(at->IsEU);
    EXPECT_FALSE(GetCountry(756)->IsEU);
    EXPECT_EQ(GetCountry(-1), nullptr);
    EXPECT_EQ(GetCountry(41), nullptr);
    EXPECT_EQ(GetCountry(100000), nullptr);
    EXPECT_EQ(GetCountries().size(), 5u);
    EXPECT_EQ(
        GetCountry(756)->ToJSON(),
        R"({"IsoNo":756,"Alpha2":"CH","Alpha3":"CHE","IOCName":"SUI","UCIName":"SUI","Name":"Schweiz","DeciSep":".",)"
        R"("AreaCode":"+41","Currency":"CHF","CurrencyName":"Franken","CurrencyFracName":"Rappen","IsEU":false})");
}

TEST_P(Lookups, CountryNamesAndSortedList) {
    const Country* at = GetCountry(40);
    EXPECT_EQ(at->GetCountryName("de-AT"), "Österreich");
    EXPECT_EQ(at->GetCountryName("EN"), "Austria");
    EXPECT_EQ(at->GetCountryName("en-GB"), "Austria");
    EXPECT_EQ(at->GetCountryName("it"), "Österreich");
    // The file form lower-cases header names; the database keeps the column name FR, which a language
    // key never reaches.
    EXPECT_EQ(at->GetCountryName("fr"), IsDB() ? "Österreich" : "Autriche");

    Strings names;
    for (const auto& c : GetCountriesSorted("de")) names.push_back(c.Name);
    EXPECT_EQ(names, (Strings{"Deutschland", "Österreich", "Schweiz", "Vereinigte Staaten", "Vereinigtes Königreich"}));
    EXPECT_EQ(GetCountriesSorted("en").front().ToJSON(), R"({"IsoNo":40,"Name":"Austria"})");
}

TEST_P(Lookups, StatesAndCities) {
    EXPECT_EQ(GetStateNameByID(2), "Baden-Württemberg");
    EXPECT_EQ(GetStateNameByID(99), std::nullopt);

    EXPECT_EQ(GetCity("70173", 276).value(), "Stuttgart");
    EXPECT_EQ(GetZIP("stuttgart", 276).value(), "70173");
    EXPECT_EQ(GetCity("", 276).value(), "");
    EXPECT_EQ(GetZIP("", 276).value(), "");
    EXPECT_EQ(GetCity("99999", 276).value(), "");
    EXPECT_EQ(GetCities("", 276).value(), Strings{});
    if (IsDB()) {
        // Imported entries come first and hide the learned ones.
        auto cities = GetCities("80331", 276).value();
        std::sort(cities.begin(), cities.end());
        EXPECT_EQ(cities, (Strings{"München Altstadt", "München Zentrum"}));
    } else {
        EXPECT_EQ(GetCities("80331", 276).value(), (Strings{"München", "Minga", "Muenchen"}));
        EXPECT_EQ(GetCity("80331", 276).value(), "München");  // equal frequency: the earlier line
    }

    EXPECT_EQ(GetStateByZIP("90210-1234", 840).value(), "California");
    EXPECT_EQ(GetStateByZIP("70173", 276).value(), "Baden-Württemberg");
    EXPECT_EQ(GetStateByZIP("10115", 276).value(), std::nullopt);
    EXPECT_EQ(GetStateByZIP("", 276).value(), std::nullopt);
}

TEST_P(Lookups, Names) {
    struct Case {
        std::string name;
        bool single;
        std::string want;
    };
    for (const Case& c : std::vector<Case>{{"Anna", true, "f"},
                                           {"anna", false, "f"},
                                           {"Lukas", false, "m"},
                                           {"Kim", false, "f/m"},
                                           {"Kim", true, "f"},
                                           {"Alex", true, "f"},
                                           {"Alex", false, "f/m"},
                                           {"Lena", false, "f"},
                                           {"Max", false, "m"},
                                           {"Unbekannt", true, ""},
                                           {"Anna-Lena", true, "f"}})
        EXPECT_EQ(GetSex(c.name, c.single).value(), c.want) << c.name << " " << c.single;

    auto anna = GetName("Anna-Lena").value();
    ASSERT_TRUE(anna);
    EXPECT_EQ(anna->CountF, 300);
    EXPECT_EQ(GetNameFrequency("Max").value(), 122);
    EXPECT_EQ(GetNameFrequency("Unbekannt").value(), 0);
    EXPECT_EQ(FrequentNames("an", 0).value(), (Strings{"Anna", "Andrea"}));
    EXPECT_EQ(FrequentNames("AN", 1).value(), (Strings{"Anna"}));
    EXPECT_EQ(FrequentNames("", 10).value(), Strings{});
}

TEST_P(Lookups, Banks) {
    if (IsDB()) {
        EXPECT_EQ(GetBanks("10010010", 276).value(), (Strings{"Zweite Testbank Berlin"}));
        struct Case {
            std::string iban, bic;
        };
        for (const Case& c : std::vector<Case>{{"DE89370400440532013000", "TESTDEKKXXX"},
                                               {"de89370400440532013000", "TESTDEKKXXX"},
                                               {"DE89 3704 0044 0532 0130 00", ""},
                                               {"DE8937040044", ""},
                                               {"AT611904300234573201", ""}})
            EXPECT_EQ(BICFromIBAN(c.iban).value(), c.bic) << c.iban;
    } else {
        // German order ignoring case: ä with a.
        EXPECT_EQ(GetBanks("10010010", 276).value(),
                  (Strings{"ärztliche Testbank", "Berliner Testbank", "Zweite Testbank Berlin"}));
        EXPECT_EQ(BICFromIBAN("DE89370400440532013000").error().Text(), "not supported yet");
        EXPECT_FALSE(GetBanks("10010010", 999));  // no file for that country
    }
    EXPECT_EQ(GetBanks("12000", 40).value(), (Strings{"Wiener Testbank"}));
    EXPECT_EQ(GetBanks("00000000", 276).value(), Strings{});
}

TEST_P(Lookups, Learning) {
    // A known pair gains 2 up to 8 in the files, 1 without cap in the database.
    const std::vector<std::int64_t> want =
        IsDB() ? std::vector<std::int64_t>{5, 6, 7, 8, 9, 10} : std::vector<std::int64_t>{6, 8, 8, 8, 8, 8};
    for (std::int64_t w : want) {
        ASSERT_TRUE(SetZipAndCity("70173", "STUTTGART", 276));
        EXPECT_EQ(GetCities("70173", 276).value(), Strings{"Stuttgart"});
        auto bound = internal::CurrentBound();
        EXPECT_EQ(bound->cities->GetCities("70173", 276).value().front().Frequency, w);
    }
    // A new city of a postcode with a state takes the state.
    ASSERT_TRUE(SetZipAndCity("70173", "Stuttgart-Mitte", 276));
    auto entries = internal::CurrentBound()->cities->GetCities("70173", 276).value();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].StateID, 2);
    EXPECT_EQ(entries[1].Frequency, 2);
    // Nothing to learn from empty texts or a country below 1.
    EXPECT_TRUE(SetZipAndCity("", "X", 276));
    EXPECT_TRUE(SetZipAndCity("1", "", 276));
    EXPECT_TRUE(SetZipAndCity("1", "X", 0));

    ASSERT_TRUE(SetSex("Lena", "m"));
    EXPECT_EQ(GetName("lena").value()->CountM, 1);
    ASSERT_TRUE(SetSex("Neuname", "f"));
    ASSERT_TRUE(SetSex("neuname", "f"));
    EXPECT_EQ(GetName("NEUNAME").value()->CountF, 2);
    ASSERT_TRUE(SetSex("Anna-Lena", "f"));  // counts for Anna
    EXPECT_EQ(GetName("Anna").value()->CountF, 301);
    ASSERT_TRUE(SetSex("R2D2", "m"));  // names with digits are ignored
    EXPECT_FALSE(GetName("R2D2").value());
    ASSERT_TRUE(SetSex("Fremd", "female"));  // stored, no counter raised
    EXPECT_EQ(GetNameFrequency("Fremd").value(), 0);
    EXPECT_TRUE(GetName("Fremd").value());
}

INSTANTIATE_TEST_SUITE_P(BothForms, Lookups, testing::Values(Form::File, Form::DB),
                         [](const auto& info) { return info.param == Form::File ? "File" : "DB"; });

TEST_F(DBForm, PrefixSearchTreatsPatternCharactersAsText) {
    auto settings = TestDBSettings();
    SKIP_OR_FAIL_WITHOUT_DB(settings);
    auto db = OpenDB(*settings);
    ASSERT_TRUE(db);
    ASSERT_TRUE(LoadFixtureSQL(*db));
    auto names = NewNamesDB(*db);
    EXPECT_EQ(names->FrequentNames("a_", 10).value(), Strings{"A_b"});
    EXPECT_EQ(names->FrequentNames("a%", 10).value(), Strings{"A%c"});
    EXPECT_EQ(names->FrequentNames("a!", 10).value(), Strings{});
}

TEST_F(DBForm, IdleConnectionClosedByTheServerIsReplaced) {
    auto settings = TestDBSettings();
    SKIP_OR_FAIL_WITHOUT_DB(settings);
    auto db = OpenDB(*settings);
    ASSERT_TRUE(db);
    auto viaAddress = *settings;
    viaAddress.host += ":" + std::to_string(viaAddress.port);
    viaAddress.port = 0;
    EXPECT_TRUE(OpenDB(viaAddress));  // the server option's "host:port" form
    ASSERT_TRUE(db->Exec("SET SESSION wait_timeout=1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the server drops the idle connection
    auto rows = internal::QueryText(*db, "SELECT ?", {std::string("still here")});
    ASSERT_TRUE(rows) << rows.error().Text();
    EXPECT_EQ(rows->rows.at(0).at(0), "still here");
}

TEST_F(DBForm, WrongPasswordKeepsTheBoundSources) {
    auto settings = TestDBSettings();
    SKIP_OR_FAIL_WITHOUT_DB(settings);
    FixtureDir dir;
    ASSERT_TRUE(InitWithDir(dir.Path()));
    auto wrong = *settings;
    wrong.password += "x";
    auto init = InitWithDB(wrong);
    ASSERT_FALSE(init);
    EXPECT_NE(init.error().Text().find("Access denied"), std::string::npos) << init.error().Text();
    EXPECT_EQ(GetCity("70173", 276).value(), "Stuttgart");  // still the files
}

// The server's count of open connections, asked on a connection of its own.
std::int64_t ServerConnections(const DBSettings& settings) {
    auto db = OpenDB(settings);
    if (!db) return -1;
    auto rows = internal::QueryText(
        *db, "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'THREADS_CONNECTED'",
        {});
    return rows && !rows->rows.empty() && rows->rows[0][0] ? std::stoll(*rows->rows[0][0]) - 1 : -1;
}

TEST_F(DBForm, ReplacedBindingsAndShutdownCloseTheirConnections) {
    auto settings = TestDBSettings();
    SKIP_OR_FAIL_WITHOUT_DB(settings);
    {
        auto db = OpenDB(*settings);
        ASSERT_TRUE(db);
        ASSERT_TRUE(LoadFixtureSQL(*db));
    }
    const std::int64_t before = ServerConnections(*settings);
    ASSERT_GE(before, 0);
    // More bindings than the server would allow connections if each kept its idle one.
    for (int i = 0; i < 60; ++i) {
        auto init = InitWithDB(*settings);
        ASSERT_TRUE(init) << "binding " << i << ": " << init.error().Text();
    }
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ServerConnections(*settings) == before + 1; },
                                       "only the current binding's idle connection to stay open"));
    EXPECT_EQ(GetCity("70173", 276).value(), "Stuttgart");
    ASSERT_TRUE(Shutdown());
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ServerConnections(*settings) == before; },
                                       "the last connection to close at shutdown"));
    EXPECT_FALSE(GetCity("70173", 276));  // nothing bound after shutdown
}

TEST_F(DBForm, StateErrorWinsOverCountryError) {
    auto settings = TestDBSettings();
    SKIP_OR_FAIL_WITHOUT_DB(settings);
    auto db = OpenDB(*settings);
    ASSERT_TRUE(db);
    ASSERT_TRUE(LoadFixtureSQL(*db));
    ASSERT_TRUE(db->Exec("DROP TABLE countries, states"));
    auto init = InitWithDB(*settings);
    ASSERT_FALSE(init);
    EXPECT_TRUE(init.error().Text().starts_with("error loading states from db: ")) << init.error().Text();
}

// ---- Country table details on files of the test's own ----

TEST_F(CountriesFile, QuotesShortValuesAndOrder) {
    FixtureDir dir;
    dir.Write("Countries.csv",
              "isono;isoalpha2;ioccode;name;eu;DE\r\n"
              "\"20\";\"AA\";\"BB\";\"First\";1;\"Erstes\"\n"
              "30;BB;CC;Second;\"1\";Zweites\n"
              "30;BB;CC;Second again;\"1\";Zweites\n"
              "0;ZZ;ZZ;Dropped;\"1\";x\n"
              "999999999999;YY;YY;Dropped too;\"1\";x\n"
              "too;short\n");
    ASSERT_TRUE(LoadCountriesFromFile(dir.Path()));
    EXPECT_FALSE(GetCountry(20)->IsEU);  // an unquoted one-character value is ignored
    EXPECT_TRUE(GetCountry(30)->IsEU);
    EXPECT_EQ(GetCountry(30)->Name, "Second again");
    EXPECT_EQ(GetCountry(20)->GetCountryName("de"), "Erstes");
    EXPECT_EQ(FindCountry("BB")->IsoNo, 20);  // alpha-2 of 30 and IOC code of 20: the lower number
    EXPECT_EQ(FindCountry("zz"), nullptr);
    EXPECT_EQ(FindCountry("yy"), nullptr);
    EXPECT_EQ(GetCountries().size(), 2u);
}

// The table the build writes holds every country of ISO 3166-1, each found by its codes, and the
// IOC code, separator, calling code, currency and EU membership of the maintained sources.
TEST_F(CountriesFile, ShippedTableHoldsEveryISOCountry) {
    ASSERT_TRUE(LoadCountriesFromFile(ZV_COUNTRIES_DIR));
    std::ifstream in("/usr/share/iso-codes/json/iso_3166-1.json");
    const auto iso = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(iso.is_object());
    const auto& all = iso.at("3166-1");
    ASSERT_GE(all.size(), 249u);
    EXPECT_EQ(GetCountries().size(), all.size());
    std::set<std::string> ioc;
    for (const auto& c : all) {
        const std::string alpha2 = c.at("alpha_2");
        const Country* found = FindCountry(alpha2);
        ASSERT_NE(found, nullptr) << alpha2;
        EXPECT_EQ(found->IsoNo, std::stoll(c.at("numeric").get<std::string>())) << alpha2;
        EXPECT_EQ(found->Alpha3, c.at("alpha_3").get<std::string>()) << alpha2;
        EXPECT_FALSE(found->Name.empty()) << alpha2;
        EXPECT_FALSE(found->DeciSep.empty()) << alpha2;
        if (found->IOCName.empty()) continue;
        EXPECT_TRUE(ioc.insert(found->IOCName).second) << "IOC code twice: " << found->IOCName;
        EXPECT_EQ(FindCountry(found->IOCName), found) << found->IOCName;
    }
    EXPECT_GE(ioc.size(), 200u);

    struct Case {
        const char* text;  // how an import names it
        std::int64_t isoNo;
        const char *alpha2, *ioc, *name, *deciSep, *areaCode, *currency, *currencyFrac, *en, *fr;
        bool eu;
    } cases[] = {
        // The five rows of the former hand-kept table keep their values.
        {"AUT", 40, "AT", "AUT", "Österreich", ",", "+43", "EUR", "Cent", "Austria", "Autriche", true},
        {"GER", 276, "DE", "GER", "Deutschland", ",", "+49", "EUR", "Cent", "Germany", "Allemagne", true},
        {"SUI", 756, "CH", "SUI", "Schweiz", ".", "+41", "CHF", "Rappen", "Switzerland", "Suisse", false},
        {"GBR", 826, "GB", "GBR", "Vereinigtes Königreich", ".", "+44", "GBP", "Penny", "United Kingdom", "Royaume-Uni",
         false},
        {"USA", 840, "US", "USA", "Vereinigte Staaten", ".", "+1", "USD", "Cent", "United States", "États-Unis", false},
        // Nations an import lost before.
        {"SWE", 752, "SE", "SWE", "Schweden", ",", "+46", "SEK", "Öre", "Sweden", "Suède", true},
        {"NOR", 578, "NO", "NOR", "Norwegen", ",", "+47", "NOK", "Øre", "Norway", "Norvège", false},
        {"POL", 616, "PL", "POL", "Polen", ",", "+48", "PLN", "Grosz", "Poland", "Pologne", true},
        {"ESP", 724, "ES", "ESP", "Spanien", ",", "+34", "EUR", "Cent", "Spain", "Espagne", true},
        {"fra", 250, "FR", "FRA", "Frankreich", ",", "+33", "EUR", "Cent", "France", "France", true},
        {"CZE", 203, "CZ", "CZE", "Tschechien", ",", "+420", "CZK", "Haléř", "Czechia", "Tchéquie", true},
        {"IRL", 372, "IE", "IRL", "Irland", ".", "+353", "EUR", "Cent", "Ireland", "Irlande", true},
        // IOC codes that are no ISO code, a currency newer than CLDR's, a country without IOC code.
        {"CRO", 191, "HR", "CRO", "Kroatien", ",", "+385", "EUR", "Cent", "Croatia", "Croatie", true},
        {"NED", 528, "NL", "NED", "Niederlande", ",", "+31", "EUR", "Cent", "Netherlands", "Pays-Bas", true},
        {"South Korea", 410, "KR", "KOR", "Südkorea", ".", "+82", "KRW", "", "South Korea", "Corée du Sud", false},
        {"FO", 234, "FO", "", "Färöer-Inseln", ",", "+298", "DKK", "Øre", "Faroe Islands", "îles Féroé", false},
    };
    for (const Case& c : cases) {
        const Country* found = FindCountry(c.text);
        ASSERT_NE(found, nullptr) << c.text;
        EXPECT_EQ(found->IsoNo, c.isoNo) << c.text;
        EXPECT_EQ(found->Alpha2, c.alpha2) << c.text;
        EXPECT_EQ(found->IOCName, c.ioc) << c.text;
        EXPECT_EQ(found->UCIName, c.ioc) << c.text;
        EXPECT_EQ(found->Name, c.name) << c.text;
        EXPECT_EQ(found->DeciSep, c.deciSep) << c.text;
        EXPECT_EQ(found->AreaCode, c.areaCode) << c.text;
        EXPECT_EQ(found->Currency, c.currency) << c.text;
        EXPECT_FALSE(found->CurrencyName.empty()) << c.text;
        EXPECT_EQ(found->CurrencyFracName, c.currencyFrac) << c.text;
        EXPECT_EQ(found->GetCountryName("en"), c.en) << c.text;
        EXPECT_EQ(found->GetCountryName("de-AT"), c.name) << c.text;
        EXPECT_EQ(found->GetCountryName("fr"), c.fr) << c.text;
        EXPECT_EQ(found->IsEU, c.eu) << c.text;
    }
}

TEST_F(CountriesFile, FindCacheIsBoundedAndEmptiedByALoad) {
    ASSERT_TRUE(LoadCountriesFromFile("testdata"));
    EXPECT_EQ(internal::FindCacheSize(), 0u);
    for (std::size_t i = 0; i < kFindCacheLimit + 50; ++i) FindCountry("text " + std::to_string(i));
    EXPECT_LE(internal::FindCacheSize(), kFindCacheLimit);
    EXPECT_EQ(FindCountry("DE")->IsoNo, 276);
    const Country* de = FindCountry("DE");
    ASSERT_TRUE(LoadCountriesFromFile("testdata"));
    EXPECT_EQ(internal::FindCacheSize(), 0u);
    EXPECT_EQ(de->Alpha2, "DE");  // a country found before a reload stays readable
}

TEST_F(InitWithDirTest, MissingCountriesStillBindsTheRest) {
    FixtureDir dir;
    fs::remove(dir.File("Countries.csv"));
    auto init = InitWithDir(dir.Path());
    ASSERT_FALSE(init);
    EXPECT_TRUE(init.error().Text().starts_with("error loading countries from file: ")) << init.error().Text();
    EXPECT_EQ(FindCountry("DE"), nullptr);
    EXPECT_EQ(GetSex("Anna", true).value(), "f");
}

// The shipped files as the install lays them out: the defaults and the country table the build wrote.
class ShippedDir : public testsupport::TempDir {
public:
    ShippedDir() : TempDir("shipped") {
        for (const auto& e : fs::directory_iterator("defaults"))
            if (e.path().extension() == ".csv") fs::copy_file(e.path(), TempDir::Path() / e.path().filename());
        fs::copy_file(fs::path(ZV_COUNTRIES_DIR) / "Countries.csv", TempDir::Path() / "Countries.csv");
    }
    std::string Path() const { return TempDir::Path().string(); }
};

TEST_F(InitWithDirTest, DefaultsAreUsable) {
    ShippedDir shipped;
    ASSERT_TRUE(InitWithDir(shipped.Path()));
    EXPECT_EQ(FindCountry("AT")->IsoNo, 40);
    EXPECT_EQ(GetStateNameByID(1), "Bayern");
    EXPECT_EQ(GetSex("Lukas", true).value(), "m");
    EXPECT_EQ(GetCity("1010", 40).value(), "Wien");
    EXPECT_EQ(GetBanks("12000", 40).value(), Strings{"Wiener Testbank"});
    Bind(nullptr, nullptr, nullptr, nullptr);  // nothing learned may touch the shipped files
}

// ---- Saving what was learned ----

mode_t FileMode(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

bool OnlyCSVFiles(const std::string& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() != ".csv") return false;
    return true;
}

TEST_F(NamesFile, SaveWritesAtomicallyAndSurvivesARestart) {
    FixtureDir dir;
    auto names = NewNamesFile(dir.Path());
    Bind(nullptr, nullptr, names, nullptr);
    ASSERT_TRUE(SetSex("Neuname", "m"));
    ASSERT_TRUE(names->SaveNamesInFile());
    EXPECT_EQ(FileMode(dir.File("Names2.csv")), 0644u);
    EXPECT_TRUE(OnlyCSVFiles(dir.Path()));
    const std::string written = dir.Read("Names2.csv");
    EXPECT_NE(written.find("Neuname;1;0"), std::string::npos);
    EXPECT_EQ(written.find("short;1"), std::string::npos);  // a line with two fields is not a name
    ASSERT_TRUE(names->SaveNamesInFile());                  // nothing changed: nothing written
    EXPECT_EQ(dir.Read("Names2.csv"), written);

    Bind(nullptr, nullptr, NewNamesFile(dir.Path()), nullptr);  // the next run of the program
    EXPECT_EQ(GetName("neuname").value()->CountM, 1);
    EXPECT_EQ(GetName("Anna").value()->CountF, 300);
}

TEST_F(FileForms, TextsThatWouldBreakALineAreNotLearned) {
    FixtureDir dir;
    auto names = NewNamesFile(dir.Path());
    auto cities = NewCitiesFile(dir.Path());
    Bind(nullptr, cities, names, nullptr);
    for (std::string bad : {"Anna;5", "Anna\nMax;9;9", "Anna\r"}) {
        ASSERT_TRUE(SetSex(bad, "f"));
        ASSERT_TRUE(SetZipAndCity("1010", bad, 40));
        ASSERT_TRUE(SetZipAndCity(bad, "Wien", 40));
    }
    ASSERT_TRUE(names->SaveNamesInFile());
    ASSERT_TRUE(cities->SaveCitiesInFile());
    EXPECT_EQ(GetName("Anna").value()->CountF, 300);
    EXPECT_EQ(GetCities("1010", 40).value(), Strings{"Wien"});
}

TEST_F(NamesFile, FailedWriteKeepsTheChangesForTheNextSave) {
    FixtureDir dir;
    auto names = NewNamesFile(dir.Path());
    Bind(nullptr, nullptr, names, nullptr);
    ASSERT_TRUE(SetSex("Neuname", "f"));
    const std::string away = dir.Path() + ".away";
    fs::rename(dir.Path(), away);  // the folder is gone: the write fails
    EXPECT_FALSE(names->SaveNamesInFile());
    fs::rename(away, dir.Path());
    ASSERT_TRUE(names->SaveNamesInFile());  // no further change was needed
    EXPECT_NE(dir.Read("Names2.csv").find("Neuname;0;1"), std::string::npos);
}

TEST_F(NamesFile, UnreadableFileIsNeverReplacedButAMissingOneIsCreated) {
    FixtureDir dir;
    fs::remove(dir.File("Names2.csv"));
    fs::create_directory(dir.File("Names2.csv"));  // exists, cannot be read as a file
    auto names = NewNamesFile(dir.Path());
    EXPECT_FALSE(names->GetName("Anna"));  // the first caller gets the read error
    EXPECT_FALSE(names->GetName("Anna").value());
    ASSERT_TRUE(names->UpdateName({"Neuname", 1, 0}));
    EXPECT_FALSE(names->SaveNamesInFile());
    EXPECT_TRUE(fs::is_directory(dir.File("Names2.csv")));

    FixtureDir fresh;
    fs::remove(fresh.File("Names2.csv"));
    auto created = NewNamesFile(fresh.Path());
    EXPECT_FALSE(created->GetName("Anna"));  // not found, reported once
    ASSERT_TRUE(created->UpdateName({"Neuname", 1, 0}));
    ASSERT_TRUE(created->SaveNamesInFile());
    EXPECT_EQ(fresh.Read("Names2.csv"), "Neuname;1;0");
}

TEST_F(NamesFile, ConcurrentLearningLosesNoCount) {
    FixtureDir dir;
    Bind(nullptr, nullptr, NewNamesFile(dir.Path()), nullptr);
    testsupport::Threads threads;
    for (int t = 0; t < 4; ++t)
        threads.Start([] {
            for (int i = 0; i < 200; ++i) (void)SetSex("Kim", "m");
        });
    threads.Join();
    EXPECT_EQ(GetName("Kim").value()->CountM, 810);
}

TEST_F(CitiesFile, UnsavedCountriesSurviveTheIdleDropAndFailedWrites) {
    FixtureDir dir;
    auto cities = NewCitiesFile(dir.Path());
    Bind(nullptr, cities, nullptr, nullptr);
    for (std::int64_t want : {3, 5, 7, 8, 8}) {  // from 1: +2 up to 8
        ASSERT_TRUE(SetZipAndCity("55555", "Erstes Dorf", 276));
        EXPECT_EQ(cities->GetCities("55555", 276).value().front().Frequency, want);
    }
    ASSERT_TRUE(SetZipAndCity("10115", "Berlin-Mitte", 276));  // postcode without state: frequency 1
    const auto idle = std::chrono::steady_clock::now() + std::chrono::seconds(301);
    cities->ClearCityCache(idle);
    EXPECT_EQ(GetCity("55555", 276).value(), "Erstes Dorf");
    EXPECT_EQ(cities->GetCities("55555", 276).value().front().Frequency, 8);

    const std::string away = dir.Path() + ".away";
    fs::rename(dir.Path(), away);
    EXPECT_FALSE(cities->SaveCitiesInFile());
    cities->ClearCityCache(idle + std::chrono::seconds(301));
    fs::rename(away, dir.Path());
    ASSERT_TRUE(cities->SaveCitiesInFile());
    EXPECT_EQ(FileMode(dir.File("Cities276.csv")), 0644u);
    EXPECT_TRUE(OnlyCSVFiles(dir.Path()));
    const std::string written = dir.Read("Cities276.csv");
    EXPECT_NE(written.find("0;55555;Erstes Dorf;8\r\n"), std::string::npos) << written;
    EXPECT_TRUE(written.ends_with("0;10115;Berlin-Mitte;1")) << written;

    // Saved, so the idle drop may now let it go; the next look-up reads the file again.
    cities->ClearCityCache(std::chrono::steady_clock::now() + std::chrono::seconds(301));
    dir.Write("Cities276.csv", "0;55555;Aus der Datei;1");
    EXPECT_EQ(GetCity("55555", 276).value(), "Aus der Datei");
    EXPECT_FALSE(GetCity("55555", 999));  // no file: an error, nothing cached
    EXPECT_FALSE(SetZipAndCity("55555", "X", 999));
}

// Look-ups, learning and saver runs go on while the folder is bound again and again: every call works
// on one whole binding, and a binding replaced under a running saver lives until that run is done.
TEST_F(Saver, RunsWhileTheBindingIsReplaced) {
    FixtureDir dir;
    ASSERT_TRUE(InitWithDir(dir.Path()));
    std::atomic<int> failed{0};
    testsupport::Threads threads;
    threads.Start([&](std::stop_token st) {
        while (!st.stop_requested()) RunSaver();
    });
    for (int t = 0; t < 2; ++t)
        threads.Start([&](std::stop_token st) {
            while (!st.stop_requested()) {
                if (!SetSex("Neuname", "f") || !SetZipAndCity("1010", "Wien", 40)) ++failed;
                if (GetSex("Anna", true).value_or("") != "f" || GetCity("1010", 40).value_or("") != "Wien") ++failed;
            }
        });
    for (int i = 0; i < 50; ++i) {
        auto init = InitWithDir(dir.Path());
        ASSERT_TRUE(init) << init.error().Text();
    }
    threads.StopAndJoin();
    EXPECT_EQ(failed, 0);
    ASSERT_TRUE(Shutdown());
    EXPECT_NE(dir.Read("Names2.csv").find("Neuname;0;"), std::string::npos);
}

TEST_F(CitiesFile, UpperCaseComparisonKeepsTheFirstSpelling) {
    FixtureDir dir;
    dir.Write("Cities826.csv", "0;ab1 2cd;Testford;1");
    Bind(nullptr, NewCitiesFile(dir.Path()), nullptr, nullptr);
    ASSERT_TRUE(SetZipAndCity("AB1 2CD", "TESTFORD", 826));
    EXPECT_EQ(GetCity("Ab1 2cD", 826).value(), "Testford");
    EXPECT_EQ(GetZIP("testford", 826).value(), "ab1 2cd");
}

TEST_F(ShutdownTest, SavesWhatWasLearnedOnce) {
    FixtureDir dir;
    ASSERT_TRUE(InitWithDir(dir.Path()));
    ASSERT_TRUE(SetSex("Neuname", "m"));
    ASSERT_TRUE(SetZipAndCity("1010", "Wien Innere Stadt", 40));
    ASSERT_TRUE(Shutdown());
    EXPECT_NE(dir.Read("Names2.csv").find("Neuname;1;0"), std::string::npos);
    EXPECT_NE(dir.Read("Cities40.csv").find("9;1010;Wien Innere Stadt;2"), std::string::npos);
}

TEST_F(Saver, OneRunWritesNamesAndCities) {
    FixtureDir dir;
    ASSERT_TRUE(InitWithDir(dir.Path()));
    ASSERT_TRUE(SetSex("Neuname", "f"));
    ASSERT_TRUE(SetZipAndCity("90210", "Testville", 840));
    RunSaver();
    EXPECT_NE(dir.Read("Names2.csv").find("Neuname;0;1"), std::string::npos);
    EXPECT_NE(dir.Read("Cities840.csv").find("40;90210;Testville;2"), std::string::npos);
    ASSERT_TRUE(Shutdown());
}

TEST_F(Unbound, LookupsSayTheSourceIsMissing) {
    Bind(nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(GetCity("1010", 40));
    EXPECT_FALSE(GetSex("Anna", true));
    EXPECT_FALSE(GetBanks("1", 40));
    EXPECT_EQ(GetStateNameByID(1), std::nullopt);
    EXPECT_EQ(GetCity("", 40).value(), "");
}

}  // namespace
}  // namespace lib::information
