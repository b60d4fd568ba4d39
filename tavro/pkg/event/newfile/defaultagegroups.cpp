#include "tavro/pkg/event/newfile/defaultagegroups.h"

#include <algorithm>
#include <string>

#include "lib/qelbase/qelclient/qelclient.h"

namespace tavro::event::newfile {

namespace errors = lib::log::errors;

namespace agegroupdefaults {
namespace {

// A name: a fixed text, or a fixed text before or after the text of a translation key.
struct Text {
    std::string_view before;
    std::string_view key;  // empty: no translated part
    std::string_view after;
};
constexpr Text L(std::string_view text) { return {text, {}, {}}; }
constexpr Text K(std::string_view key, std::string_view after = {}) { return {{}, key, after}; }
constexpr Text B(std::string_view before, std::string_view key) { return {before, key, {}}; }

// One line of a table: the male and the female row over the same ages.
struct Pair {
    std::int64_t lo, hi;
    Text maleName, maleShort, femaleName, femaleShort;
};

constexpr Pair kUS[] = {
    {0, 9, L("Male 9 & Under"), L("M0-9"), L("Female 9 & Under"), L("F0-9")},
    {10, 14, L("Male 10-14"), L("M10-14"), L("Female 10-14"), L("F10-14")},
    {15, 19, L("Male 15-19"), L("M15-19"), L("Female 15-19"), L("F15-19")},
    {20, 24, L("Male 20-24"), L("M20-24"), L("Female 20-24"), L("F20-24")},
    {25, 29, L("Male 25-29"), L("M25-29"), L("Female 25-29"), L("F25-29")},
    {30, 34, L("Male 30-34"), L("M30-34"), L("Female 30-34"), L("F30-34")},
    {35, 39, L("Male 35-39"), L("M35-39"), L("Female 35-39"), L("F35-39")},
    {40, 44, L("Male 40-44"), L("M40-44"), L("Female 40-44"), L("F40-44")},
    {45, 49, L("Male 45-49"), L("M45-49"), L("Female 45-49"), L("F45-49")},
    {50, 54, L("Male 50-54"), L("M50-54"), L("Female 50-54"), L("F50-54")},
    {55, 59, L("Male 55-59"), L("M55-59"), L("Female 55-59"), L("F55-59")},
    {60, 64, L("Male 60-64"), L("M60-64"), L("Female 60-64"), L("F60-64")},
    {65, 69, L("Male 65-69"), L("M65-69"), L("Female 65-69"), L("F65-69")},
    {70, 99, L("Male 70+"), L("M70+"), L("Female 70+"), L("F70+")},
};

constexpr Pair kDLV[] = {
    {0, 7, K("GEN_CHILDRENM", " U8"), L("MKU8"), K("GEN_CHILDRENF", " U8"), L("WKU8")},
    {8, 9, K("GEN_CHILDRENM", " U10"), L("MKU10"), K("GEN_CHILDRENF", " U10"), L("WKU10")},
    {10, 11, K("GEN_CHILDRENM", " U12"), L("MKU12"), K("GEN_CHILDRENF", " U12"), L("WKU12")},
    {12, 13, K("GEN_TEENSM", " U14"), L("MJU14"), K("GEN_TEENSF", " U14"), L("WJU14")},
    {14, 15, K("GEN_TEENSM", " U16"), L("MJU16"), K("GEN_TEENSF", " U16"), L("WJU16")},
    {16, 17, K("GEN_TEENSM", " U18"), L("MJU18"), K("GEN_TEENSF", " U18"), L("WJU18")},
    {18, 19, K("GEN_TEENSM", " U20"), L("MJU20"), K("GEN_TEENSF", " U20"), L("WJU20")},
    {20, 22, K("GEN_JUNIORSM", " U23"), L("MU23"), K("GEN_JUNIORSF", " U23"), L("WU23")},
    {23, 29, K("GEN_MEN"), L("M"), K("GEN_WOMEN"), L("W")},
    {30, 34, K("GEN_MASTER", " M30"), L("M30"), K("GEN_MASTER", " W30"), L("W30")},
    {35, 39, K("GEN_MASTER", " M35"), L("M35"), K("GEN_MASTER", " W35"), L("W35")},
    {40, 44, K("GEN_MASTER", " M40"), L("M40"), K("GEN_MASTER", " W40"), L("W40")},
    {45, 49, K("GEN_MASTER", " M45"), L("M45"), K("GEN_MASTER", " W45"), L("W45")},
    {50, 54, K("GEN_MASTER", " M50"), L("M50"), K("GEN_MASTER", " W50"), L("W50")},
    {55, 59, K("GEN_MASTER", " M55"), L("M55"), K("GEN_MASTER", " W55"), L("W55")},
    {60, 64, K("GEN_MASTER", " M60"), L("M60"), K("GEN_MASTER", " W60"), L("W60")},
    {65, 69, K("GEN_MASTER", " M65"), L("M65"), K("GEN_MASTER", " W65"), L("W65")},
    {70, 74, K("GEN_MASTER", " M70"), L("M70"), K("GEN_MASTER", " W70"), L("W70")},
    {75, 79, K("GEN_MASTER", " M75"), L("M75"), K("GEN_MASTER", " W75"), L("W75")},
    {80, 84, K("GEN_MASTER", " M80"), L("M80"), K("GEN_MASTER", " W80"), L("W80")},
    {85, 89, K("GEN_MASTER", " M85"), L("M85"), K("GEN_MASTER", " W85"), L("W85")},
    {90, 94, K("GEN_MASTER", " M90"), L("M90"), K("GEN_MASTER", " W90"), L("W90")},
    {95, 99, K("GEN_MASTER", " M95"), L("M95"), K("GEN_MASTER", " W95"), L("W95")},
};

constexpr Pair kDTU[] = {
    {0, 7, K("GEN_STUDENTS", " D"), L("M SCH D"), K("GEN_STUDENTSF", " D"), L("W SCH D")},
    {8, 9, K("GEN_STUDENTS", " C"), L("M SCH C"), K("GEN_STUDENTSF", " C"), L("W SCH C")},
    {10, 11, K("GEN_STUDENTS", " B"), L("M SCH B"), K("GEN_STUDENTSF", " B"), L("W SCH B")},
    {12, 13, K("GEN_STUDENTS", " A"), L("M SCH A"), K("GEN_STUDENTSF", " A"), L("W SCH A")},
    {14, 15, K("GEN_TEENSM", " B"), L("MJB"), K("GEN_TEENSF", " B"), L("WJB")},
    {16, 17, K("GEN_TEENSM", " A"), L("MJA"), K("GEN_TEENSF", " A"), L("WJA")},
    {18, 19, K("GEN_JUNIORSM"), K("GEN_JUNIORSM"), K("GEN_JUNIORSF"), K("GEN_JUNIORSF")},
    {20, 24, B("AK 20 ", "GEN_SEX_MALE"), L("M 20"), B("AK 20 ", "GEN_SEX_FEMALE"), L("W 20")},
    {25, 29, B("AK 25 ", "GEN_SEX_MALE"), L("M 25"), B("AK 25 ", "GEN_SEX_FEMALE"), L("W 25")},
    {30, 34, B("AK 30 ", "GEN_SEX_MALE"), L("M 30"), B("AK 30 ", "GEN_SEX_FEMALE"), L("W 30")},
    {35, 39, B("AK 35 ", "GEN_SEX_MALE"), L("M 35"), B("AK 35 ", "GEN_SEX_FEMALE"), L("W 35")},
    {40, 44, B("AK 40 ", "GEN_SEX_MALE"), L("M 40"), B("AK 40 ", "GEN_SEX_FEMALE"), L("W 40")},
    {45, 49, B("AK 45 ", "GEN_SEX_MALE"), L("M 45"), B("AK 45 ", "GEN_SEX_FEMALE"), L("W 45")},
    {50, 54, B("AK 50 ", "GEN_SEX_MALE"), L("M 50"), B("AK 50 ", "GEN_SEX_FEMALE"), L("W 50")},
    {55, 59, B("AK 55 ", "GEN_SEX_MALE"), L("M 55"), B("AK 55 ", "GEN_SEX_FEMALE"), L("W 55")},
    {60, 64, B("AK 60 ", "GEN_SEX_MALE"), L("M 60"), B("AK 60 ", "GEN_SEX_FEMALE"), L("W 60")},
    {65, 69, B("AK 65 ", "GEN_SEX_MALE"), L("M 65"), B("AK 65 ", "GEN_SEX_FEMALE"), L("W 65")},
    {70, 74, B("AK 70 ", "GEN_SEX_MALE"), L("M 70"), B("AK 70 ", "GEN_SEX_FEMALE"), L("W 70")},
    {75, 79, B("AK 75 ", "GEN_SEX_MALE"), L("M 75"), B("AK 75 ", "GEN_SEX_FEMALE"), L("W 75")},
    {80, 84, B("AK 80 ", "GEN_SEX_MALE"), L("M 80"), B("AK 80 ", "GEN_SEX_FEMALE"), L("W 80")},
    {85, 99, B("AK 85 ", "GEN_SEX_MALE"), L("M 85"), B("AK 85 ", "GEN_SEX_FEMALE"), L("W 85")},
};

constexpr Pair kBDR[] = {
    {0, 10, K("GEN_STUDENTS", " U11"), L(""), K("GEN_STUDENTSF", " U11"), L("")},
    {11, 12, K("GEN_STUDENTS", " U13"), L(""), K("GEN_STUDENTSF", " U13"), L("")},
    {13, 14, K("GEN_STUDENTS", " U15"), L(""), K("GEN_STUDENTSF", " U15"), L("")},
    {15, 16, K("GEN_TEENSM", " U17"), L(""), K("GEN_TEENSF", " U17"), L("")},
    {17, 18, K("GEN_JUNIORSM", " U19"), L(""), K("GEN_JUNIORSF", " U19"), L("")},
    {19, 22, K("GEN_MEN", " U23"), L(""), K("GEN_WOMEN", " U23"), L("")},
    {23, 29, B("Elite ", "GEN_SEX_MALE"), L(""), B("Elite ", "GEN_SEX_FEMALE"), L("")},
    {30, 39, K("GEN_SENIORSM", " 1"), L(""), K("GEN_SENIORSF", " 1"), L("")},
    {40, 49, K("GEN_SENIORSM", " 2"), L(""), K("GEN_SENIORSF", " 2"), L("")},
    {50, 59, K("GEN_SENIORSM", " 3"), L(""), K("GEN_SENIORSF", " 3"), L("")},
    {60, 99, K("GEN_SENIORSM", " 4"), L(""), K("GEN_SENIORSF", " 4"), L("")},
};

constexpr Pair kFFA[] = {
    {0, 6, L("Baby Athlé Garçons"), L("BBM"), L("Baby Athlé Filles"), L("BBF")},
    {7, 9, L("École d'Athlétisme Garçons"), L("EAM"), L("École d'Athlétisme Filles"), L("EAF")},
    {10, 11, L("Poussins"), L("POM"), L("Poussines"), L("POF")},
    {12, 13, L("Benjamins"), L("BEM"), L("Benjamines"), L("BEF")},
    {14, 15, L("Minimes Garçons"), L("MIM"), L("Minimes Filles"), L("MIF")},
    {16, 17, L("Cadets"), L("CAM"), L("Cadettes"), L("CAF")},
    {18, 19, L("Juniors Hommes"), L("JUM"), L("Juniors Femmes"), L("JUF")},
    {20, 22, L("Espoirs Hommes"), L("ESM"), L("Espoirs Femmes"), L("ESF")},
    {23, 34, L("Seniors Hommes"), L("SEM"), L("Seniors Femmes"), L("SEF")},
    {35, 39, L("Masters 0 Hommes"), L("M0M"), L("Masters 0 Femmes"), L("M0F")},
    {40, 44, L("Masters 1 Hommes"), L("M1M"), L("Masters 1 Femmes"), L("M1F")},
    {45, 49, L("Masters 2 Hommes"), L("M2M"), L("Masters 2 Femmes"), L("M2F")},
    {50, 54, L("Masters 3 Hommes"), L("M3M"), L("Masters 3 Femmes"), L("M3F")},
    {55, 59, L("Masters 4 Hommes"), L("M4M"), L("Masters 4 Femmes"), L("M4F")},
    {60, 64, L("Masters 5 Hommes"), L("M5M"), L("Masters 5 Femmes"), L("M5F")},
    {65, 69, L("Masters 6 Hommes"), L("M6M"), L("Masters 6 Femmes"), L("M6F")},
    {70, 74, L("Masters 7 Hommes"), L("M7M"), L("Masters 7 Femmes"), L("M7F")},
    {75, 79, L("Masters 8 Hommes"), L("M8M"), L("Masters 8 Femmes"), L("M8F")},
    {80, 84, L("Masters 9 Hommes"), L("M9M"), L("Masters 9 Femmes"), L("M9F")},
    {85, 99, L("Masters 10 Hommes"), L("M10M"), L("Masters 10 Femmes"), L("M10F")},
};

constexpr Pair kFraTri[] = {
    {6, 7, L("Mini-Poussin"), L("MPM"), L("Mini-Poussin"), L("MPF")},
    {8, 9, L("Poussin"), L("POM"), L("Poussin"), L("POF")},
    {10, 11, L("Pupille"), L("PUM"), L("Pupille"), L("PUF")},
    {12, 13, L("Benjamin"), L("BEM"), L("Benjamin"), L("BEF")},
    {14, 15, L("Minime"), L("MIM"), L("Minime"), L("MIF")},
    {16, 17, L("Cadet"), L("CAM"), L("Cadet"), L("CAF")},
    {18, 19, L("Junior"), L("JUM"), L("Junior"), L("JUF")},
    {20, 24, L("Senior 1"), L("S1M"), L("Senior 1"), L("S1F")},
    {25, 29, L("Senior 2"), L("S2M"), L("Senior 2"), L("S2F")},
    {30, 34, L("Senior 3"), L("S3M"), L("Senior 3"), L("S3F")},
    {35, 39, L("Senior 4"), L("S4M"), L("Senior 4"), L("S4F")},
    {40, 44, L("Master 1"), L("M1M"), L("Master 1"), L("M1F")},
    {45, 49, L("Master 2"), L("M2M"), L("Master 2"), L("M2F")},
    {50, 54, L("Master 3"), L("M3M"), L("Master 3"), L("M3F")},
    {55, 59, L("Master 4"), L("M4M"), L("Master 4"), L("M4F")},
    {60, 64, L("Master 5"), L("M5M"), L("Master 5"), L("M5F")},
    {65, 69, L("Master 6"), L("M6M"), L("Master 6"), L("M6F")},
    {70, 74, L("Master 7"), L("M7M"), L("Master 7"), L("M7F")},
    {75, 79, L("Master 8"), L("M8M"), L("Master 8"), L("M8F")},
    {80, 84, L("Master 9"), L("M9M"), L("Master 9"), L("M9F")},
    {85, 89, L("Master 10"), L("M10M"), L("Master 10"), L("M10F")},
    {90, 94, L("Master 11"), L("M11M"), L("Master 11"), L("M11F")},
    {95, 99, L("Master 12"), L("M12M"), L("Master 12"), L("M12F")},
};
struct Table {
    std::string_view key;
    std::span<const Pair> pairs;
    bool season;  // the bounds move up by one in November and December, all but the outer two
};

constexpr Table kTables[] = {
    {"US", kUS, false},   {"DLV", kDLV, false}, {"DTU", kDTU, false},
    {"BDR", kBDR, false}, {"FFA", kFFA, true},  {"FraTri", kFraTri, false},
};

constexpr std::string_view kTableKeys[] = {"US", "DLV", "DTU", "BDR", "FFA", "FraTri"};

constexpr std::string_view kTranslationKeys[] = {
    "GEN_CHILDRENF", "GEN_CHILDRENM", "GEN_JUNIORSF", "GEN_JUNIORSM",   "GEN_MASTER",
    "GEN_MEN",       "GEN_SENIORSF",  "GEN_SENIORSM", "GEN_SEX_FEMALE", "GEN_SEX_MALE",
    "GEN_STUDENTS",  "GEN_STUDENTSF", "GEN_TEENSF",   "GEN_TEENSM",     "GEN_WOMEN",
};

std::string text(const Text& t, const tavro::translator::Translation& tr) {
    const std::string_view translated = t.key.empty() ? std::string_view{} : tr.Lookup(t.key);
    std::string out;
    out.reserve(t.before.size() + translated.size() + t.after.size());
    out.append(t.before).append(translated).append(t.after);
    return out;
}

}  // namespace
}  // namespace agegroupdefaults

namespace agd = agegroupdefaults;

std::vector<eventmodel::AgeGroup> DefaultAgeGroups(std::string_view key, std::int64_t contest, std::int64_t agSet,
                                                   bool ageMode, eventmodel::date::Date refDate,
                                                   const tavro::translator::Translation& translation) {
    std::vector<eventmodel::AgeGroup> out;
    const auto table = std::ranges::find(agd::kTables, key, &agd::Table::key);
    if (table == std::end(agd::kTables)) return out;

    // Read from the day number, so an unset date counts as 1970.
    const auto day = refDate.YearMonthDay();
    const std::int64_t shift = table->season && day.month >= 11 ? 1 : 0;
    const std::size_t last = table->pairs.size() - 1;
    out.reserve(2 * table->pairs.size());
    std::int64_t order = 0;
    for (std::size_t i = 0; i < table->pairs.size(); ++i) {
        const agd::Pair& p = table->pairs[i];
        const std::int64_t lo = p.lo + (i == 0 ? 0 : shift);
        const std::int64_t hi = p.hi + (i == last ? 0 : shift);
        for (const bool male : {true, false}) {
            eventmodel::AgeGroup& g = out.emplace_back();
            g.Name = agd::text(male ? p.maleName : p.femaleName, translation);
            g.NameShort = agd::text(male ? p.maleShort : p.femaleShort, translation);
            g.Sex = male ? "m" : "f";
            g.OrderPos = ++order;
            g.Contest = contest;
            g.AGSet = agSet;
            if (ageMode) {
                g.AgeFrom = lo;
                g.AgeTo = hi;
            } else {
                g.DateStart = eventmodel::date::New(day.year - hi, 1, 1);
                g.DateEnd = eventmodel::date::New(day.year - lo, 12, 31);
            }
        }
    }
    return out;
}

std::string_view AgeGroupTableFor(std::int64_t country, std::int64_t eventTemplate) {
    switch (country) {
        case 40:   // Austria
        case 276:  // Germany
        case 756:  // Switzerland
            return eventTemplate == 3 ? "DTU" : "DLV";
        case 250:  // France
            return eventTemplate == 3 ? "FraTri" : "FFA";
        default:
            return "US";
    }
}

errors::Error defaultAgeGroups(lib::qelbase::qelclient::QELClient& qel, std::int64_t country,
                               std::int64_t eventTemplate, bool ageMode, eventmodel::date::Date eventDate,
                               const tavro::translator::Translation& translation) {
    const auto groups =
        DefaultAgeGroups(AgeGroupTableFor(country, eventTemplate), 0, 1, ageMode, eventDate, translation);
    if (auto ids = qel.AgeGroups().Save(groups); !ids) {
        return errors::WithMsg(ids.error(), "saving the default age groups failed");
    }
    return {};
}

std::span<const std::string_view> AgeGroupTableKeys() { return agd::kTableKeys; }
std::span<const std::string_view> AgeGroupTranslationKeys() { return agd::kTranslationKeys; }

}  // namespace tavro::event::newfile
