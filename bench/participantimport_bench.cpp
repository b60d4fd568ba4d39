// The participant import and the raw-data download, measured without a server.
//
// BM_ImportCSV50k: an uploaded 50,000-row CSV file read as the import reads it (the workbook tries,
// Windows-1252, separator count, strict CSV) and checked (trimmed, heads mapped, bibs unique, rows
// padded), beside BM_BareCSVSplit: a hand loop that splits the same bytes at commas and line ends
// into the same table. The goal is at most 2x.
//
// BM_ImportXlsx50k: the same rows as an XLSX workbook, read and checked; goal under 1 s.
//
// BM_RawDataExport1M: 1,000,000 fetched raw-data rows of the 15 default columns written as the
// download writes them (text forms, digit separator, quoting, 4096-byte buffer) beside
// BM_BareCellsToString, a hand loop writing the same cells. The goal is at most 1.5x; memory holds
// the fetched rows and the buffer only.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/process.h"
#include "eventmodel/variant/variant.h"
#include "lib/excel/excel.h"
#include "tavro/pkg/webserver/event/exports.h"
#include "tavro/pkg/webserver/event/imports.h"

namespace {

namespace event = tavro::webserver::event;
namespace variant = eventmodel::variant;
using event::Table;

const std::vector<std::string> kHeads = {"Bib", "Lastname", "Firstname", "Sex", "Year", "Club", "City", "Contest"};

Table importRows(std::size_t n) {
    Table t{kHeads};
    t.reserve(n + 1);
    for (std::size_t i = 1; i <= n; ++i) {
        const std::string k = std::to_string(i);
        t.push_back({k, "Lastname" + k, "Firstname", i % 2 ? "m" : "f", std::to_string(1950 + i % 60),
                     "Club " + std::to_string(i % 300), "City" + std::to_string(i % 1000), std::to_string(1 + i % 3)});
    }
    return t;
}

std::string csvOf(const Table& t) {
    std::string out;
    for (const auto& row : t) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c) out += ',';
            out += row[c];
        }
        out += "\r\n";
    }
    return out;
}

// The hand loop: fields between commas, rows between line ends, CR dropped.
Table bareSplit(std::string_view text) {
    Table rows;
    std::vector<std::string> row;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '\n';
        if (c != ',' && c != '\n') continue;
        std::size_t end = i;
        if (c == '\n' && end > start && text[end - 1] == '\r') --end;
        if (c == '\n' && end == start && row.empty()) {
            start = i + 1;
            continue;
        }
        row.emplace_back(text.substr(start, end - start));
        start = i + 1;
        if (c == '\n') {
            rows.push_back(std::move(row));
            row.clear();
        }
    }
    return rows;
}

// Reads and checks the file as the import route does, against an event without results or custom fields.
Table importFile(std::string_view bytes) {
    auto table = event::ReadImportFile(bytes, false, "dd.mm.yyyy");
    if (!table) std::abort();
    static const tavro::translator::Translation t("", "", "en");
    std::optional<event::ImportFields> fields;
    event::ImportSource src{.Fields = [&]() -> lib::log::errors::Result<event::ImportFields*> {
                                if (!fields)
                                    fields.emplace(std::vector<eventmodel::Result>{},
                                                   std::vector<eventmodel::CustomField>{}, t);
                                return &*fields;
                            },
                            .CreateField = [](const std::string&) { return lib::log::errors::Error{}; }};
    if (event::PrepareImport(*table, src, 0)) std::abort();
    return std::move(*table);
}

