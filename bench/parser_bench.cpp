// Reading PDF files: the parse of a 20 MB file of 2,000 pages with object streams beside inflating
// all its Flate streams with zlib alone, and asking for every page one by one beside one walk of the
// page tree.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/support/process.h"
#include "pdfcraft/parser/internal/testfiles.h"
#include "pdfcraft/parser/parser.h"
#include "pdfcraft/types/stream.h"

namespace {

using pdfcraft::parser::Parser;

constexpr int kPages = 2000;

// The file, written to and read back from a temporary file as an upload would arrive.
const std::string& File20MB() {
    static const std::string data = [] {
        const std::string path = bench::support::TempFile("objstm.pdf");
        std::ofstream(path, std::ios::binary) << pdfcraft::parser::internal::ObjectStreamFile(kPages, 24000);
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        std::filesystem::remove(path);
        return s.str();
    }();
    return data;
}

// Inflates every stream of the file whose dictionary names FlateDecode; returns the count and adds
// the decoded sizes to bytes.
std::size_t BareInflateAll(const std::string& file, std::size_t& bytes) {
    std::size_t count = 0;
    std::string out(1 << 20, '\0');
    for (std::size_t at = file.find("/Length "); at != std::string::npos; at = file.find("/Length ", at + 1)) {
        std::size_t length = 0;
        std::from_chars(file.data() + at + 8, file.data() + file.size(), length);
        const std::size_t dictEnd = file.find(">>", at);
        const std::size_t filter = file.find("/FlateDecode", at);
        const std::size_t data = file.find("stream\n", at) + 7;
        if (filter > dictEnd) continue;
        z_stream z{};
        inflateInit(&z);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data() + data));
        z.avail_in = static_cast<uInt>(length);
        int ret = Z_OK;
        while (ret == Z_OK) {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            ret = inflate(&z, Z_NO_FLUSH);
            bytes += out.size() - z.avail_out;
        }
        inflateEnd(&z);
        ++count;
    }
    return count;
}

void BM_ParseObjectStreams(benchmark::State& state) {
    const std::string& file = File20MB();
    {
        auto p = Parser::New(file);
        if (!p) return state.SkipWithError(p.error().Text().c_str());
        std::size_t streams = 0;
        for (const auto& o : p->File().GetObjects()) streams += o.Data.Is<pdfcraft::types::StreamObject>();
        std::size_t bytes = 0;
        if (streams != BareInflateAll(file, bytes)) return state.SkipWithError("the parse found other streams");
    }
    for (auto _ : state) {
        auto p = Parser::New(file);
        benchmark::DoNotOptimize(p);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
    state.counters["MB"] = static_cast<double>(file.size()) / 1e6;
}
BENCHMARK(BM_ParseObjectStreams)->Unit(benchmark::kMillisecond);

void BM_BareInflateStreams(benchmark::State& state) {
    const std::string& file = File20MB();
    for (auto _ : state) {
        std::size_t bytes = 0;
        benchmark::DoNotOptimize(BareInflateAll(file, bytes));
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_BareInflateStreams)->Unit(benchmark::kMillisecond);

// The page benchmarks need the tree, not the drawing: small contents.
const std::string& PagesFile() {
    static const std::string data = pdfcraft::parser::internal::ObjectStreamFile(kPages, 50);
    return data;
}

void BM_GetEveryPage(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto p = Parser::New(PagesFile());
        state.ResumeTiming();
        for (std::int64_t n = 1; n <= kPages; ++n) {
            auto page = p->GetPage(n);
            if (!page) return state.SkipWithError(page.error().Text().c_str());
            benchmark::DoNotOptimize(page);
        }
    }
    state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_GetEveryPage)->Unit(benchmark::kMillisecond);

void BM_BareGetAllPages(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto p = Parser::New(PagesFile());
        state.ResumeTiming();
        auto pages = p->GetAllPages();
        if (!pages || pages->size() != kPages) return state.SkipWithError("pages missing");
        benchmark::DoNotOptimize(pages);
    }
    state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_BareGetAllPages)->Unit(benchmark::kMillisecond);

}  // namespace
