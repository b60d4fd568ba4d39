// A document of many pages of 60 text lines built through the page builder (text elements on one
// worker task, then on four), beside the same lines drawn straight through the drawing layer: the
// builder's own cost per line is the elements, their settings checks and the page tasks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench/support/allocs.h"
#include "bench/support/plainfont.h"
#include "pdfcraft/pdfcraft.h"

namespace {

using namespace pdfcraft;

constexpr int kLines = 60;
constexpr double kWidth = 595.28, kHeight = 841.89;

std::string LineText(int page, int line) { return "Runner " + std::to_string(page * 100 + line) + " 00:41:07.3"; }
double LineTop(int line) { return 40 + 12.5 * line; }

const types::Date kCreated = types::Date::At(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}, 0);

std::string BuilderBytes(int pages, int workers) {
    Builder b = New();
    b.WorkerRoutines = workers;
    b.Info.CreationDate = kCreated;
    auto* font = new bench::support::PlainFont;
    b.File().fonts.emplace_back(font);
    b.File().creator.AddObject(types::Dictionary{});  // the font object
    for (int p = 0; p < pages; ++p) {
        b.NewPage({Length{kWidth, kPoint}, Length{kHeight, kPoint}});
        for (int i = 0; i < kLines; ++i) {
            auto t = std::make_shared<TextElement>();
            t->Text = LineText(p, i);
            t->Font = font;
            t->FontSize = 10;
            t->Left = {56.5, kPoint};
            t->Top = {LineTop(i), kPoint};
            b.AddElement(std::move(t));
        }
    }
    Result<std::string> out = b.Build();
    return out ? std::move(*out) : std::string();
}

// What the text elements write, called on the drawing layer directly.
std::string BareBytes(int pages) {
    auto doc = pdf::NewFile();
    doc->Info.CreationDate = kCreated;
    auto* font = new bench::support::PlainFont;
    doc->fonts.emplace_back(font);
    doc->creator.AddObject(types::Dictionary{});
    for (int p = 0; p < pages; ++p) {
        pdf::Page& page = doc->NewPage(kWidth, kHeight);
        page.GraphicsState_w(0);
        page.Color_rg(0, 0, 0);
        page.TextState_Tf(*font, 10);
        for (int i = 0; i < kLines; ++i) {
            page.GraphicsState_q();
            page.GraphicsState_cm(1, 0, 0, 1, 56.5, kHeight - LineTop(i));
            page.TextObjects_BT();
            page.TextPosition_Tm(1, 0, 0, 1, 0, 0);
            page.TextShowing_Tj(LineText(p, i));
            page.TextObjects_ET();
            page.GraphicsState_Q();
        }
    }
    std::string out;
    pdffile::StringWriter w(out);
    doc->WriteTo(w);
    return out;
}

const bool kKept = (bench::support::KeepFreedMemory(), true);

void BM_BuilderTextPages(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0)), workers = static_cast<int>(state.range(1));
    if (BuilderBytes(2, workers) != BareBytes(2)) state.SkipWithError("the builder's document and the bare one differ");
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = BuilderBytes(pages, workers).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_BareContentPages(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = BareBytes(pages).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_BareContentPages)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuilderTextPages)->Args({1000, 1})->Args({1000, 4})->Unit(benchmark::kMillisecond);

}  // namespace
