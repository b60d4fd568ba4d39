// A Code 128 barcode element drawn onto a page beside zxing-cpp encoding the same text alone: the
// element's own cost is the whole-pixel scaling, the bar runs and the content stream.
#include <benchmark/benchmark.h>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <vector>

#include "pdfcraft/pdfcraft.h"

namespace {

using namespace pdfcraft;

const std::string kText =
    "\xC3\xB1"
    "0037\xC3\xB1"
    "73\xC3\xB1"
    "02\xC3\xB1"
    "1294";

void BM_Code128Element(benchmark::State& state) {
    BarcodeElement e;
    e.Left = e.Top = {10, kMillimeter};
    e.Width = {60, kMillimeter};
    e.Height = {15, kMillimeter};
    e.Text = kText;
    e.Type = kBarcodeCode128;
    for (auto _ : state) {
        pdf::Page page(595.28, 841.89);
        auto r = e.Build(page);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_Code128Element);

// Twenty such elements on one page, as a start list or a label sheet draws them: what a page costs
// once (its dictionaries, state stack and content buffer) is shared. The time is per element.
void BM_Code128ElementsOnOnePage(benchmark::State& state) {
    constexpr int kElements = 20;
    std::vector<BarcodeElement> elements(kElements);
    for (int i = 0; i < kElements; ++i) {
        BarcodeElement& e = elements[static_cast<std::size_t>(i)];
        e.Left = {10, kMillimeter};
        e.Top = {10.0 + 14 * i, kMillimeter};
        e.Width = {60, kMillimeter};
        e.Height = {12, kMillimeter};
        e.Text = kText;
        e.Type = kBarcodeCode128;
    }
    for (auto _ : state) {
        pdf::Page page(595.28, 841.89);
        for (const BarcodeElement& e : elements) {
            auto r = e.Build(page);
            benchmark::DoNotOptimize(r);
        }
    }
    // Seconds per element.
    state.counters["per_element"] =
        benchmark::Counter(kElements, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Code128ElementsOnOnePage);

// The bars alone (encoding and whole-pixel scaling), without the content stream.
void BM_Code128Bars(benchmark::State& state) {
    BarcodeElement e;
    e.Width = {60, kMillimeter};
    e.Text = kText;
    e.Type = kBarcodeCode128;
    for (auto _ : state) {
        auto r = e.encode(e.Width.Pt());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_Code128Bars);

void BM_BareZXingEncode(benchmark::State& state) {
    for (auto _ : state) {
        auto m = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::Code128).setMargin(0).encode(kText, 0, 0);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_BareZXingEncode);

}  // namespace
