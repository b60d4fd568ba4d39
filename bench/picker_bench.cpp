#include <benchmark/benchmark.h>

#include <cstdlib>

#include "lib/helpers/text.h"
#include "tavro/pkg/gui/selecteventwnd/selecteventwnd.h"

namespace {

using namespace tavro::gui::selecteventwnd;

std::vector<Event> events10k() {
    std::vector<Event> ev;
    for (int i = 0; i < 10000; ++i) {
        ev.push_back({.ID = "E" + std::to_string(100000 + i),
                      .EventName = "Stadtlauf Nummer " + std::to_string(i),
                      .EventDate = eventmodel::datetime::New(2015 + i % 10, 1 + i % 12, 1 + i % 28, 0, 0, 0)});
    }
    return ev;
}

const std::string kSearch = "LAUF NUMMER 99";

// The picker's filtering of 10k rows on a changed search text.
void BM_PickerFilter10k(benchmark::State& state) {
    auto p = SelectEvent({.lang = "en", .events = events10k()});
    for (auto _ : state) {
        p->SetSearch(kSearch);
        benchmark::DoNotOptimize(p.get());
    }
}

// The same work by hand: every row's text lower-cased and searched.
std::size_t bareLoop(const std::vector<std::string>& rows, std::string_view search) {
    const std::string lower = lib::helpers::ToLower(search);
    std::size_t n = 0;
    for (const auto& r : rows) n += lib::helpers::ToLower(r).find(lower) != std::string::npos;
    return n;
}

void BM_BarePickerLoop(benchmark::State& state) {
    std::vector<std::string> rows;
    for (const auto& e : events10k()) rows.push_back(RowText(e, "en"));
    for (auto _ : state) benchmark::DoNotOptimize(bareLoop(rows, kSearch));
}

// Both sides keep the same rows.
[[maybe_unused]] const bool kSame = [] {
    auto ev = events10k();
    auto p = SelectEvent({.lang = "en", .events = ev});
    p->SetSearch(kSearch);
    std::vector<std::string> rows;
    for (const auto& e : ev) rows.push_back(RowText(e, "en"));
    if (p->Shown().size() != bareLoop(rows, kSearch) || p->Shown().empty()) std::abort();
    return true;
}();

BENCHMARK(BM_PickerFilter10k);
BENCHMARK(BM_BarePickerLoop);

}  // namespace
