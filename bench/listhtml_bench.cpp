// Page and text list outputs: 50,000 rows x 10 fields written as the HTML page and as text from rows
// already read, beside a hand-written loop appending the same escaped cell texts to one buffer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lib/helpers/html.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/lists/internal/pageoutputs.h"
#include "tavro/pkg/event/lists/lists.h"

namespace {

using namespace tavro::event;
namespace variant = eventmodel::variant;

constexpr int kRows = 50000;

struct Data {
    eventtest::Event ev;
    eventmodel::list::List list = lists::NewList("Results");
    lists::internal::PageRows rows;
    std::vector<std::vector<std::string>> texts;  // the cells' texts, for the bare loop
    lists::FieldIndexes x;
    std::unique_ptr<lists::HeaderFooterText> headers;
};

void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// A results list of ten columns on one line, column heads shown, grouped by nothing.
Data& Shared() {
    static Data* made = [] {
        static const char* last[] = {"Müller", "Schmidt",   "O'Kafor", "Nguyen",
                                     "García", "Johansson", "Rossi",   "Kowalski"};
        static const char* first[] = {"Anna", "Ben", "Chiara", "Dmitri", "Emeka", "Fatima", "Gustav", "Hana"};
        static const char* club[] = {"LG Nord", "TV Süd 1861", "Run & Fun", "", "SC West e.V."};
        auto* d = new Data;
        d->list.ColumnHeadsShow = eventmodel::list::ShowAt::kEveryPage;
        d->list.Fields.emplace();
        std::vector<std::string> requested;
        for (const char* e : {"Bib", "Lastname", "Firstname", "Club", "Contest.Name", "AgeGroup1.Name", "Finish.Time",
                              "Finish.Rank", "Nation", "Gender"}) {
            d->list.Fields->push_back({.Expression = e, .Label = e, .Line = 1});
            requested.emplace_back(e);
        }
        lists::check(d->list);
        for (int r = 0; r < kRows; ++r) {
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
            d->rows.push_back(std::move(row));
            d->texts.push_back(std::move(texts));
        }
        d->x = lists::fieldListIndex(d->list, requested);
        auto h = lists::NewHeaderFooterText(d->ev.Client(), "ev1", &d->list, {}, "", "", "", nullptr);
        if (!h) fail("no header texts");
        d->headers = std::make_unique<lists::HeaderFooterText>(std::move(*h));
        return d;
    }();
    return *made;
}

// The same cells, escaped, appended to one buffer.
std::string Bare(const Data& d) {
    std::string out;
    out.reserve(d.texts.size() * d.texts.front().size() * 12);
    for (const auto& row : d.texts) {
        for (const auto& cell : row) lib::helpers::AppendHTMLEscaped(out, cell);
    }
    return out;
}

void BM_BareEscapedCells(benchmark::State& state) {
    const Data& d = Shared();
    for (auto _ : state) benchmark::DoNotOptimize(Bare(d));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BareEscapedCells)->Unit(benchmark::kMillisecond);

void BM_ListHTML(benchmark::State& state) {
    Data& d = Shared();
    const std::string page = lists::internal::formatHTML(d.list, d.rows, d.x, *d.headers, {}, "en");
    if (page.find("Run &amp; Fun") == std::string::npos || page.find("O&#39;Kafor") == std::string::npos) {
        fail("html lacks the escaped cells");
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(lists::internal::formatHTML(d.list, d.rows, d.x, *d.headers, {}, "en"));
    state.SetItemsProcessed(state.iterations() * kRows);
    state.counters["bytes"] = double(page.size());
}
BENCHMARK(BM_ListHTML)->Unit(benchmark::kMillisecond);

void BM_ListText(benchmark::State& state) {
    Data& d = Shared();
    const std::string& layout = d.headers->DateLayout();
    const std::string text = lists::internal::formatText(d.list, d.rows, d.x, ";", layout, "en");
    if (text.find("\r\n50000;") == std::string::npos) fail("text lacks the last row");
    for (auto _ : state) benchmark::DoNotOptimize(lists::internal::formatText(d.list, d.rows, d.x, ";", layout, "en"));
    state.SetItemsProcessed(state.iterations() * kRows);
    state.counters["bytes"] = double(text.size());
}
BENCHMARK(BM_ListText)->Unit(benchmark::kMillisecond);

}  // namespace
