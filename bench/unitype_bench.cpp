// TrueType fonts: parsing DejaVu Sans beside a hand loop that copies the same glyph bytes by 'loca' into
// one vector per glyph, and looking up the glyphs of a text beside one unordered_map look-up per character.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdfcraft/pdf/unitype/internal/tables.h"
#include "pdfcraft/pdf/unitype/internal/testfont.h"
#include "pdfcraft/pdf/unitype/unitype.h"

namespace {

using namespace pdfcraft::pdf;

std::uint32_t BE(const std::string& d, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | static_cast<std::uint8_t>(d[at + std::size_t(i)]);
    return v;
}

// The glyph bytes by 'loca', without the project's code.
std::vector<std::vector<std::uint8_t>> BareLocaCopy(const std::string& d) {
    std::size_t head = 0, maxp = 0, loca = 0, glyf = 0;
    const std::uint32_t tables = BE(d, 4, 2);
    for (std::uint32_t i = 0; i < tables; ++i) {
        const std::size_t rec = 12 + 16 * std::size_t(i);
        const std::string tag = d.substr(rec, 4);
        const std::size_t off = BE(d, rec + 8, 4);
        if (tag == "head") head = off;
        if (tag == "maxp") maxp = off;
        if (tag == "loca") loca = off;
        if (tag == "glyf") glyf = off;
    }
    const bool longForm = BE(d, head + 50, 2) == 1;
    const std::uint32_t n = BE(d, maxp + 4, 2);
    std::vector<std::vector<std::uint8_t>> glyphs(n);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(d.data());
    for (std::uint32_t g = 0; g < n; ++g) {
        const std::size_t a = longForm ? BE(d, loca + 4 * g, 4) : 2 * BE(d, loca + 2 * g, 2);
        const std::size_t b = longForm ? BE(d, loca + 4 * g + 4, 4) : 2 * BE(d, loca + 2 * g + 2, 2);
        glyphs[g].assign(bytes + glyf + a, bytes + glyf + b);
    }
    return glyphs;
}

void BM_ParseDejaVu(benchmark::State& state) {
    const std::string& d = unitype::testfont::DejaVuSans();
    auto f = unitype::Parse(d);
    if (!f) return state.SkipWithError(f.error().Text().c_str());
    const auto bare = BareLocaCopy(d);
    const auto& descs = f->Internal().glyf->descs;
    bool same = descs.size() == bare.size();
    for (std::size_t i = 0; same && i < bare.size(); ++i) same = descs[i].raw == bare[i];
    if (!same) return state.SkipWithError("Parse and the hand loop hold different glyph bytes");
    for (auto _ : state) {
        auto r = unitype::Parse(d);
        benchmark::DoNotOptimize(r->Internal().glyf->descs.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(d.size()));
}
BENCHMARK(BM_ParseDejaVu)->Unit(benchmark::kMicrosecond);

void BM_BareLocaCopy(benchmark::State& state) {
    const std::string& d = unitype::testfont::DejaVuSans();
    for (auto _ : state) {
        auto glyphs = BareLocaCopy(d);
        benchmark::DoNotOptimize(glyphs.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(d.size()));
}
BENCHMARK(BM_BareLocaCopy)->Unit(benchmark::kMicrosecond);

// A text of n characters cycling through Latin, Greek and Cyrillic words and punctuation.
std::u32string Text(std::size_t n) {
    const std::u32string words = U"Zieleinlauf 12:03,4 Läufer Straße café Ωμέγα Иванов — «Ergebnis» naïve ";
    std::u32string t;
    t.reserve(n);
    while (t.size() < n) t += words;
    t.resize(n);
    return t;
}

struct Lookup {
    unitype::Font font;
    std::unordered_map<char32_t, std::uint16_t> bare;
    Lookup() : font(std::move(*unitype::Parse(unitype::testfont::DejaVuSans()))) {
        for (const auto& [r, g] : font.GetCmap(3, 1)->Sorted()) bare.emplace(char32_t(r), g);
    }
};

std::vector<std::uint16_t> BareRuneMap(const std::unordered_map<char32_t, std::uint16_t>& m, std::u32string_view text) {
    std::vector<std::uint16_t> out(text.size(), 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto it = m.find(text[i]);
        if (it != m.end()) out[i] = it->second;
    }
    return out;
}

void BM_LookupRunes(benchmark::State& state) {
    static const Lookup l;
    const std::u32string text = Text(std::size_t(state.range(0)));
    if (l.font.LookupRunes(text) != BareRuneMap(l.bare, text))
        return state.SkipWithError("LookupRunes and the map differ");
    for (auto _ : state) {
        auto g = l.font.LookupRunes(text);
        benchmark::DoNotOptimize(g.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_LookupRunes)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_BareRuneMap(benchmark::State& state) {
    static const Lookup l;
    const std::u32string text = Text(std::size_t(state.range(0)));
    for (auto _ : state) {
        auto g = BareRuneMap(l.bare, text);
        benchmark::DoNotOptimize(g.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BareRuneMap)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
