// Building the default list library of a new event for every event type and country (types 1, 3, 4, 5,
// 6, 7, 8 and 9, countries 276, 840 and 250; nothing saved), beside reading the JSON of the same lists
// with the record codec.
#include <cstdio>
#include <cstdlib>
#include <map>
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
        for (const auto k : newfile::TranslationKeys()) items[std::string(k)] = "~" + std::string(k);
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
