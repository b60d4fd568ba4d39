// Writing page objects with their resources (fonts, images, ProcSet): the typed Page and
// ResourceDictionary records beside the same entries held as plain dictionaries built by hand.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pdfcraft/types/page.h"

namespace {

using namespace pdfcraft::types;

constexpr double kWidth = 595.28, kHeight = 841.89;

// The references of page i: parent, content stream, two fonts, one image.
struct PageRefs {
    std::int64_t contents, font1, font2, image;
};

PageRefs RefsOf(std::int64_t i) { return {10 + 5 * i, 3, 4, 11 + 5 * i}; }

std::vector<Page> TypedPages(std::int64_t n) {
    std::vector<Page> pages;
    pages.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const PageRefs r = RefsOf(i);
        ResourceDictionary res;
        res.Font = Dictionary{{"F1", Reference{r.font1, 0}}, {"F2", Reference{r.font2, 0}}};
        res.XObject = Dictionary{{"img1", Reference{r.image, 0}}};
        res.ProcSet = Array{ProcedureSet(kProcSetPDF), ProcedureSet(kProcSetText), ProcedureSet(kProcSetImageC)};
        Page p;
        p.Parent = {2, 0};
        p.MediaBox = {0, 0, kWidth, kHeight};
        p.Resources = std::move(res);
        p.Contents = Reference{r.contents, 0};
        pages.push_back(std::move(p));
    }
    return pages;
}

std::vector<Dictionary> BarePages(std::int64_t n) {
    std::vector<Dictionary> pages;
    pages.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const PageRefs r = RefsOf(i);
        const Dictionary res{
            {"XObject", Dictionary{{"img1", Reference{r.image, 0}}}},
            {"Font", Dictionary{{"F1", Reference{r.font1, 0}}, {"F2", Reference{r.font2, 0}}}},
            {"ProcSet", Array{Name("PDF"), Name("Text"), Name("ImageC")}},
        };
        pages.push_back(Dictionary{{"Type", Name("Page")},
                                   {"Parent", Reference{2, 0}},
                                   {"Resources", res},
                                   {"MediaBox", Rectangle{0, 0, kWidth, kHeight}},
                                   {"Contents", Reference{r.contents, 0}}});
    }
    return pages;
}

template <class T>
void WriteAll(std::string& out, const std::vector<T>& pages) {
    out.clear();
    for (const T& p : pages) Object(p).AppendRawBytes(out);
}

// The resources' entries come in table order on the typed side; the bare dictionary holds them in
// that order too, so both write the same bytes.
void BM_TypedPagesToRawBytes(benchmark::State& state) {
    const auto typed = TypedPages(state.range(0));
    std::string out, bare;
    WriteAll(out, typed);
    WriteAll(bare, BarePages(state.range(0)));
    if (out != bare) state.SkipWithError("typed and bare pages differ");
    for (auto _ : state) {
        WriteAll(out, typed);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_TypedPagesToRawBytes)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_BareDictionaryPages(benchmark::State& state) {
    const auto pages = BarePages(state.range(0));
    std::string out;
    for (auto _ : state) {
        WriteAll(out, pages);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_BareDictionaryPages)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
