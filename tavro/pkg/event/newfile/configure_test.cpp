#include "tavro/pkg/event/newfile/newfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "eventmodel/zone/zone.h"
#include "lib/helpers/text.h"
#include "lib/information/information.h"
#include "tavro/pkg/event/certificates/certificates.h"
#include "tavro/pkg/event/certificatesets/certificatesets.h"
#include "tavro/pkg/event/emailtemplates/emailtemplates.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/invoices/invoices.h"
#include "tavro/pkg/event/lists/lists.h"
#include "tavro/pkg/event/newfile/defaultagegroups.h"
#include "tavro/pkg/event/newfile/defaultcertificates.h"
#include "tavro/pkg/event/newfile/defaultlists.h"
#include "tavro/pkg/event/newfile/defaultsettings.h"
#include "tavro/pkg/event/newfile/defaulttiming.h"
#include "tavro/pkg/event/newfile/timezones.h"
#include "tavro/pkg/event/pictures/pictures.h"
#include "tavro/pkg/event/registrations/registrations.h"
#include "tavro/pkg/event/websites/defaulttabs.h"
#include "tavro/pkg/event/websites/websites.h"

namespace tavro::event::newfile {
namespace {

namespace date = eventmodel::date;
namespace variant = eventmodel::variant;
namespace website = eventmodel::website;
using nlohmann::json;
using TranslationPtr = std::shared_ptr<const tavro::translator::Translation>;

// Every key a new event looks up, its text naming it: "~KEY".
TranslationPtr everyKey(std::string_view lang, std::vector<std::string_view> leaveOut = {}) {
    std::map<std::string, std::string> items;
    for (const auto keys : {TimingTranslationKeys(), CertificateTranslationKeys(), TranslationKeys(),
                            AgeGroupTranslationKeys(), SettingsTranslationKeys(), Command::WebsiteTranslationKeys()}) {
        for (const auto k : keys) items[std::string(k)] = "~" + std::string(k);
    }
    for (const auto k : leaveOut) items.erase(std::string(k));
    return eventtest::NewTranslation(lang, items);
}

// A new event on a fake event server that keeps its settings and accepts every other save, with the
// features the defaults write through.
struct NewEvent {
    NewEvent() {
        for (const char* path :
             {"userdefinedfields/set", "fields/save", "contests/save", "timingpoints/save", "results/save"}) {
            ev.AnswerData(path, "", {.Code = 0, .Body = ""});
        }
        for (const char* path : {"agegroups/save", "entryfees/save", "splits/save", "ranks/save"}) {
            ev.AnswerData(path, "", {.Code = 1, .Body = "[1,2,3]"});
        }
        ev.AnswerData("teamscores/save", "", {.Code = 1, .Body = "1"});
    }
    Error configure(std::int64_t type, std::int64_t country, const Translation& tr,
                    date::Date day = date::New(2025, 6, 14), std::int64_t mode = 0, std::int64_t laps = 3) {
        return cmd.Configure(type, "City Run", day, country, mode, laps, tr);
    }
    // The writes received, in order, consecutive ones of one kind counted: "contests/save x2". Named
    // objects are told by the prefix of their setting ("List_ x17"), other settings are "settings".
    std::vector<std::string> writes() const {
        std::vector<std::string> kinds;
        for (const auto& r : ev.Log()) {
            const std::string path = lib::helpers::ToLower(r.Path);
            if (path.ends_with("/get") || path.starts_with("settings/get") || path.starts_with("settings/settingnames"))
                continue;
            std::string kind = r.Path;
            if (path == "settings/savesettings") {
                const auto list = json::parse(r.Body);
                const std::string name = list.at(0).value("Name", "");
                if (name.starts_with("CertificateModID_")) continue;  // goes with each layout
                const auto bar = name.find('_');
                kind = bar == std::string::npos ? "settings" : name.substr(0, bar + 1);
            }
            kinds.push_back(kind);
        }
        std::vector<std::string> out;
        for (std::size_t i = 0; i < kinds.size();) {
            std::size_t n = 1;
            while (i + n < kinds.size() && kinds[i + n] == kinds[i]) ++n;
            out.push_back(n == 1 ? kinds[i] : kinds[i] + " x" + std::to_string(n));
            i += n;
        }
        return out;
    }
    std::string setting(std::string_view name) const {
        const auto v = ev.Setting(name);
        return v ? v->toString() : "<none>";
    }
    website::Website site() const {
        auto s = eventmodel::record::FromJSON<website::Website>(setting("Website_default"));
        EXPECT_TRUE(s) << setting("Website_default");
        return s ? *s : website::Website{};
    }

