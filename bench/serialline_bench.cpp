// Serial timer lines: each model's parser on lines of that model (fields cut, trimmed, bib and time
// read), beside the bare work inside it: the same lines cut at the same byte columns as string_views.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "timing/pkg/devices/types/serialline/serialline.h"

namespace {

namespace sl = timing::devices::types::serialline;

struct Columns {
    std::size_t a, b;
};

struct Model {
    const sl::SerialParser* parser;
    std::vector<Columns> columns;  // the byte ranges the parser reads: time (none: {0, 0}) and bib first
    std::vector<std::string> lines;
};

std::vector<std::string> numbered(std::string_view pattern, std::size_t at, std::size_t width) {
    std::vector<std::string> lines;
    for (int i = 1; i <= 64; ++i) {
        std::string l(pattern);
        std::string n = std::to_string(i);
        l.replace(at + width - n.size(), n.size(), n);
        lines.push_back(std::move(l));
    }
    return lines;
}

const std::vector<Model>& models() {
    static const sl::SerialCP520 cp520;
    static const sl::SerialCP540 cp540;
    static const sl::SerialTdC8000 tdc;
    static const sl::SerialAlgeTimy timy;
    static const sl::SerialREI2 rei2;
    static const sl::SerialTimeMachine tm;
    static const sl::SerialBibScanner scanner;
    static const std::vector<Model> all = {
        {&cp520, {{15, 30}, {7, 11}}, numbered("TT 00120000 C1 12:34:56.789012", 7, 4)},
        {&cp540, {{16, 30}, {3, 7}}, numbered("T  0000  M1 C1   12:34:56.7890  0000 0000", 3, 4)},
        {&tdc, {{10, 23}, {1, 5}}, numbered(" 0000 C1  12:34:56.7891  0", 1, 4)},
        {&timy, {{10, 23}, {1, 5}, {6, 9}}, numbered(" 0000 C0  12:34:56,7890", 1, 4)},
        {&rei2,
         {{30, 40}, {12, 17}},
         numbered("0R0000000000"
                  "00000"
                  "0000000000000"
                  "123456"
                  "7890"
                  "00000000",
                  12, 5)},
        {&tm, {{13, 24}, {24, 32}}, numbered("001 002 0003 12:34:56.7 00000000", 24, 8)},
        {&scanner, {{0, 0}}, numbered("0000", 0, 4)},
    };
    return all;
}

std::string_view trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || (s[b] >= '\t' && s[b] <= '\r'))) ++b;
    while (e > b && (s[e - 1] == ' ' || (s[e - 1] >= '\t' && s[e - 1] <= '\r'))) --e;
    return s.substr(b, e - b);
}

// The bib column the bare side cuts, as a number: what the parser's bib must be.
std::int64_t bareBib(const Model& m, std::string_view line) {
    const Columns& c = m.columns.size() > 1 ? m.columns[1] : m.columns[0];
    const std::string_view f = c.b == 0 ? line : trim(line.substr(c.a, c.b - c.a));
    std::int64_t v = -1;
    std::from_chars(f.data(), f.data() + f.size(), v);
    return v;
}

// Whether the parser reads every line whole, gives the bib the bare side cuts and a time where the
// model has a time column.
bool sameResult(const Model& m) {
    const bool timed = m.columns[0].b != 0;
    for (const std::string& line : m.lines) {
        auto d = m.parser->Parse(line);
        if (!d || d->Raw != line || d->Bib != bareBib(m, line) || d->Time.IsZero() == timed) return false;
    }
    return true;
}

void BM_SerialLineParse(benchmark::State& state) {
    const Model& m = models()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(std::string(m.parser->Type()));
    if (!sameResult(m)) state.SkipWithError("the parser's bib or time differs from the bare columns'");
    for (auto _ : state) {
        for (const std::string& line : m.lines) {
            auto d = m.parser->Parse(line);
            benchmark::DoNotOptimize(d);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(m.lines.size()));
}
BENCHMARK(BM_SerialLineParse)->DenseRange(0, 6);

void BM_BareColumnSplit(benchmark::State& state) {
    const Model& m = models()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(std::string(m.parser->Type()));
    for (auto _ : state) {
        for (const std::string& line : m.lines) {
            const std::string_view l = line;
            for (const Columns& c : m.columns) {
                std::string_view f = c.b == 0 ? l : trim(l.substr(c.a, c.b - c.a));
                benchmark::DoNotOptimize(f);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(m.lines.size()));
}
BENCHMARK(BM_BareColumnSplit)->DenseRange(0, 6);

}  // namespace
