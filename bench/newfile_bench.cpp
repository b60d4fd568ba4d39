// Building the default list library of a new event for every event type and country (types 1, 3, 4, 5,
// 6, 7, 8 and 9, countries 276, 840 and 250; nothing saved), beside reading the JSON of the same lists
// with the record codec.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "eventmodel/record/record.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/newfile/defaultlists.h"

namespace {

namespace record = eventmodel::record;
namespace newfile = tavro::event::newfile;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "newfile_bench: %s\n", what);
        std::abort();
    }
}

struct Case {
    std::int64_t type, country;
};
const std::vector<Case>& cases() {
    static const std::vector<Case> all = [] {
        std::vector<Case> out;
        for (std::int64_t type : {1, 3, 4, 5, 6, 7, 8, 9}) {
            for (std::int64_t country : {276, 840, 250}) out.push_back({type, country});
        }
        return out;
    }();
    return all;
}

// A translation whose texts name their keys, as the library's tests use.
std::shared_ptr<const tavro::translator::Translation> translation() {
    static const auto lang = [] {
        std::map<std::string, std::string> items;
        std::istringstream keys(
            "GEN_DIGITSEP GEN_FIELDS_AGE GEN_FIELDS_ENTRYFEE GEN_FIELDS_PACE GEN_LABELS_AGEGROUP GEN_LABELS_CONTEST GEN_LABELS_SEX "
            "YVK_LIST_AVG YVK_LIST_CATCHECK YVK_LIST_CATONLINE YVK_LIST_CATPARTICIPANTS YVK_LIST_CATPRESENTERANNOUNCER "
            "YVK_LIST_CATRESULTS YVK_LIST_DEFAULTFOOTER YVK_LIST_ETAPS YVK_LIST_FIELD_AGEGROUPNAME1 YVK_LIST_FIELD_BIB "
            "YVK_LIST_FIELD_BIBSHORT YVK_LIST_FIELD_CITY YVK_LIST_FIELD_CLUB YVK_LIST_FIELD_CONTESTNAME YVK_LIST_FIELD_LFNAME "
            "YVK_LIST_FIELD_RANK1 YVK_LIST_FIELD_RANK1SHORT YVK_LIST_FIELD_SEX YVK_LIST_FIELD_STREET YVK_LIST_FIELD_TIMETEXT1 "
            "YVK_LIST_FIELD_YEAR YVK_LIST_FIELD_ZIP YVK_LIST_GROSS YVK_LIST_LAPS YVK_LIST_MAX YVK_LIST_MIN "
            "YVK_LIST_NAME_ADDRESSLIST YVK_LIST_NAME_CHECKMINLAP YVK_LIST_NAME_CLUBREGISTRATION YVK_LIST_NAME_LAPDETAILS "
            "YVK_LIST_NAME_LAPRESULTLIST YVK_LIST_NAME_PARTICIPANTS YVK_LIST_NAME_PARTICIPANTS2 YVK_LIST_NAME_PRESENTER "
            "YVK_LIST_NAME_RANDOMLIST YVK_LIST_NAME_RESULTLIST YVK_LIST_NAME_RESULTLISTAG YVK_LIST_NAME_RESULTLISTAGWINNER "
            "YVK_LIST_NAME_RESULTLISTFINAL YVK_LIST_NAME_RESULTLISTMF YVK_LIST_NAME_RESULTS YVK_LIST_NAME_RESULTSLIVE "
            "YVK_LIST_NAME_TEAMEVENT YVK_LIST_NAME_TEAMEVENT2 YVK_LIST_NAME_TEAMLIST YVK_LIST_NAME_TEAMRESULTS "
            "YVK_LIST_NAME_TEAMRESULTS2 YVK_LIST_NAME_TOP5 YVK_LIST_NAME_WINNER YVK_LIST_SUM YVK_NEW_AGRANK YVK_NEW_AVG "
            "YVK_NEW_BIKE YVK_NEW_LAP YVK_NEW_LAPS YVK_NEW_LAST YVK_NEW_LAST2 YVK_NEW_MAX YVK_NEW_MFRANK YVK_NEW_MIN "
            "YVK_NEW_NUMBER YVK_NEW_RANKSTATUS YVK_NEW_RUN YVK_NEW_SWIM YVK_NEW_TNFINISH YVK_NEW_TNLAP YVK_NEW_TNMEASUREMENT "
            "YVK_NEW_TNNET YVK_NEW_TNPENALTY YVK_NEW_TNPOINTS YVK_NEW_TNSHOOTING YVK_NEW_TNSTART YVK_NEW_TNTOTAL "
            "YVK_NEW_TNTOTAL2 YVK_NEW_TOTALRANK YVK_NEW_TRANSITION1 YVK_NEW_TRANSITION2 YVK_NEW_UFNAME YVK_NEW_UFSEX "
            "YVK_NEW_UFSEX2");
        for (std::string k; keys >> k;) items[k] = "~" + k;
        return tavro::event::eventtest::NewTranslation("en", items);
    }();
    return lang;
}

std::size_t buildAll() {
    std::size_t n = 0;
    for (const Case& c : cases()) n += newfile::DefaultLists(c.type, c.country, 0, 10, *translation()).size();
    return n;
}

std::vector<std::string> goldenJSON() {
    std::vector<std::string> out;
    for (const Case& c : cases()) out.push_back(record::ToJSON(newfile::DefaultLists(c.type, c.country, 0, 10, *translation())));
    return out;
}

std::size_t decodeAll(const std::vector<std::string>& golden) {
    std::size_t n = 0;
    for (const auto& text : golden) {
        auto lists = record::ListFromJSON<eventmodel::list::List>(text);
        check(lists.has_value(), "a golden text does not decode");
        n += lists->size();
    }
    return n;
}

void BM_DefaultListLibrary(benchmark::State& state) {
    {
        const auto golden = goldenJSON();
        for (std::size_t i = 0; i < golden.size(); ++i) {
            const auto back = record::ListFromJSON<eventmodel::list::List>(golden[i]);
            check(back && record::ToJSON(*back) == golden[i], "the two sides give different lists");
        }
        check(buildAll() == decodeAll(golden), "the two sides count different lists");
    }
    for (auto _ : state) benchmark::DoNotOptimize(buildAll());
}
BENCHMARK(BM_DefaultListLibrary)->Unit(benchmark::kMillisecond);

void BM_BareGoldenDecode(benchmark::State& state) {
    const auto golden = goldenJSON();
    check(decodeAll(golden) == buildAll(), "bare count");
    for (auto _ : state) benchmark::DoNotOptimize(decodeAll(golden));
}
BENCHMARK(BM_BareGoldenDecode)->Unit(benchmark::kMillisecond);

}  // namespace
