// Statistics outputs of a table of 10,000 rows x 10 cells (a label, eight values and the row total):
// the XLSX workbook, and the HTML page beside a hand loop writing the same cells' texts.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "eventmodel/decimal/decimal.h"
#include "lib/excel/excel.h"
#include "tavro/pkg/event/statistics/statistics.h"

namespace {

using namespace tavro::event;
namespace variant = eventmodel::variant;

constexpr int kRows = 10000;
constexpr int kValues = 8;

void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

struct Data {
    statistics::Statistics def;
    statistics::Table table;
    std::vector<std::vector<std::string>> texts;  // each cell's text as the page shows it
};

const Data& Shared() {
    static const Data* made = [] {
        static const char* clubs[] = {"LG Nord", "TV Süd 1861", "Run & Fun", "SC \"West\" e.V.", "<none>"};
        auto* d = new Data;
        d->def.Name = "Clubs by contest";
        std::vector<variant::Variant> head{variant::RString("Club")};
        for (int c = 0; c < kValues; ++c) head.push_back(variant::RString("Contest " + std::to_string(c + 1)));
        head.push_back(variant::RString("Total"));
        d->table.push_back(std::move(head));
        for (int r = 0; r < kRows; ++r) {
            std::vector<variant::Variant> row{variant::RString(std::string(clubs[r % 5]) + " " + std::to_string(r))};
            std::int64_t sum = 0;
            for (int c = 0; c < kValues; ++c) {
                const std::int64_t v = (r * 7 + c * 3) % 11 == 0 ? 0 : (r + c) % 40;
                sum += v;
                row.push_back(c % 2 ? variant::RInt(v) : variant::RDecimal(eventmodel::decimal::FromInt(v)));
            }
            row.push_back(variant::RInt(sum));
            d->table.push_back(std::move(row));
        }
        for (std::size_t r = 0; r < d->table.size(); ++r) {
            auto& texts = d->texts.emplace_back();
            for (std::size_t c = 0; c < d->table[r].size(); ++c) {
                std::string t = d->table[r][c].toString();
                if (r > 0 && c > 0 && t == "0") t.clear();
                texts.push_back(std::move(t));
            }
        }
        return d;
    }();
    return *made;
}

void escape(std::string& out, const std::string& s) {
    for (const char ch : s) {
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '"':
                out += "&#34;";
                break;
            default:
                out += ch;
        }
    }
}

// The same page written by hand from the cells' texts.
std::string Bare(const Data& d) {
    std::string out;
    out.reserve(d.texts.size() * d.texts.front().size() * 16);
    out += "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<title>";
    escape(out, d.def.Name);
    out +=
        "</title>\r\n</head>\r\n<body style=\"margin:0\">\r\n"
        "<table width=\"100%\" class=\"ViewTable stickyTop\" cellpadding=\"0\" cellspacing=\"0\">\r\n"
        "<thead>\r\n<tr>\r\n";
    for (const auto& cell : d.texts.front()) {
        out += "<th>";
        escape(out, cell);
        out += "</th>";
    }
    out += "</tr>\r\n</thead>\r\n<tbody>\r\n";
    for (std::size_t r = 1; r < d.texts.size(); ++r) {
        out += "<tr>\r\n";
        for (const auto& cell : d.texts[r]) {
            out += "<td>";
            escape(out, cell);
            out += "</td>";
        }
        out += "</tr>\r\n";
    }
    out += "</tbody>\r\n</table>\r\n</body>\r\n</html>\r\n";
    return out;
}

void BM_BareHtmlCells(benchmark::State& state) {
    const Data& d = Shared();
    for (auto _ : state) benchmark::DoNotOptimize(Bare(d));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BareHtmlCells)->Unit(benchmark::kMillisecond);

void BM_StatisticHtml10k(benchmark::State& state) {
    const Data& d = Shared();
    if (statistics::CreateHTML(d.def, d.table) != Bare(d)) fail("the page differs from the hand-written one");
    for (auto _ : state) benchmark::DoNotOptimize(statistics::CreateHTML(d.def, d.table));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_StatisticHtml10k)->Unit(benchmark::kMillisecond);

void BM_StatisticXlsx10k(benchmark::State& state) {
    const Data& d = Shared();
    auto once = statistics::CreateXLSX(d.table);
    if (!once) fail("no workbook");
    auto back = lib::excel::XlsxBytesToMatrix(*once, "");
    if (!back || back->size() != d.table.size() || (*back)[kRows][0] != d.texts[kRows][0])
        fail("workbook reads back wrong");
    for (auto _ : state) {
        auto bytes = statistics::CreateXLSX(d.table);
        if (!bytes) fail("no workbook");
        benchmark::DoNotOptimize(bytes->data());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_StatisticXlsx10k)->Unit(benchmark::kMillisecond);

}  // namespace