    eventtest::Event ev;
    std::shared_ptr<pictures::Command> pics =
        std::make_shared<pictures::Command>(ev.Client(), pictures::Options{.eventID = "17"});
    std::shared_ptr<certificates::Command> certs = std::make_shared<certificates::Command>(ev.Client(), pics);
    std::shared_ptr<registrations::Command> forms = std::make_shared<registrations::Command>(ev.Client());
    Command cmd{ev.Client(),
                std::make_shared<lists::Command>(ev.Client(), "17"),
                certs,
                std::make_shared<certificatesets::Command>(ev.Client(), pics, certs),
                forms,
                std::make_shared<emailtemplates::Command>(ev.Client(), "17", pics, certs,
                                                          std::make_shared<invoices::Command>(ev.Client(), pics)),
                std::make_shared<websites::Command>(ev.Client(), forms, "17")};
};

class Configure_ : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(lib::information::LoadCountriesFromFile(ZV_COUNTRIES_DIR));
        lang = everyKey("en");
    }
    static void TearDownTestSuite() { lang.reset(); }
    static TranslationPtr lang;
};
TranslationPtr Configure_::lang;

// The writes the builders of the type and country make, in the order Configure sends them.
std::vector<std::string> expectedWrites(std::int64_t type, std::int64_t country, const Translation& tr) {
    const auto count = [](std::string kind, std::size_t n) { return n == 1 ? kind : kind + " x" + std::to_string(n); };
    const std::int64_t contests = DefaultContestCount(type);
    std::vector<std::string> w = {"settings",
                                  "userdefinedfields/set",
                                  "agegroups/save",
                                  "fields/save",
                                  count("contests/save", std::size_t(contests)),
                                  "entryfees/save"};
    const Timing t = DefaultTiming(type, country, 0, 3, tr, contests);
    if (!t.Splits.empty()) w.push_back("splits/save");
    if (!t.TimingPoints.empty()) w.push_back(count("timingpoints/save", t.TimingPoints.size()));
    if (!t.Results.empty()) w.push_back("results/save");
    if (!DefaultRankings(type, tr).empty()) w.push_back("ranks/save");
    if (const auto n = DefaultTeamScores(type, tr).size()) w.push_back(count("teamscores/save", n));
    w.push_back(count("Certificate_", DefaultCertificates(type, country, tr).size()));
    w.push_back(count("CertificateSet_", DefaultCertificateSets(type, tr).size()));
    w.push_back(count("List_", DefaultLists(type, country, 0, 3, tr).size()));
    w.insert(w.end(), {"EmailTemplate_ x2", "Registration_ x2", "Website_ x2"});
    return w;
}

TEST_F(Configure_, WritesEveryStepInOrderForEachTypeAndCountry) {
    for (std::int64_t type : {1, 3, 4, 5, 6, 7, 8, 2}) {
        for (std::int64_t country : {0, 840, 826, 250, 276, 36}) {
            NewEvent e;
            const auto err = e.configure(type, country, *lang);
            ASSERT_FALSE(err) << type << "/" << country << ": " << err.Text();
            EXPECT_EQ(e.writes(), expectedWrites(type, country, *lang)) << type << "/" << country;
        }
    }
}

TEST_F(Configure_, EachStepStopsAtItsFirstRefusal) {
    struct Case {
        std::string path, match;  // the write refused
        std::string last;         // the last kind written
    };
    const Case cases[] = {
        {"settings/savesettings", "EventName", "settings"},
        {"userdefinedfields/set", "", "userdefinedfields/set"},
        {"agegroups/save", "", "agegroups/save"},
        {"fields/save", "", "fields/save"},
        {"contests/save", "\"ID\":2,", "contests/save x2"},
        {"entryfees/save", "", "entryfees/save"},
        {"splits/save", "", "splits/save"},
        {"timingpoints/save", "", "timingpoints/save"},
        {"ranks/save", "", "ranks/save"},
        {"teamscores/save", "", "teamscores/save"},
        {"settings/savesettings", "Certificate_", "Certificate_"},
        {"settings/savesettings", "CertificateSet_", "CertificateSet_"},
        {"settings/savesettings", "List_", "List_"},
        {"settings/savesettings", "EmailTemplate_~REGISTRATION_LABELTYPE_GROUP", "EmailTemplate_ x2"},
        {"settings/savesettings", "Registration_", "Registration_"},
        {"settings/savesettings", "Website_", "Website_"},
    };
    for (const Case& c : cases) {
        NewEvent e;
        e.ev.AnswerData(c.path, c.match, {.Code = -500, .Body = R"({"error":"disk full"})"});
        const auto err = e.configure(1, 276, *lang);
        ASSERT_TRUE(err) << c.path << " " << c.match;
        EXPECT_NE(err.Text().find("disk full"), std::string::npos) << err.Text();
        const auto w = e.writes();
        ASSERT_FALSE(w.empty());
        EXPECT_EQ(w.back(), c.last) << c.path << " " << c.match;
        const auto all = expectedWrites(1, 276, *lang);
        // Everything before the refused kind was written, nothing after it.
        const auto at = std::ranges::find_if(
            all, [&](const std::string& k) { return k.starts_with(c.last.substr(0, c.last.find(' '))); });
        ASSERT_NE(at, all.end()) << c.last;
        EXPECT_EQ(std::vector<std::string>(w.begin(), w.end() - 1), std::vector<std::string>(all.begin(), at))
            << c.path << " " << c.match;
    }
}

