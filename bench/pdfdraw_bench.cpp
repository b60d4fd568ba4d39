// Drawing a document of many pages, each with 60 text lines and 20 rules, from NewFile to WriteTo into
// memory, beside a hand loop that writes the same content bytes with std::to_chars and compresses
// each page with zlib at the same level.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zlib.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/support/allocs.h"
#include "bench/support/plainfont.h"
#include "pdfcraft/pdf/pdf.h"
#include "pdfcraft/types/stream.h"

namespace {

using namespace pdfcraft;

constexpr int kTextLines = 60;
constexpr int kRules = 20;

using bench::support::PlainFont;

std::string LineText(int page, int line) { return "Runner " + std::to_string(page * 100 + line) + " 00:41:07.3"; }
double LineY(int line) { return 800 - 12.5 * line; }
double RuleY(int rule) { return 795.25 - 37.5 * rule; }

std::string DocumentBytes(int pages, std::vector<std::string>* streams = nullptr) {
    auto doc = pdf::NewFile();
    auto* font = new PlainFont;
    doc->fonts.emplace_back(font);
    doc->creator.AddObject(types::Dictionary{});  // the font object
    for (int p = 0; p < pages; ++p) {
        pdf::Page& page = doc->NewPage(595.28, 841.89);
        for (int i = 0; i < kTextLines; ++i) {
            page.TextObjects_BT();
            page.TextState_Tf(*font, 10);
            page.TextPosition_Td(56.5, LineY(i));
            page.TextShowing_Tj(LineText(p, i));
            page.TextObjects_ET();
        }
        for (int r = 0; r < kRules; ++r) {
            page.GraphicsState_w(0.25);
            page.Path_m(56.5, RuleY(r));
            page.Path_l(538.78, RuleY(r));
            page.Path_S();
        }
    }
    std::string out;
    pdffile::StringWriter w(out);
    doc->WriteTo(w);
    if (streams != nullptr)
        for (const auto& o : doc->creator.GetObjects())
            if (const auto* s = o.Data.Get<types::StreamObject>()) streams->push_back(*s->Stream);
    return out;
}

void PutNumber(std::string& out, double v) {
    char buf[64];
    char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6).ptr;
    while (end[-1] == '0') --end;
    if (end[-1] == '.') --end;
    out.append(buf, static_cast<std::size_t>(end - buf));
}

// The content of one page and its compressed bytes, by hand.
void BarePage(int p, std::string& content, std::string& compressed) {
    content.clear();
    for (int i = 0; i < kTextLines; ++i) {
        if (i > 0) content.push_back('\n');
        content.append("BT\n");
        if (i == 0) content.append("/F1 10 Tf\n");
        content.append("56.5 ");
        PutNumber(content, LineY(i));
        content.append(" Td\n(");
        for (char c : LineText(p, i)) {
            content.push_back('\0');
            content.push_back(c);
        }
        content.append(") Tj\nET");
    }
    for (int r = 0; r < kRules; ++r) {
        if (r == 0) content.append("\n0.25 w");
        content.append("\n56.5 ");
        PutNumber(content, RuleY(r));
        content.append(" m\n538.78 ");
        PutNumber(content, RuleY(r));
        content.append(" l\nS");
    }
    uLongf size = compressBound(static_cast<uLong>(content.size()));
    compressed.resize(size);
    compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(content.data()),
              static_cast<uLong>(content.size()), Z_DEFAULT_COMPRESSION);
    compressed.resize(size);
}

double PeakMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024;
}

// Freed zlib state stays in the process on both sides, as in a long-running server; otherwise every
// page pays for giving the heap top back to the system.
const bool kKept = (bench::support::KeepFreedMemory(), true);

void BM_DocumentPages(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    std::vector<std::string> streams;
    DocumentBytes(1, &streams);
    std::string content, compressed;
    BarePage(0, content, compressed);
    if (streams.size() != 1 || streams[0] != compressed)
        state.SkipWithError("the document's content stream and the hand loop's differ");
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = DocumentBytes(pages).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["peakMiB"] = PeakMiB();
}

void BM_BareContentPages(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    std::string content, compressed;
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (int p = 0; p < pages; ++p) {
            BarePage(p, content, compressed);
            bytes += compressed.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["peakMiB"] = PeakMiB();
}

BENCHMARK(BM_BareContentPages)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentPages)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
