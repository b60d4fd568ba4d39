// Text widths of 100,000 short texts through the creator (font by family and style, then the font's
// width) beside the same texts measured straight on the font handler: the creator's own cost per call
// is finding the face.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/helpers/files.h"
#include "zvshared/genpdf/genpdf.h"

namespace {

using namespace zvshared::genpdf;

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

const std::vector<std::string>& Texts() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> t;
        for (int i = 0; i < 100'000; ++i) t.push_back("Runner " + std::to_string(i) + " 0:41:07");
        return t;
    }();
    return texts;
}

Creator MakeCreator() {
    return NewCreator([](const std::string&) -> Result<std::string> { return std::unexpected(Error()); },
                      [](const std::string& name) -> Result<FontFile> {
                          const char* path = name == "Sans" ? kFont : name == "Sans Bold" ? kBold : nullptr;
                          if (!path) return std::unexpected(lib::log::errors::New("font " + name + " not found"));
                          return FontFile{lib::helpers::ReadFile(path).value(), path};
                      });
}

double CreatorSum(Creator& c) {
    double sum = 0;
    for (std::size_t i = 0; i < Texts().size(); ++i)
        sum += c.GetTextWidth(Texts()[i], "Sans", i % 2 == 1, false, 10).value();
    return sum;
}

double BareSum(pdfcraft::pdf::FontHandler& regular, pdfcraft::pdf::FontHandler& bold) {
    double sum = 0;
    for (std::size_t i = 0; i < Texts().size(); ++i) sum += (i % 2 == 1 ? bold : regular).GetWidth(Texts()[i], 10);
    return sum;
}

struct Bare {
    pdfcraft::Builder b = pdfcraft::New();
    pdfcraft::pdf::FontHandler* regular = *b.NewCompositeFont(lib::helpers::ReadFile(kFont).value());
    pdfcraft::pdf::FontHandler* bold = *b.NewCompositeFont(lib::helpers::ReadFile(kBold).value());
};

void CheckSame() {
    static const bool checked = [] {
        Creator c = MakeCreator();
        Bare bare;
        if (CreatorSum(c) != BareSum(*bare.regular, *bare.bold)) std::abort();
        return true;
    }();
    (void)checked;
}

void BM_CreatorGetTextWidth(benchmark::State& state) {
    CheckSame();
    Creator c = MakeCreator();
    for (auto _ : state) benchmark::DoNotOptimize(CreatorSum(c));
    state.SetItemsProcessed(state.iterations() * std::int64_t(Texts().size()));
}
BENCHMARK(BM_CreatorGetTextWidth)->Unit(benchmark::kMillisecond);

void BM_BareFontGetWidth(benchmark::State& state) {
    CheckSame();
    Bare bare;
    for (auto _ : state) benchmark::DoNotOptimize(BareSum(*bare.regular, *bare.bold));
    state.SetItemsProcessed(state.iterations() * std::int64_t(Texts().size()));
}
BENCHMARK(BM_BareFontGetWidth)->Unit(benchmark::kMillisecond);

}  // namespace