// Where a country has several zones and the data name none its own, the new event's creator chooses.
TEST(TimeZones, ChoicesOnlyWhereTheCountryHasNoZoneOfItsOwn) {
    const auto brazil = ZoneChoices(76);
    EXPECT_GT(brazil.size(), 10u);
    EXPECT_EQ(brazil.front(), DefaultTimeZone(76));
    for (const char* zone : {"America/Sao_Paulo", "America/Manaus", "America/Noronha"}) {
        EXPECT_NE(std::find(brazil.begin(), brazil.end(), zone), brazil.end()) << zone;
    }
    // Settled by one zone, by CLDR's primary, by the table of ten; unknown numbers have nothing.
    for (std::int64_t country : {300, 276, 840, 124, 36, 999, 0}) EXPECT_TRUE(ZoneChoices(country).empty()) << country;
    EXPECT_TRUE(TimeZonesOf(276).settled);
    EXPECT_EQ(TimeZonesOf(276).zones.front(), "Europe/Berlin");
    EXPECT_TRUE(TimeZonesOf(999).zones.empty());
    // The computer's zone is proposed where the country has it to offer; elsewhere none is.
    struct Proposal {
        std::int64_t country;
        std::string_view local, want;
    };
    for (const Proposal& p : {Proposal{76, "America/Sao_Paulo", "America/Sao_Paulo"}, Proposal{76, "Europe/Berlin", ""},
                              Proposal{76, "", ""}, Proposal{643, "Asia/Novosibirsk", "Asia/Novosibirsk"},
                              Proposal{643, "America/Sao_Paulo", ""}, Proposal{276, "Europe/Berlin", ""}}) {
        EXPECT_EQ(ProposedZone(p.country, p.local), p.want) << p.country << " " << p.local;
    }
    // Every zone offered is one the zone database loads.
    for (std::int64_t country = 1; country < 1000; ++country) {
        for (const std::string_view zone : TimeZonesOf(country).zones) {
            EXPECT_TRUE(eventmodel::zone::Location::Load(zone)) << country << " " << zone;
        }
    }
}

