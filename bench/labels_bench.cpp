// Label sheets: 5,000 labels of a text and a bib barcode through the label creator, beside the same
// text boxes and barcodes placed straight with the page builder, from records already read to the
// document's bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "eventmodel/variant/variant.h"
#include "lib/helpers/files.h"
#include "pdfcraft/barcodes.h"
#include "pdfcraft/text.h"
#include "tavro/pkg/event/labels/labels.h"

namespace tavro::event::labels {
namespace {

namespace variant = eventmodel::variant;
using pdfcraft::kMillimeter;

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

const std::string& FontData() {
    static const std::string data = lib::helpers::ReadFile(kFont).value();
    return data;
}

// The expression's text and the bib of each participant.
Records MakeRecords(int n) {
    static const char* names[] = {"Anna Müller", "Ben Okafor", "Chiara Rossi", "Dmitri Nguyen", "Emeka García"};
    Records out;
    out.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        out.push_back({variant::RString("#" + std::to_string(i + 1) + "\r\n" + names[i % 5] + "\r\n10 km"),
                       variant::RInt(i + 1)});
    }
    return out;
}

// A4 landscape, 60 x 30 mm labels from 10 mm: 4 x 6 a sheet; Code 128 of the bib under the text.
Label MakeLabel() {
    Label l = eventmodel::label::Starting();
    l.FontName = "Sans";
    l.FontSize = 8;
    l.BarcodeType = eventmodel::label::BarcodeType::kCode128;
    return l;
}

struct Sheet {
    std::size_t pages = 0, elements = 0, bytes = 0;
};

Sheet ViaCreator(const Records& records) {
    Creator c(
        MakeLabel(), [&](const std::vector<std::string>&) { return errors::Result<Records>(records); }, {},
        [](const std::string&) -> errors::Result<std::string> { return std::unexpected(errors::New("none")); },
        [](const std::string& name) -> errors::Result<zvshared::genpdf::FontFile> {
            if (name != "Sans") return std::unexpected(errors::New("font " + name + " not found"));
            return zvshared::genpdf::FontFile{FontData(), kFont};
        },
        {});
    if (c.Prepare()) std::abort();
    Sheet s{c.Builder().PageCount(), 0, 0};
    for (std::size_t p = 1; p <= s.pages; ++p) {
        (void)c.Builder().SelectPage(std::int64_t(p));
        s.elements += c.Builder().CurrPage()->Elements().size();
    }
    auto out = c.Builder().Build();
    if (!out) std::abort();
    s.bytes = out->size();
    return s;
}

// The baseline: the grid worked out by hand, the same boxes and barcodes added to a bare builder.
Sheet Bare(const Records& records) {
    pdfcraft::Builder b;
    b.Info.Title = "Labels";
    auto font = b.NewCompositeFont(FontData());
    if (!font) std::abort();
    const auto size = pdfcraft::GetStandardPageSize(4, true);
    constexpr int kColumns = 4, kRows = 6;
    constexpr double w = 60, h = 30;
    Sheet s;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const int slot = int(i % (kColumns * kRows));
        if (slot == 0) {
            b.NewPage(size);
            ++s.pages;
        }
        const double x = 10 + 60.0 * (slot % kColumns), y = 10 + 30.0 * (slot / kColumns);
        auto box = std::make_shared<pdfcraft::TextBoxElement>();
        box->Text = records[i][0].toString();
        box->Font = *font;
        box->FontSize = 8;
        box->Left = {x + 0.05 * w, kMillimeter};
        box->Width = {0.9 * w, kMillimeter};
        box->Height = {0.9 * h, kMillimeter};
        const double t = box->TextHeight().Mm();
        box->Top = {y + 0.95 * h - t, kMillimeter};
        auto code = std::make_shared<pdfcraft::BarcodeElement>();
        std::string bib = std::to_string(records[i][1].toInt());
        if (bib.size() < 4) bib.insert(0, 4 - bib.size(), '0');
        code->Text = std::move(bib);
        code->Left = {x + 0.05 * w, kMillimeter};
        code->Top = {y + 0.05 * h, kMillimeter};
        code->Width = {0.9 * w, kMillimeter};
        code->Height = {0.9 * h - t - 2, kMillimeter};
        code->Type = pdfcraft::kBarcodeCode128;
        b.AddElement(box, code);
        s.elements += 2;
    }
    auto out = b.Build();
    if (!out) std::abort();
    s.bytes = out->size();
    return s;
}

void Check(const Records& records) {
    // Both sides once before timing: the same sheets with the same boxes and barcodes.
    const Sheet a = ViaCreator(records), b = Bare(records);
    if (a.pages != b.pages || a.elements != b.elements) std::abort();
}

void BM_LabelSheet(benchmark::State& state) {
    const Records records = MakeRecords(int(state.range(0)));
    Check(records);
    Sheet s;
    for (auto _ : state) {
        s = ViaCreator(records);
        benchmark::DoNotOptimize(s);
    }
    state.counters["pages"] = double(s.pages);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LabelSheet)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_BareBuilderLabels(benchmark::State& state) {
    const Records records = MakeRecords(int(state.range(0)));
    Check(records);
    Sheet s;
    for (auto _ : state) {
        s = Bare(records);
        benchmark::DoNotOptimize(s);
    }
    state.counters["pages"] = double(s.pages);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareBuilderLabels)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavro::event::labels
