// Header and footer texts: a footer of four placeholders filled for each of 10,000 pages by
// HeaderFooterText::Create, beside a hand-written replacement of the same four texts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/lists/lists.h"

namespace {

using namespace tavro::event;

constexpr std::string_view kFooter = "[EventName] - [ListName] - page [Page] of [Pages]";
constexpr std::string_view kEventName = "City Run";
constexpr std::string_view kListName = "Results";

// The footer of the page, replaced by hand.
std::string BareFooter(int page, int pages) {
    std::string out(kFooter);
    const auto replace = [&](std::string_view from, std::string_view to) {
        if (const auto at = out.find(from); at != std::string::npos) out.replace(at, from.size(), to);
    };
    replace("[EventName]", kEventName);
    replace("[ListName]", kListName);
    replace("[Pages]", std::to_string(pages));
    replace("[Page]", std::to_string(page));
    return out;
}

struct Fixture {
    Fixture() {
        ev.SetSetting("EventName", eventmodel::variant::RString(kEventName));
        auto made = lists::NewHeaderFooterText(ev.Client(), "ev1", &def, {}, "", "", "", nullptr);
        if (!made) {
            std::fprintf(stderr, "%s\n", made.error().Text().c_str());
            std::abort();
        }
        texts.emplace(std::move(*made));
    }
    eventtest::Event ev;
    lists::List def = lists::NewList(kListName);
    std::optional<lists::HeaderFooterText> texts;
};

Fixture& Shared() {
    static Fixture f;
    static const bool checked = [] {
        for (int page : {1, 9999, 10000}) {
            if (f.texts->Create(kFooter, page, 10000, 5) != BareFooter(page, 10000)) {
                std::fprintf(stderr, "footers differ on page %d\n", page);
                std::abort();
            }
        }
        return true;
    }();
    (void)checked;
    return f;
}

void BM_HeaderFooterCreate(benchmark::State& state) {
    auto& f = Shared();
    const int pages = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int page = 1; page <= pages; ++page) benchmark::DoNotOptimize(f.texts->Create(kFooter, page, pages, 5));
    }
    state.SetItemsProcessed(state.iterations() * pages);
}
BENCHMARK(BM_HeaderFooterCreate)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_BareReplaceFour(benchmark::State& state) {
    Shared();
    const int pages = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int page = 1; page <= pages; ++page) benchmark::DoNotOptimize(BareFooter(page, pages));
    }
    state.SetItemsProcessed(state.iterations() * pages);
}
BENCHMARK(BM_BareReplaceFour)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