TEST_F(Configure_, SettingsByCountry) {
    struct Case {
        std::int64_t type, country;
        std::string zone, dateFormat, currency;
        std::int64_t ageBasis;
        bool us, stateAndAge;
    };
    // The shipped table knows every country's currency; 999 and -5 are no country.
    const Case cases[] = {
        {1, 840, "America/Chicago", "mm/dd/yyyy", "USD", 1, true, true},
        {3, 840, "America/Chicago", "mm/dd/yyyy", "USD", 2, true, true},
        {1, 826, "Europe/London", "dd/mm/yyyy", "GBP", 1, false, false},
        {1, 124, "America/Chicago", "dd/mm/yyyy", "CAD", 2, false, true},
        {1, 36, "Australia/Brisbane", "dd/mm/yyyy", "AUD", 2, false, false},
        {1, 616, "Europe/Warsaw", "", "PLN", 2, false, false},
        {1, 807, "Europe/Warsaw", "", "MKD", 2, false, false},
        {1, 372, "Europe/Dublin", "", "EUR", 2, false, false},
        {1, 276, "Europe/Berlin", "", "EUR", 2, false, false},  // CLDR's primary of two
        {1, 300, "Europe/Athens", "", "EUR", 2, false, false},  // each its country's one zone
        {1, 392, "Asia/Tokyo", "", "JPY", 2, false, false},
        {1, 404, "Africa/Nairobi", "", "KES", 2, false, false},
        {1, 804, "Europe/Kyiv", "", "UAH", 2, false, false},     // CLDR's older name of it
        {1, 76, "America/Noronha", "", "BRL", 2, false, false},  // the first offered
        {1, 999, "Europe/Amsterdam", "", "", 2, false, false},
        {1, -5, "Europe/Amsterdam", "", "", 2, false, false},
    };
    for (const Case& c : cases) {
        const auto s = DefaultSettings(c.type, "City Run", date::New(2025, 6, 14), c.country);
        const auto text = [&](const char* name) {
            return s.contains(name) ? s.at(name).toString() : std::string("<none>");
        };
        const std::string at = std::to_string(c.type) + "/" + std::to_string(c.country);
        EXPECT_EQ(text("EventTimeZone"), c.zone) << at;
        EXPECT_EQ(text("SpecialDateFormat"), c.dateFormat.empty() ? "<none>" : c.dateFormat) << at;
        EXPECT_EQ(text("EventCurrency"), c.currency.empty() ? "<none>" : c.currency) << at;
        EXPECT_EQ(variant::ToInt(s.at("InputAgeGroupsBasedOn")), c.ageBasis) << at;
        EXPECT_EQ(text("UnitsOfMeasurement"), c.us ? "1" : "<none>") << at;
        EXPECT_EQ(text("PartState"), c.stateAndAge ? "1" : "<none>") << at;
        EXPECT_EQ(text("PartSmallYBIsAge"), c.stateAndAge ? "1" : "<none>") << at;
        EXPECT_EQ(variant::GetType(s.at("EventCountry")), variant::kTypeInt) << at;
    }
    for (const auto& [type, eventType] :
         std::map<std::int64_t, std::int64_t>{{3, 5}, {4, 10}, {6, 11}, {1, 0}, {0, 0}, {-1, 0}, {9, 0}}) {
        EXPECT_EQ(variant::ToInt(DefaultSettings(type, "", {}, 276).at("EventType")), eventType) << type;
    }
    // What every event gets, and the kinds it is stored with.
    const auto s = DefaultSettings(1, "City Run", {}, 276);
    EXPECT_EQ(s.size(), 29u);
    // A one-day event: a race past midnight sets its last day and "TMStartDate" (docs/timing-the-race.md).
    EXPECT_FALSE(s.contains("EventDate2"));
    EXPECT_FALSE(s.contains("TMStartDate"));
    EXPECT_EQ(variant::GetType(s.at("PartClub")), variant::kTypeBool);
    EXPECT_TRUE(variant::ToBool(s.at("PartProposeCountryNation")));
    EXPECT_FALSE(variant::ToBool(s.at("RegNo")));
    EXPECT_EQ(s.at("TimeDifferenceMode").toString(), "Contest");
    EXPECT_EQ(variant::ToInt(s.at("SplitsVersion")), 2);
    EXPECT_EQ(variant::ToInt(s.at("TimingSubstractT0")), 1);
}

TEST_F(Configure_, EmptyEventDatesAreStoredAsTheOldZeroDate) {
    const struct {
        date::Date day;
        std::string stored;
    } cases[] = {
        {date::Date(), "1899-12-30"},
        {date::New(1, 1, 1), "1899-12-30"},
        {date::New(1899, 12, 30), "1899-12-30"},
        {date::New(2025, 6, 14), "2025-06-14"},
    };
    for (const auto& c : cases) {
        const auto v = DefaultSettings(1, "", c.day, 276).at("EventDate");
        EXPECT_EQ(variant::GetType(v), variant::kTypeDate) << c.stored;
        const date::Date want = c.stored == "1899-12-30" ? date::ZeroDateVB : c.day;
        EXPECT_EQ(variant::ToDate(v).DaysSinceEpoch(), want.DaysSinceEpoch()) << c.stored;
    }
}

