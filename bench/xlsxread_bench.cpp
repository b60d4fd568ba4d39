// Reading the first sheet of a 50,000-row XLSX workbook (six columns: numbers, shared texts, a date)
// into a table of texts, beside pugixml parsing the same sheet XML, already unpacked, and visiting
// every value.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <pugixml.hpp>
#include <string>

#include "eventmodel/date/date.h"
#include "lib/excel/excel.h"

namespace {

namespace variant = eventmodel::variant;

constexpr int kRows = 50000;

void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

struct Data {
    std::string xlsx;
    std::string sheetXML;
    std::size_t values = 0;  // cells holding a value
};

const Data& Shared() {
    static const Data* made = [] {
        static const char* names[] = {"Müller", "Schmidt", "O'Kafor", "Nguyen", "García", "Johansson", "Rossi"};
        auto* d = new Data;
        auto w = lib::excel::ExcelWriter::New();
        if (!w) fail("no writer");
        if (w->SetDateFormat("dd.mm.yyyy")) fail("no date format");
        for (int r = 1; r <= kRows; ++r) {
            w->SetValue(1, r, variant::RInt(r));
            w->SetValue(2, r, variant::RString(names[r % 7]));
            w->SetValue(3, r, variant::RString("Club " + std::to_string(r % 300)));
            w->SetValue(4, r, variant::RFloat(r * 0.25));
            w->SetValue(5, r, variant::RBool(r % 2 == 0));
            w->SetValue(6, r, variant::RDate(eventmodel::date::New(2000 + r % 20, 1 + r % 12, 1 + r % 28)));
            d->values += 6;
        }
        auto bytes = w->Bytes();
        if (!bytes) fail("no workbook");
        d->xlsx = std::move(*bytes);

        zip_error_t e;
        zip_source_t* src = zip_source_buffer_create(d->xlsx.data(), d->xlsx.size(), 0, &e);
        zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &e);
        if (!z) fail("workbook is no archive");
        zip_stat_t st;
        if (zip_stat(z, "xl/worksheets/sheet1.xml", 0, &st) != 0) fail("no sheet part");
        zip_file_t* f = zip_fopen(z, "xl/worksheets/sheet1.xml", 0);
        d->sheetXML.resize(st.size);
        if (!f || zip_fread(f, d->sheetXML.data(), st.size) != static_cast<zip_int64_t>(st.size)) fail("sheet unread");
        zip_fclose(f);
        zip_discard(z);
        return d;
    }();
    return *made;
}

// Parses the sheet XML and counts the cells holding a value.
std::size_t Bare(const std::string& xml) {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size())) fail("sheet is no XML");
    std::size_t n = 0;
    for (pugi::xml_node row : doc.child("worksheet").child("sheetData").children("row")) {
        for (pugi::xml_node c : row.children("c")) n += *c.child("v").text().get() != 0;
    }
    return n;
}

void BM_BarePugixmlSheet(benchmark::State& state) {
    const Data& d = Shared();
    if (Bare(d.sheetXML) != d.values) fail("bare count differs");
    for (auto _ : state) benchmark::DoNotOptimize(Bare(d.sheetXML));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BarePugixmlSheet)->Unit(benchmark::kMillisecond);

void BM_XlsxRead50k(benchmark::State& state) {
    const Data& d = Shared();
    auto once = lib::excel::XlsxBytesToMatrix(d.xlsx, "");
    if (!once || once->size() != kRows) fail("rows missing");
    std::size_t n = 0;
    for (const auto& row : *once) {
        for (const auto& cell : row) n += !cell.empty();
    }
    if (n != Bare(d.sheetXML)) fail("cells differ from the bare count");
    if ((*once)[kRows - 1][1] != "Rossi" || (*once)[kRows - 1][4] != "TRUE") fail("cells read wrong");
    for (auto _ : state) benchmark::DoNotOptimize(lib::excel::XlsxBytesToMatrix(d.xlsx, ""));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_XlsxRead50k)->Unit(benchmark::kMillisecond);

}  // namespace
