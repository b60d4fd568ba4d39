#include "tavro/pkg/event/newfile/defaultsettings.h"

#include <array>
#include <string>

#include "eventmodel/decimal/decimal.h"
#include "eventmodel/variant/variant.h"
#include "lib/information/information.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "tavro/pkg/event/newfile/defaultagegroups.h"
#include "tavro/pkg/event/newfile/timezones.h"

namespace tavro::event::newfile {

namespace errors = lib::log::errors;
namespace date = eventmodel::date;
namespace decimal = eventmodel::decimal;
namespace variant = eventmodel::variant;
using tavro::translator::Translation;

namespace {

constexpr std::array<std::string_view, 21> kKeys = {
    "YVK_NEW_UFNAME",   "YVK_NEW_UFSEX",   "GEN_SEX_FU",    "GEN_SEX_MU",         "GEN_SEX_AU",
    "YVK_NEW_UFSEX2",   "GEN_SEX_FEMALE2", "GEN_SEX_MALE2", "GEN_SEX_AGENDER2",   "YVK_NEW_RANKSTATUS",
    "YVK_NEW_UFCLUB",   "GEN_YES",         "GEN_NO",        "YVK_NEW_TSHIRT",     "GEN_SPRINTTRI",
    "GEN_OLYMPICTRI",   "GEN_MEN",         "GEN_WOMEN",     "GEN_FIELDS_CONTEST", "GEN_DIGITSEP",
    "YVK_NEW_BASICFEE",
};

// The countries whose events store a date format of their own ("SpecialDateFormat").
struct DateLayout {
    std::int64_t country;
    std::string_view dateFormat;
};
constexpr std::array<DateLayout, 6> kDateFormats = {{
    {36, "dd/mm/yyyy"},
    {124, "dd/mm/yyyy"},
    {376, "dd/mm/yyyy"},
    {554, "dd/mm/yyyy"},
    {826, "dd/mm/yyyy"},
    {840, "mm/dd/yyyy"},
}};

// Texts joined as quoted arguments: "a";"b";"c".
std::string quoted(const Translation& tr, std::initializer_list<std::string_view> keys) {
    std::string out;
    for (const auto key : keys) {
        if (!out.empty()) out += ';';
        out += '"' + tr.GetItem(key) + '"';
    }
    return out;
}

}  // namespace

std::string_view DateFormat(std::int64_t country) {
    for (const DateLayout& d : kDateFormats) {
        if (d.country == country) return d.dateFormat;
    }
    return "dd.mm.yyyy";
}

std::int64_t DefaultContestCount(std::int64_t eventTemplate) { return eventTemplate == 7 ? 3 : 2; }

Settings DefaultSettings(std::int64_t eventTemplate, std::string_view name, date::Date day, std::int64_t country) {
    Settings s;
    s["EventName"] = variant::RString(name);
    s["EventDate"] = variant::RDate(day);  // an empty date becomes 1899-12-30
    s["EventCountry"] = variant::RInt(country);
    for (const char* field : {"PartBank", "PartCity", "PartClub", "PartComment", "PartCommunication", "PartCountry",
                              "PartTitle", "PartNation", "PartStreet", "PartZIP", "PartProposeFirstname",
                              "PartProposeSex", "PartCorrectCase", "PartProposeCountryNation"}) {
        s[field] = variant::RBool(true);
    }
    for (const char* field : {"PartEntryFeeDefault", "PartTransponder", "RegNo"}) s[field] = variant::RBool(false);
    s["TimeDifferenceMode"] = variant::RString("Contest");
    s["SplitsVersion"] = variant::RInt(2);
    if (const auto* c = lib::information::GetCountry(country)) s["EventCurrency"] = variant::RString(c->Currency);
    s["InputAgeGroupsBasedOn"] = variant::RInt((country == 840 || country == 826) && eventTemplate != 3 ? 1 : 2);
    s["EventTimeZone"] = variant::RString(DefaultTimeZone(country));
    for (const DateLayout& d : kDateFormats) {
        if (d.country == country) s["SpecialDateFormat"] = variant::RString(d.dateFormat);
    }
    if (country == 840) s["UnitsOfMeasurement"] = variant::RInt(1);
    if (country == 124 || country == 840) {
        s["PartSmallYBIsAge"] = variant::RInt(1);
        s["PartState"] = variant::RInt(1);
    }
    s["EventType"] = variant::RInt(eventTemplate == 3 ? 5 : eventTemplate == 4 ? 10 : eventTemplate == 6 ? 11 : 0);
    for (const char* rule : {"TimingIgnoreAfterFinishLimit2", "TimingSubstractT0", "TimingIgnorePrestart"}) {
        s[rule] = variant::RInt(1);
    }
    return s;
}

std::vector<eventmodel::UserDefinedField> DefaultUserDefinedFields(const Translation& tr) {
    const std::string yes = tr.GetItem("GEN_YES"), no = tr.GetItem("GEN_NO");
    return {
        {.Name = tr.GetItem("YVK_NEW_UFNAME"),
         .Expression = R"([Lastname] & ", " & trim([Title] & " " & [FirstName]))"},
        {.Name = tr.GetItem("YVK_NEW_UFSEX"),
         .Expression = "translate([Sex];" + quoted(tr, {"GEN_SEX_FU", "GEN_SEX_MU", "GEN_SEX_AU"}) + ")"},
        {.Name = tr.GetItem("YVK_NEW_UFSEX2"),
         .Expression = "translate([Sex];" + quoted(tr, {"GEN_SEX_FEMALE2", "GEN_SEX_MALE2", "GEN_SEX_AGENDER2"}) + ")"},
        {.Name = tr.GetItem("YVK_NEW_RANKSTATUS") + "(x)",
         .Expression = R"(choose([Status]+1;[x];"a.k.";"DSQ";"DNF";"DNS";"n.a."))"},
        {.Name = tr.GetItem("YVK_NEW_UFCLUB"),
         .Expression = R"x(switch([Club]<>"";[Club]; [City]<>"";"(" & [City] & ")"))x"},
        {.Name = yes + no + "(x)", .Expression = "if([x];" + quoted(tr, {"GEN_YES", "GEN_NO"}) + ")"},
    };
}

eventmodel::CustomField TShirtField(const Translation& tr) {
    return {.Name = "TShirt",
            .FieldType = eventmodel::CustomFieldType::kDropDown,
            .Enabled = true,
            .Config = ";S;M;L;XL",
            .Label = tr.GetItem("YVK_NEW_TSHIRT")};
}

std::vector<eventmodel::Contest> DefaultContests(std::int64_t eventTemplate, std::int64_t country, std::int64_t mode,
                                                 std::int64_t laps, const Translation& tr, std::int64_t year) {
    struct Named {
        std::string name;
        std::int64_t metres;
        std::string_view sex;
    };
    std::vector<Named> named;
    if (eventTemplate == 1 && country == 840) {
        named = {{"5K", 5000, "m/f"}, {"Half Marathon", 21097, "m/f"}};
    } else if (eventTemplate == 7) {
        named = {{"Marathon", 42195, "m/f"}, {"Half Marathon", 21097, "m/f"}, {"10K", 10000, "m/f"}};
    } else if (eventTemplate == 3) {
        named = {{tr.GetItem("GEN_SPRINTTRI"), 0, "m/f"}, {tr.GetItem("GEN_OLYMPICTRI"), 0, "m/f"}};
    } else if (eventTemplate == 8) {
        named = {{tr.GetItem("GEN_MEN"), 8000, "m"}, {tr.GetItem("GEN_WOMEN"), 6000, "f"}};
    } else {
        const std::string contest = tr.GetItem("GEN_FIELDS_CONTEST");
        named = {{contest + " 1", 5000, "m/f"}, {contest + " 2", 10000, "m/f"}};
    }
    std::string timeFormat = "H:mm:ss";
    std::int64_t rounding = 1;
    if (eventTemplate == 4) {
        timeFormat += tr.GetItem("GEN_DIGITSEP") + "k";
        rounding = 2;
    } else if (eventTemplate == 6) {
        timeFormat += tr.GetItem("GEN_DIGITSEP") + "kk";
        rounding = 3;
    }
    const bool ownResults = (eventTemplate == 4 && mode == 0) || eventTemplate == 6;

    const decimal::Decimal start = decimal::FromInt(9 * 3600);
    std::vector<eventmodel::Contest> out;
    const std::int64_t count = DefaultContestCount(eventTemplate);
    for (std::int64_t i = 1; i <= count && i <= std::int64_t(named.size()); ++i) {
        const Named& n = named[std::size_t(i - 1)];
        out.push_back({.ID = i,
                       .Name = n.name,
                       .AgeStart = date::New(1900, 1, 1),
                       .AgeEnd = date::New(year, 12, 31),
                       .Sex = std::string(n.sex),
                       .Day = 0,
                       .StartTime = start,
                       .Length = decimal::FromInt(n.metres),
                       .LengthUnit = "m",
                       .TimeFormat = timeFormat,
                       .TimeRounding = rounding,
                       .StartResult = ownResults ? 1 : -1,
                       // The clock starts at the start: with T0 at midnight every passing of the start
                       // mat would fall in the finish window.
                       .TimeDifference = start,
                       .FinishResult = ownResults ? 1 : -1,
                       .Laps = eventTemplate == 6 ? laps : 1,
                       .MinLapTime = decimal::FromInt(120)});
    }
    return out;
}

std::vector<eventmodel::EntryFee> DefaultEntryFees(std::int64_t count, const Translation& tr) {
    std::vector<eventmodel::EntryFee> out;
    for (std::int64_t i = 1; i <= count; ++i) {
        out.push_back({.Name = tr.GetItem("YVK_NEW_BASICFEE"),
                       .Contest = i,
                       .DateStart = date::New(1900, 1, 1),
                       .DateEnd = date::New(2100, 12, 31),
                       .RegStart = date::New(1900, 1, 1),
                       .RegEnd = date::New(2100, 12, 31),
                       .Fee = decimal::FromInt(10)});
    }
    return out;
}

errors::Error defaultSettings(lib::qelbase::qelclient::QELClient& qel, std::int64_t eventTemplate,
                              std::string_view name, date::Date day, std::int64_t country,
                              const Translation& translation) {
    if (auto err = qel.Settings().Save(DefaultSettings(eventTemplate, name, day, country))) return err;
    return qel.UserDefinedFields().Set(DefaultUserDefinedFields(translation));
}

errors::Error defaultAgeGroupsFromSettings(lib::qelbase::qelclient::QELClient& qel, std::int64_t eventTemplate,
                                           std::int64_t country, const Translation& translation) {
    auto values = qel.Settings().Get({"InputAgeGroupsBasedOn", "EventDate"});
    if (!values) return values.error();
    bool ageMode = false;
    date::Date eventDate = date::ZeroDateVB;
    if (auto it = values->find("InputAgeGroupsBasedOn"); it != values->end()) ageMode = variant::ToInt(it->second) > 0;
    if (auto it = values->find("EventDate"); it != values->end()) {
        // A missing setting reads as the empty text, which is no date.
        if (const date::Date d = variant::ToDate(it->second); d.IsDefined()) eventDate = d;
    }
    return defaultAgeGroups(qel, country, eventTemplate, ageMode, eventDate, translation);
}

errors::Error defaultContests(lib::qelbase::qelclient::QELClient& qel, std::int64_t eventTemplate, std::int64_t country,
                              std::int64_t mode, std::int64_t laps, const Translation& translation) {
    const std::int64_t year = date::TodayIn(eventmodel::zone::Location::Local()).Year();
    for (const auto& contest : DefaultContests(eventTemplate, country, mode, laps, translation, year)) {
        if (auto err = qel.Contests().Save(contest, 0)) return err;
    }
    return {};
}

errors::Error defaultEntryFees(lib::qelbase::qelclient::QELClient& qel, std::int64_t count,
                               const Translation& translation) {
    if (auto ids = qel.EntryFees().Save(DefaultEntryFees(count, translation)); !ids) return ids.error();
    return {};
}

std::span<const std::string_view> SettingsTranslationKeys() { return kKeys; }

}  // namespace tavro::event::newfile