TEST_F(Configure_, UserDefinedFieldsExactly) {
    const auto german = eventtest::NewTranslation("de", {{"YVK_NEW_UFNAME", "Name"},
                                                         {"YVK_NEW_UFSEX", "Geschlecht"},
                                                         {"GEN_SEX_FU", "W"},
                                                         {"GEN_SEX_MU", "M"},
                                                         {"GEN_SEX_AU", "D"},
                                                         {"YVK_NEW_UFSEX2", "Geschlecht2"},
                                                         {"GEN_SEX_FEMALE2", "weiblich"},
                                                         {"GEN_SEX_MALE2", "männlich"},
                                                         {"GEN_SEX_AGENDER2", "divers"},
                                                         {"YVK_NEW_RANKSTATUS", "PlatzStatus"},
                                                         {"YVK_NEW_UFCLUB", "VereinOrt"},
                                                         {"GEN_YES", "Ja"},
                                                         {"GEN_NO", "Nein"}});
    std::vector<std::string> got;
    for (const auto& f : DefaultUserDefinedFields(*german))
        got.push_back(f.Name + " = " + f.Expression + f.Note + f.Group);
    EXPECT_EQ(got, (std::vector<std::string>{
                       R"x(Name = [Lastname] & ", " & trim([Title] & " " & [FirstName]))x",
                       R"x(Geschlecht = translate([Sex];"W";"M";"D"))x",
                       R"x(Geschlecht2 = translate([Sex];"weiblich";"männlich";"divers"))x",
                       R"x(PlatzStatus(x) = choose([Status]+1;[x];"a.k.";"DSQ";"DNF";"DNS";"n.a."))x",
                       R"x(VereinOrt = switch([Club]<>"";[Club]; [City]<>"";"(" & [City] & ")"))x",
                       R"x(JaNein(x) = if([x];"Ja";"Nein"))x",
                   }));
    const auto shirt = TShirtField(*german);
    EXPECT_EQ(shirt.Name, "TShirt");
    EXPECT_EQ(shirt.Label, "");
    EXPECT_EQ(shirt.Config, ";S;M;L;XL");
    EXPECT_EQ(shirt.FieldType, eventmodel::CustomFieldType::kDropDown);
    EXPECT_TRUE(shirt.Enabled);
}

TEST_F(Configure_, ContestsAndFees) {
    struct Case {
        std::int64_t type, country, mode, laps;
        std::vector<std::string> names;  // name:metres:sex
        std::string timeFormat;
        std::int64_t rounding, results, laps0;
    };
    const Case cases[] = {
        {1, 840, 0, 0, {"5K:5000:m/f", "Half Marathon:21097:m/f"}, "H:mm:ss", 1, -1, 1},
        {1, 826, 0, 0, {"~GEN_FIELDS_CONTEST 1:5000:m/f", "~GEN_FIELDS_CONTEST 2:10000:m/f"}, "H:mm:ss", 1, -1, 1},
        {7, 276, 0, 0, {"Marathon:42195:m/f", "Half Marathon:21097:m/f", "10K:10000:m/f"}, "H:mm:ss", 1, -1, 1},
        {3, 840, 0, 0, {"~GEN_SPRINTTRI:0:m/f", "~GEN_OLYMPICTRI:0:m/f"}, "H:mm:ss", 1, -1, 1},
        {8, 276, 0, 0, {"~GEN_MEN:8000:m", "~GEN_WOMEN:6000:f"}, "H:mm:ss", 1, -1, 1},
        {4,
         276,
         0,
         0,
         {"~GEN_FIELDS_CONTEST 1:5000:m/f", "~GEN_FIELDS_CONTEST 2:10000:m/f"},
         "H:mm:ss~GEN_DIGITSEPk",
         2,
         1,
         1},
        {4,
         276,
         1,
         0,
         {"~GEN_FIELDS_CONTEST 1:5000:m/f", "~GEN_FIELDS_CONTEST 2:10000:m/f"},
         "H:mm:ss~GEN_DIGITSEPk",
         2,
         -1,
         1},
        {6,
         276,
         0,
         0,
         {"~GEN_FIELDS_CONTEST 1:5000:m/f", "~GEN_FIELDS_CONTEST 2:10000:m/f"},
         "H:mm:ss~GEN_DIGITSEPkk",
         3,
         1,
         0},
        {6,
         276,
         0,
         -4,
         {"~GEN_FIELDS_CONTEST 1:5000:m/f", "~GEN_FIELDS_CONTEST 2:10000:m/f"},
         "H:mm:ss~GEN_DIGITSEPkk",
         3,
         1,
         -4},
        {0, 276, 0, 7, {"~GEN_FIELDS_CONTEST 1:5000:m/f", "~GEN_FIELDS_CONTEST 2:10000:m/f"}, "H:mm:ss", 1, -1, 1},
        {-3, 840, 0, 0, {"~GEN_FIELDS_CONTEST 1:5000:m/f", "~GEN_FIELDS_CONTEST 2:10000:m/f"}, "H:mm:ss", 1, -1, 1},
    };
    for (const Case& c : cases) {
        const auto contests = DefaultContests(c.type, c.country, c.mode, c.laps, *lang, 2031);
        const std::string at = std::to_string(c.type) + "/" + std::to_string(c.country) + "/" + std::to_string(c.mode);
        std::vector<std::string> names;
        for (std::size_t i = 0; i < contests.size(); ++i) {
            const auto& k = contests[i];
            names.push_back(k.Name + ":" + k.Length.ToString() + ":" + k.Sex);
            EXPECT_EQ(k.ID, std::int64_t(i + 1)) << at;
            EXPECT_EQ(k.TimeFormat, c.timeFormat) << at;
            EXPECT_EQ(k.TimeRounding, c.rounding) << at;
            EXPECT_EQ(k.StartResult, c.results) << at;
            EXPECT_EQ(k.FinishResult, c.results) << at;
            EXPECT_EQ(k.Laps, c.laps0) << at;
            EXPECT_EQ(k.AgeStart.String(), "1900-01-01") << at;
            EXPECT_EQ(k.AgeEnd.String(), "2031-12-31") << at;
            EXPECT_EQ(k.StartTime, eventmodel::decimal::FromInt(32400)) << at;
            EXPECT_EQ(k.TimeDifference, k.StartTime) << at;
            EXPECT_EQ(k.MinLapTime, eventmodel::decimal::FromInt(120)) << at;
            EXPECT_EQ(k.LengthUnit, "m") << at;
            EXPECT_EQ(k.Day, 0) << at;
        }
        EXPECT_EQ(names, c.names) << at;
    }
    const auto fees = DefaultEntryFees(3, *lang);
    ASSERT_EQ(fees.size(), 3u);
    EXPECT_EQ(eventmodel::record::ToJSON(fees[2]).substr(0, 120),
              eventmodel::record::ToJSON(eventmodel::EntryFee{.Name = "~YVK_NEW_BASICFEE",
                                                              .Contest = 3,
                                                              .DateStart = date::New(1900, 1, 1),
                                                              .DateEnd = date::New(2100, 12, 31),
                                                              .RegStart = date::New(1900, 1, 1),
                                                              .RegEnd = date::New(2100, 12, 31),
                                                              .Fee = eventmodel::decimal::FromInt(10)})
                  .substr(0, 120));
    EXPECT_EQ(fees[2].Fee, eventmodel::decimal::FromInt(10));

    // Stored: each contest as a new one, the current year's end as the last birth date.
    NewEvent e;
    ASSERT_FALSE(e.configure(7, 276, *lang));
    int n = 0;
    const std::string year = std::to_string(date::TodayIn(eventmodel::zone::Location::Local()).Year());
    for (const auto& r : e.ev.Log()) {
        if (r.Path != "contests/save") continue;
        ++n;
        EXPECT_EQ(r.Query.at("OldID"), "0");
        EXPECT_NE(r.Body.find("\"AgeEnd\":\"" + year + "-12-31\""), std::string::npos) << r.Body;
    }
    EXPECT_EQ(n, 3);
    for (const auto& r : e.ev.Log()) {
        if (r.Path == "entryfees/save") {
            EXPECT_EQ(json::parse(r.Body).size(), 3u);
        }
    }
}