void BM_ImportCSV50k(benchmark::State& state) {
    const std::string bytes = csvOf(importRows(std::size_t(state.range(0))));
    if (importFile(bytes) != bareSplit(bytes)) {
        state.SkipWithError("the import and the bare split differ");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(importFile(bytes));
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ImportCSV50k)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_BareCSVSplit(benchmark::State& state) {
    const std::string bytes = csvOf(importRows(std::size_t(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(bareSplit(bytes));
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes.size()));
}
BENCHMARK(BM_BareCSVSplit)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_ImportXlsx50k(benchmark::State& state) {
    const Table rows = importRows(std::size_t(state.range(0)));
    auto w = lib::excel::ExcelWriter::New();
    if (!w) std::abort();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            w->SetValue(int(c + 1), int(r + 1), variant::RString(rows[r][c]));
    }
    auto bytes = w->Bytes();
    if (!bytes) std::abort();
    if (importFile(*bytes) != rows) {
        state.SkipWithError("the workbook's table differs from its rows");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(importFile(*bytes));
}
BENCHMARK(BM_ImportXlsx50k)->Arg(50000)->Unit(benchmark::kMillisecond);

// Rows of the 15 default raw-data columns as the event server's answer decodes them.
std::vector<std::vector<variant::Variant>> rawRows(std::size_t n) {
    std::vector<std::vector<variant::Variant>> rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto k = std::int64_t(i);
        rows[i] = {variant::RInt(k % 5000),
                   variant::RString(i % 7 ? "FINISH" : "KM 5, left"),
                   variant::RDecimal(eventmodel::decimal::Decimal::FromRaw((36000 + k % 3600) * 10000 + k % 10000)),
                   variant::RString("Box " + std::to_string(i % 4)),
                   variant::RString("TRX" + std::to_string(100000 + k)),
                   variant::RInt(k),
                   variant::RInt(k % 20),
                   variant::RInt(-60 - k % 30),
                   variant::RInt(k % 8),
                   variant::RInt(k % 4),
                   variant::RInt(k % 1000),
                   variant::RFloat(2.5 + double(k % 10) / 10),
                   variant::RFloat(21.25),
                   variant::RInt(0),
                   variant::RInt(1 + k % 2)};
    }
    return rows;
}

// The hand loop: each cell's text (points made commas for numbers with decimals), quoted when it
// holds the separator, a quote or a line break or begins with a blank, through a 4096-byte buffer.
template <class Sink>
void bareCells(const std::vector<std::vector<variant::Variant>>& rows, char sep, const Sink& sink) {
    std::string buf;
    buf.reserve(4096);
    const auto put = [&](std::string_view s) {
        if (buf.size() + s.size() > 4096) {
            sink(buf);
            buf.clear();
        }
        buf.append(s);
    };
    std::string cell;
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c) put(std::string_view(&sep, 1));
            const auto& v = row[c];
            if (v.getType() == variant::kTypeString) {
                cell.assign(v.asText());
            } else {
                cell = v.toString();
                if (v.getType() == variant::kTypeFloat || v.getType() == variant::kTypeDecimal) {
                    for (char& ch : cell) {
                        if (ch == '.') ch = ',';
                    }
                }
            }
            bool quote = !cell.empty() && (cell[0] == ' ' || cell[0] == '\t');
            for (const char ch : cell) quote = quote || ch == sep || ch == '"' || ch == '\r' || ch == '\n';
            if (!quote) {
                put(cell);
                continue;
            }
            std::string q = "\"";
            for (const char ch : cell) {
                if (ch == '"') q += '"';
                q += ch;
            }
            q += '"';
            put(q);
        }
        put("\r\n");
    }
    sink(buf);
}

template <class Sink>
void exportCells(const std::vector<std::vector<variant::Variant>>& rows, const Sink& sink) {
    lib::csv::Writer w(',', [&](std::string_view b) {
        sink(b);
        return true;
    });
    event::WriteRawDataRows(w, rows, ",");
    w.Flush();
}

constexpr std::int64_t kExportRows = bench::support::Brief(1'000'000, 100'000);

void BM_RawDataExport1M(benchmark::State& state) {
    const auto rows = rawRows(std::size_t(state.range(0)));
    {
        const std::vector<std::vector<variant::Variant>> some(rows.begin(),
                                                              rows.begin() + std::min<std::size_t>(rows.size(), 20000));
        std::string a, b;
        exportCells(some, [&](std::string_view s) { a += s; });
        bareCells(some, ',', [&](std::string_view s) { b += s; });
        if (a != b) {
            state.SkipWithError("the export and the bare loop differ");
            return;
        }
    }
    std::size_t bytes = 0;
    for (auto _ : state) exportCells(rows, [&](std::string_view s) { bytes += s.size(); });
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(std::int64_t(state.iterations() * rows.size()));
}
BENCHMARK(BM_RawDataExport1M)->Arg(kExportRows)->Unit(benchmark::kMillisecond);

void BM_BareCellsToString(benchmark::State& state) {
    const auto rows = rawRows(std::size_t(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) bareCells(rows, ',', [&](std::string_view s) { bytes += s.size(); });
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(std::int64_t(state.iterations() * rows.size()));
}
BENCHMARK(BM_BareCellsToString)->Arg(kExportRows)->Unit(benchmark::kMillisecond);

}  // namespace
