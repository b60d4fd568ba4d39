// Data list outputs: 50,000 rows x 10 fields written as CSV, JSON and XML from rows already read,
// beside a hand-written loop appending the same cell texts, quoted, to one buffer; and a 10,000-row
// XLSX workbook.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include <nlohmann/json.hpp>

#include "eventmodel/list/list.h"
#include "tavro/pkg/event/lists/internal/dataformats.h"
#include "tavro/pkg/event/lists/lists.h"

namespace {

using namespace tavro::event;
namespace variant = eventmodel::variant;

constexpr int kFields = 10;

struct Data {
    eventmodel::list::List list;
    lists::internal::Rows rows;
    std::vector<std::vector<std::string>> texts;  // the cells' texts, for the bare loop
};

// A results list: bib, names, club, contest, age group, time, rank, nation and gender.
Data Make(int rows) {
    static const char* last[] = {"Müller", "Schmidt", "Okafor", "Nguyen", "García", "Johansson", "Rossi", "Kowalski"};
    static const char* first[] = {"Anna", "Ben", "Chiara", "Dmitri", "Emeka", "Fatima", "Gustav", "Hana"};
    static const char* club[] = {"LG Nord", "TV Süd 1861", "Run Club Ost", "", "SC West e.V."};
    Data d;
    d.list = lists::NewList("Results");
    d.list.ColumnHeadsShow = eventmodel::list::ShowAt::kNever;
    d.list.Fields.emplace();
    for (const char* e : {"Bib", "Lastname", "Firstname", "Club", "Contest.Name", "AgeGroup1.Name", "Finish.Time",
                          "Finish.Rank", "Nation", "Gender"}) {
        d.list.Fields->push_back({.Expression = e, .Label = e, .Line = 1});
    }
    for (int r = 0; r < rows; ++r) {
        std::vector<variant::Variant> row{
            variant::RInt(r + 1),
            variant::RString(last[r % 8]),
            variant::RString(first[(r / 8) % 8]),
            variant::RString(club[r % 5]),
            variant::RString(r % 3 == 0 ? "10 km" : "Half Marathon"),
            variant::RString(r % 2 == 0 ? "M40" : "W35"),
            variant::RString(std::to_string(r % 3) + ":" + std::to_string(10 + r % 50) + ":" +
                             std::to_string(10 + r % 49)),
            variant::RInt(r / 3 + 1),
            variant::RString(r % 4 == 0 ? "GER" : "NED"),
            variant::RString(r % 2 == 0 ? "m" : "f"),
        };
        std::vector<std::string> texts;
        for (const auto& v : row) texts.push_back(v.toString());
        d.rows.push_back(std::move(row));
        d.texts.push_back(std::move(texts));
    }
    return d;
}

// The same cells appended by hand: quoted, joined by ";", lines joined by CR LF.
std::string Bare(const Data& d) {
    std::string out;
    out.reserve(d.texts.size() * kFields * 14);
    for (std::size_t r = 0; r < d.texts.size(); ++r) {
        if (r > 0) out.append("\r\n");
        for (int c = 0; c < kFields; ++c) {
            if (c > 0) out.push_back(';');
            out.push_back('"');
            out.append(d.texts[r][c]);
            out.push_back('"');
        }
    }
    return out;
}

void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

const Data& Shared(int rows) {
    static std::map<int, Data> made;
    auto it = made.find(rows);
    if (it != made.end()) return it->second;
    Data& d = made.emplace(rows, Make(rows)).first->second;
    // Both sides agree before anything is timed.
    if (lists::internal::formatCSV(d.list, d.rows, ";", "02.01.2006", "en") != Bare(d))
        fail("csv differs from the bare loop");
    if (nlohmann::json::parse(lists::internal::formatJSON(d.list, d.rows, "en")).size() != d.rows.size()) {
        fail("json rows differ");
    }
    pugi::xml_document doc;
    const std::string xml = lists::internal::formatXML(d.list, d.rows, "en");
    if (!doc.load_string(xml.c_str())) fail("xml does not parse");
    std::size_t records = 0;
    for ([[maybe_unused]] auto n : doc.child("list").children("record")) ++records;
    if (records != d.rows.size()) fail("xml records differ");
    return d;
}

void BM_BareCellAppend(benchmark::State& state) {
    const Data& d = Shared(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(Bare(d));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareCellAppend)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_DataListCSV(benchmark::State& state) {
    const Data& d = Shared(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(lists::internal::formatCSV(d.list, d.rows, ";", "02.01.2006", "en"));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DataListCSV)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_DataListJSON(benchmark::State& state) {
    const Data& d = Shared(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(lists::internal::formatJSON(d.list, d.rows, "en"));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DataListJSON)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_DataListXML(benchmark::State& state) {
    const Data& d = Shared(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(lists::internal::formatXML(d.list, d.rows, "en"));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DataListXML)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_DataListXLSX(benchmark::State& state) {
    const Data& d = Shared(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto bytes = lists::internal::formatXLSX(d.list, d.rows, 0, "02.01.2006", "dd.mm.yyyy", "en");
        if (!bytes) fail("xlsx failed");
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DataListXLSX)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