// The tab of the URL name, or a failure.
const website::Tab& tab(const website::Website& s, std::string_view url) {
    for (const auto& t : *s.Tabs) {
        if (t && t->URLName == url) return *t;
    }
    static const website::Tab none;
    ADD_FAILURE() << "no tab " << url;
    return none;
}

std::string listsOf(const website::Tab& t) {
    auto cfg = websites::getTabListsConfig(t);
    EXPECT_TRUE(cfg);
    std::string out;
    if (!cfg || !cfg->Lists) return out;
    for (const auto& l : *cfg->Lists) {
        out += l.Name + ";" + l.Format + ";" + l.Live.text + ";" + l.Sortable.text + ";" + l.Leader.text + ";" +
               l.Details + "\n";
    }
    return out;
}

TEST_F(Configure_, WebsiteTabsByTemplate) {
    struct Case {
        std::int64_t type;
        std::string participants, live, results;
        std::size_t tabs;
    };
    const std::string online = "~YVK_LIST_CATONLINE|";
    const Case cases[] = {
        {1, online + "~YVK_LIST_NAME_PARTICIPANTS2;VP;false;true;10;\n", "",
         online + "~YVK_LIST_NAME_RESULTLISTFINAL;VP;false;false;5;\n", 7},
        {5, online + "~YVK_LIST_NAME_TEAMLIST;VP;false;false;0;\n", "",
         online + "~YVK_LIST_NAME_TEAMEVENT2;V;true;false;0;details2\n" + online +
             "~YVK_LIST_NAME_TEAMEVENT;V;true;false;0;\n",
         8},
        {6, online + "~YVK_LIST_NAME_PARTICIPANTS2;VP;false;true;10;\n",
         online + "~YVK_LIST_NAME_RESULTSLIVE;V;true;false;5;\n",
         online + "~YVK_LIST_NAME_RESULTLISTFINAL;VP;false;false;5;\n", 7},
        {8, online + "~YVK_LIST_NAME_TEAMLIST;VP;false;false;0;\n", "",
         "~YVK_LIST_CATRESULTS|~YVK_LIST_NAME_TEAMRESULTS;VP;true;false;0;\n" + online +
             "~YVK_LIST_NAME_RESULTLISTFINAL;V;false;false;10;\n",
         7},
        {3, online + "~YVK_LIST_NAME_PARTICIPANTS2;VP;false;true;10;\n",
         online + "~YVK_LIST_NAME_RESULTSLIVE;V;true;false;5;\n",
         online + "~YVK_LIST_NAME_RESULTLISTFINAL;VP;false;false;5;\n", 7},
        {2, "", "", "", 7},
        {9, "", "", "", 7},
    };
    for (const Case& c : cases) {
        NewEvent e;
        ASSERT_FALSE(e.configure(c.type, 276, *lang));
        const auto s = e.site();
        const std::string at = std::to_string(c.type);
        ASSERT_TRUE(s.Tabs) << at;
        ASSERT_EQ(s.Tabs->size(), c.tabs) << at;
        std::vector<std::string> types;
        for (const auto& t : *s.Tabs) types.push_back(t->Type + ":" + t->URLName);
        std::vector<std::string> want = {"registration:registration",
                                         "lists:participants",
                                         "lists:live",
                                         "lists:results",
                                         "favorites:" + (*s.Tabs)[4]->URLName,
                                         "contact:" + (*s.Tabs)[5]->URLName,
                                         "participantview:details"};
        if (c.type == 5) want.push_back("participantview:details2");
        EXPECT_EQ(types, want) << at;
        EXPECT_EQ(listsOf(tab(s, "participants")), c.participants) << at;
        EXPECT_EQ(listsOf(tab(s, "live")), c.live) << at;
        EXPECT_EQ(listsOf(tab(s, "results")), c.results) << at;
        for (const char* url : {"participants", "live", "results"}) {
            const bool shown = !listsOf(tab(s, url)).empty();
            EXPECT_EQ(tab(s, url).Enabled, shown) << at << " " << url;
            EXPECT_EQ(tab(s, url).ShowInMenu2, shown ? "always" : "never") << at << " " << url;
        }
        EXPECT_EQ(s.Organizer.Name, "~YVK_NEW_ORGANIZERNAME");
        EXPECT_EQ(s.Organizer.Mail, "~YVK_NEW_ORGANIZERMAIL");
        EXPECT_EQ(s.Organizer.Web, "~YVK_NEW_ORGANIZERWEB");
        EXPECT_FALSE(s.Publish);

        // The participant page: legs and splits for triathlon and marathon, the lap list for lap races.
        auto view = websites::getTabParticipantviewConfig(tab(s, "details"));
        ASSERT_TRUE(view) << at;
        const std::string viewJSON = eventmodel::record::ToJSON(*view);
        EXPECT_EQ(viewJSON.find("~YVK_LIST_NAME_LAPDETAILS") != std::string::npos, c.type == 6) << at;
        const std::string expectedView = eventmodel::record::ToJSON(*websites::getTabParticipantviewConfig(
            websites::NewParticipantviewTab("Details", "details", c.type, c.type == 3 || c.type == 7,
                                            c.type == 6 ? online + "~YVK_LIST_NAME_LAPDETAILS" : "", lang.get())));
        // Element IDs are drawn afresh per build: compare without them.
        const auto withoutIDs = [](std::string j) {
            for (std::size_t p = j.find("\"ID\":\""); p != std::string::npos; p = j.find("\"ID\":\"", p + 1))
                j.erase(p + 6, 6);
            return j;
        };
        EXPECT_EQ(withoutIDs(viewJSON), withoutIDs(expectedView)) << at;
    }
}

