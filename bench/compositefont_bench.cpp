// Measuring text with a TrueType composite font beside a bare loop that sums advances from a flat table
// read from the same file through FreeType; and a 10,000-line document in one subset font from
// NewFile to WriteTo.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pdfcraft/pdf/compositefont.h"
#include "pdfcraft/pdf/unitype/internal/testfont.h"

namespace {

using namespace pdfcraft;

constexpr int kStrings = 10000;
constexpr int kRounds = 100;  // 1,000,000 strings a run

const std::vector<std::string>& Strings() {
    static const std::vector<std::string> s = [] {
        std::vector<std::string> out;
        for (int i = 0; i < kStrings; ++i) out.push_back("Läufer " + std::to_string(i * 7919 % 100000) + " 00:41:07");
        return out;
    }();
    return s;
}

// Advances in thousandths of an em per code point up to U+FFFF, from FreeType's unscaled advances.
std::vector<std::int32_t> BareTable() {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    std::vector<std::int32_t> table(0x10000, 0);
    if (FT_Init_FreeType(&lib) != 0) return table;
    const std::string& data = pdf::unitype::testfont::DejaVuSans();
    if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(data.data()), FT_Long(data.size()), 0, &face) == 0) {
        for (FT_ULong c = 0; c < 0x10000; ++c) {
            FT_Fixed a = 0;
            FT_Get_Advance(face, FT_Get_Char_Index(face, c), FT_LOAD_NO_SCALE, &a);
            table[c] = std::int32_t(a * 1000 / face->units_per_EM);
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
    return table;
}

// The bare side: UTF-8 decoded by hand, one table read per character.
std::int64_t BareWidth(const std::vector<std::int32_t>& table, std::string_view s) {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        char32_t c = b;
        if (b < 0x80) {
            ++i;
        } else if (b < 0xE0) {
            c = char32_t(b & 0x1F) << 6 | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
            i += 2;
        } else {
            c = char32_t(b & 0x0F) << 12 | char32_t(static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6 |
                (static_cast<unsigned char>(s[i + 2]) & 0x3F);
            i += 3;
        }
        sum += table[c];
    }
    return sum;
}

void BM_BareAdvanceSum(benchmark::State& state) {
    const std::vector<std::int32_t> table = BareTable();
    for (auto _ : state) {
        std::int64_t total = 0;
        for (int r = 0; r < kRounds; ++r)
            for (const std::string& s : Strings()) total += BareWidth(table, s);
        benchmark::DoNotOptimize(total);
    }
}

void BM_CompositeGetWidth(benchmark::State& state) {
    auto doc = pdf::NewFile();
    auto font = pdf::NewCompositeFontFromTTF(*doc, pdf::unitype::testfont::DejaVuSans(), nullptr);
    if (!font) {
        state.SkipWithError("DejaVu Sans did not load");
        return;
    }
    const std::vector<std::int32_t> table = BareTable();
    for (const std::string& s : Strings()) {
        if ((*font)->GetWidth(s, 1000) != double(BareWidth(table, s))) {
            state.SkipWithError("GetWidth and the bare table differ");
            return;
        }
    }
    for (auto _ : state) {
        double total = 0;
        for (int r = 0; r < kRounds; ++r)
            for (const std::string& s : Strings()) total += (*font)->GetWidth(s, 10);
        benchmark::DoNotOptimize(total);
    }
}

// 10,000 lines, 60 a page, in one subset font: from NewFile to WriteTo into memory.
void BM_Document10000Lines(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto doc = pdf::NewFile();
        auto font = pdf::NewCompositeFontFromTTF(*doc, pdf::unitype::testfont::DejaVuSans(), nullptr);
        if (!font) {
            state.SkipWithError("DejaVu Sans did not load");
            return;
        }
        for (int line = 0; line < 10000; ++line) {
            if (line % 60 == 0) doc->NewPage(595.28, 841.89);
            pdf::Page& page = *doc->Pages.back();
            page.TextObjects_BT();
            page.TextState_Tf(**font, 10);
            page.TextPosition_Td(56.5, 800 - 12.5 * (line % 60));
            const std::string& text = Strings()[std::size_t(line)];
            benchmark::DoNotOptimize((*font)->GetWidth(text, 10));
            page.TextShowing_Tj(text);
            page.TextObjects_ET();
        }
        std::string out;
        pdffile::StringWriter w(out);
        if (doc->WriteTo(w).err) state.SkipWithError("WriteTo failed");
        bytes = out.size();
    }
    state.counters["bytes"] = double(bytes);
}

BENCHMARK(BM_BareAdvanceSum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompositeGetWidth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Document10000Lines)->Unit(benchmark::kMillisecond);

}  // namespace