TEST_F(Configure_, WebsiteWindowsForADateAndWithoutOne) {
    const struct {
        date::Date day;
        std::string begins, liveEnds;
    } cases[] = {
        {date::New(2025, 6, 14), "2025-06-14", "2025-06-14 23:26:39"},
        {date::Date(), "", "0001-01-01 23:26:39"},
    };
    for (const auto& c : cases) {
        NewEvent e;
        ASSERT_FALSE(e.configure(6, 276, *lang, c.day));
        const auto s = e.site();
        const auto window = [&](std::string_view url) {
            const auto& t = tab(s, url);
            EXPECT_FALSE(t.ActiveFrom.HasZone());
            EXPECT_FALSE(t.ActiveUntil.HasZone());
            return t.ActiveFrom.ToString() + " - " + t.ActiveUntil.ToString();
        };
        EXPECT_EQ(window("registration"), "2001-01-01 - 2100-12-31 23:59:59");
        EXPECT_EQ(window("participants"), "2001-01-01 - " + c.begins);
        EXPECT_EQ(window("live"), c.begins + " - " + c.liveEnds);
        EXPECT_EQ(window("results"), c.begins + " - 2100-12-31 23:59:59");
    }
}

TEST_F(Configure_, FormsSendTheirConfirmation) {
    NewEvent e;
    ASSERT_FALSE(e.configure(1, 276, *lang));
    const auto s = e.site();
    const auto& reg = tab(s, "registration");
    EXPECT_FALSE(reg.Enabled);
    auto cfg = websites::getTabRegistrationConfig(reg);
    ASSERT_TRUE(cfg);
    ASSERT_TRUE(cfg->RegistrationForms);
    ASSERT_EQ(cfg->RegistrationForms->size(), 2u);
    EXPECT_EQ((*cfg->RegistrationForms)[0].Form, "~REGISTRATION_LABELTYPE_SINGLE");
    EXPECT_TRUE((*cfg->RegistrationForms)[0].ShowContests);
    EXPECT_EQ((*cfg->RegistrationForms)[1].Form, "~REGISTRATION_LABELTYPE_GROUP");
    EXPECT_FALSE((*cfg->RegistrationForms)[1].ShowContests);

    emailtemplates::Command mails(e.ev.Client(), "17", e.pics, e.certs,
                                  std::make_shared<invoices::Command>(e.ev.Client(), e.pics));
    const struct {
        std::string name, type, header, text, footer;
    } cases[] = {
        {"~REGISTRATION_LABELTYPE_SINGLE", "0", "", "~YS_11_DEFAULTCONFIRMTEXT", ""},
        {"~REGISTRATION_LABELTYPE_GROUP", "4", "~YS_11_DEFAULTCONFIRMHEAD", "~YS_11_DEFAULTCONFIRMTEXT2",
         "~YS_11_DEFAULTCONFIRMFOOT"},
    };
    for (const auto& c : cases) {
        auto t = mails.Get(c.name);
        ASSERT_TRUE(t) << c.name;
        EXPECT_EQ(std::to_string(std::int64_t(t->Type)), c.type);
        EXPECT_EQ(t->Subject, "~YS_11_DEFAULTCONFIRMSUBJECT");
        EXPECT_EQ(t->Header, c.header);
        EXPECT_EQ(t->Text, c.text);
        EXPECT_EQ(t->Footer, c.footer);
        EXPECT_EQ(t->Sender, kNoReplySender);
        EXPECT_EQ(t->SenderName, kNoReplySender);
        EXPECT_FALSE(t->HTML);
        EXPECT_EQ(t->ReplyTo + t->CC + t->BCC + t->ReceiverField + t->DefaultFilter, "");

        auto form = e.forms->Get(c.name, false);
        ASSERT_TRUE(form) << c.name;
        ASSERT_TRUE(form->AfterSave);
        ASSERT_EQ(form->AfterSave->size(), 1u) << c.name;
        EXPECT_EQ((*form->AfterSave)[0].Type, "SendTemplate");
        EXPECT_EQ((*form->AfterSave)[0].Value, c.name);
        EXPECT_EQ((*form->AfterSave)[0].Destination + (*form->AfterSave)[0].Filter, "");
        EXPECT_EQ(form->Type == eventmodel::registration::kTypeGroup, c.type == "4") << c.name;
    }
}

TEST_F(Configure_, AnExistingWebsiteEndsItAfterTheForms) {
    NewEvent e;
    e.ev.SetSetting("Website_DEFAULT", variant::RString(R"({"Label":"DEFAULT"})"));
    const auto err = e.configure(1, 276, *lang);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "website already existing");
    EXPECT_EQ(lib::log::errors::No(err), 400);
    const auto w = e.writes();
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w.back(), "Registration_ x2");
    EXPECT_EQ(e.setting("Website_DEFAULT"), R"({"Label":"DEFAULT"})");
}

TEST_F(Configure_, MissingTextsStillStoreUnderTheEmptyNames) {
    NewEvent e;
    const auto bare =
        everyKey("en", {"REGISTRATION_LABELTYPE_SINGLE", "REGISTRATION_LABELTYPE_GROUP", "YVK_NEW_TSHIRT"});
    ASSERT_FALSE(e.configure(1, 276, *bare));
    EXPECT_NE(e.setting("EmailTemplate_"), "<none>");
    EXPECT_NE(e.setting("Registration_"), "<none>");
    for (const auto& r : e.ev.Log()) {
        if (r.Path == "fields/save") {
            EXPECT_NE(r.Body.find(R"("Label":"")"), std::string::npos) << r.Body;
        }
    }
}

}  // namespace
}  // namespace tavro::event::newfile
