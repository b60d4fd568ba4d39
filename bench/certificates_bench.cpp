// Certificate documents of an A4 bib layout (a fixed text, the name and bib as field texts, a QR code
// of the result link, a Code 128 chip barcode, a chip rectangle and a field-named photo) for a number
// of records: through the certificate PDF creator, beside the same elements placed straight with the
// page builder, fonts and pictures added once per document on both sides. Before timing, both make
// the same page contents for a few records.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "lib/helpers/imagetest.h"
#include "zvshared/certificates/internal/testfixture.h"
#include "zvshared/certificates/pdfcreator.h"

namespace {

using namespace zvshared::certificates;
using namespace zvshared::certificates::testfixture;
using ET = cert::ElementType;

constexpr int kPhotos = 10;
constexpr std::int64_t kOrderID = 73;

const std::vector<std::string>& Photos() {
    static const std::vector<std::string> photos = [] {
        std::vector<std::string> p;
        for (int i = 0; i < kPhotos; ++i) p.push_back(lib::helpers::imagetest::MakeJpeg(200 + i, 250));
        return p;
    }();
    return photos;
}

cert::Certificate Layout() {
    cert::Element title = Box(ET::kText, 10, 10, 190, 20);
    title.Data = "City Marathon 2026";
    title.FontSize = 28;
    title.Alignment = 1;
    title.FontBold = true;
    cert::Element bib = Box(ET::kFieldText, 10, 40, 190, 60);
    bib.Data = "Bib";
    bib.FontSize = 120;
    bib.Alignment = 1;
    cert::Element name = Box(ET::kFieldText, 10, 105, 130, 15);
    name.Data = "Name";
    name.FontSize = 20;
    cert::Element qr = Box(ET::kBarcode, 150, 120, 40, 40);
    qr.Data = "Link";
    qr.BarcodeType = cert::ElementBarcodeType::kQRCode;
    qr.FontColorCMYK = "0,0,0,100";
    cert::Element chip = Box(ET::kChipBarcode, 10, 130, 100, 20);
    chip.Data = "Chip";
    chip.FontColorCMYK = "0,0,0,100";
    cert::Element chipRect = Box(ET::kRectangle, 10, 160, 40, 120);
    chipRect.FontColorCMYK = "chip";
    cert::Element photo = Box(ET::kPictureField, 150, 170, 40, 50);
    photo.Data = "Photo";
    photo.PictureStretch = cert::ElementPictureStretchMode::kKeepProportions;
    cert::Certificate c = A4({title, bib, name, qr, chip, chipRect, photo});
    c.Version = 2;
    return c;
}

// Bib, ID, Name, Link, Chip, Photo: the layout's field list.
std::vector<Record> Records(std::int64_t n) {
    std::vector<Record> out;
    out.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 1; i <= n; ++i) {
        out.push_back({eventmodel::variant::RInt(i), eventmodel::variant::RInt(1000 + i),
                       eventmodel::variant::RString("Runner Number " + std::to_string(i)),
                       eventmodel::variant::RString("https://results.example.com/r/" + std::to_string(i)),
                       eventmodel::variant::RString(std::to_string(3000 + i)),
                       eventmodel::variant::RString("photo" + std::to_string(i % kPhotos) + ".jpg")});
    }
    return out;
}

int Workers() {
    const unsigned cpus = std::thread::hardware_concurrency();
    return cpus > 3 ? static_cast<int>(cpus - 2) : 1;
}

std::string CertificatePDF(const std::vector<Record>& records, std::int64_t threshold = 0) {
    const cert::Certificate layout = Layout();
    PDFCreator c = NewPDFCreator(
        layout, [&](const std::vector<std::string>&) -> Result<std::vector<Record>> { return records; },
        [](const std::string& name) -> Result<std::string> { return Photos()[std::size_t(name[5] - '0')]; }, Fonts(),
        {.OrderID = kOrderID});
    if (threshold) c.Creator.Builder.CompressStreamsThreshold = threshold;
    auto pdf = c.Create();
    if (!pdf) std::abort();
    return std::move(*pdf);
}

// The same document straight from the page builder.
std::string BarePDF(const std::vector<Record>& records, std::int64_t threshold = 0) {
    pdfcraft::Builder b = pdfcraft::New();
    b.WorkerRoutines = Workers();
    b.Info.Title = "Certificates";
    b.CompressStreamsThreshold = threshold ? threshold : records.size() > 1000 ? 100000 : 500;
    const auto font = [&](const char* file) {
        return *b.NewCompositeFont(*lib::helpers::ReadFile(std::string(kDejaVu) + file));
    };
    pdfcraft::pdf::FontHandler* bold = nullptr;
    pdfcraft::pdf::FontHandler* regular = nullptr;
    std::map<std::string, pdfcraft::pdf::Image> images;
    std::string keywords = "ChipBibs:" + std::to_string(kOrderID) + ",\r\n";
    const std::string fnc1(kFNC1);
    const pdfcraft::Color black = pdfcraft::ColorCMYK{0, 0, 0, 100};
    const auto box = [](double l, double t, double w, double h, auto e) {
        e->Left = Mm(l), e->Top = Mm(t), e->Width = Mm(w), e->Height = Mm(h);
        return e;
    };
    const auto text = [&](std::string s, pdfcraft::pdf::FontHandler* f, double size, int align, double l, double t,
                          double w, double h) {
        auto e = box(l, t, w, h, std::make_shared<pdfcraft::TextBoxElement>());
        e->Text = std::move(s);
        e->Font = f;
        e->FontSize = size;
        e->Color = pdfcraft::ColorRGB{0, 0, 0};
        e->TextAlign = align;
        e->HeightBufferRel = 0.2;
        return e;
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        b.NewPage(kA4Size);
        if (!bold) bold = font("DejaVuSans-Bold.ttf");
        b.AddElement(text("City Marathon 2026", bold, 28, 1, 10, 10, 190, 20));
        if (!regular) regular = font("DejaVuSans.ttf");
        b.AddElement(text(r[0].toString(), regular, 120, 1, 10, 40, 190, 60));
        b.AddElement(text(r[2].toString(), regular, 20, 0, 10, 105, 130, 15));
        auto qr = std::make_shared<pdfcraft::QRCodeElement>();
        qr->Left = Mm(150), qr->Top = Mm(120), qr->Size = Mm(40);
        qr->Text = r[3].toString();
        qr->Color = black;
        b.AddElement(qr);
        // Chip 0, order 73, no set, the record number, and the check value.
        std::string chip = std::to_string(r[4].toInt());
        if (chip.size() % 2) chip = "0" + chip;
        std::string number = std::to_string(i + 1);
        if (number.size() % 2) number = "0" + number;
        const std::string code = chip + fnc1 + "73" + fnc1 + "00" + fnc1 + number;
        auto bar = box(10, 130, 100, 20, std::make_shared<pdfcraft::BarcodeElement>());
        bar->Text = code + ordinalBarcodeChecksum(code);
        bar->Color = black;
        bar->Type = pdfcraft::kBarcodeCode128;
        b.AddElement(bar);
        auto rect = box(10, 160, 40, 120, std::make_shared<pdfcraft::RectElement>());
        rect->FillColor = pdfcraft::ColorCMYK{0, 0, 0, 15};
        b.AddElement(rect);
        const std::string name = r[5].toString();
        auto it = images.find(name);
        if (it == images.end()) it = images.emplace(name, *b.NewImage(Photos()[std::size_t(name[5] - '0')])).first;
        auto photo = box(150, 170, 40, 50, std::make_shared<pdfcraft::ImageBoxElement>());
        photo->Img = it->second;
        b.AddElement(photo);
        keywords +=
            std::to_string(i + 1) + "," + r[0].toString() + "," + std::to_string(r[4].toInt()) + ",\"23:16\"\r\n";
    }
    b.Info.Keywords = std::move(keywords);
    auto pdf = b.Build();
    if (!pdf) std::abort();
    return std::move(*pdf);
}

void CheckSame() {
    static const bool checked = [] {
        const auto records = Records(3);
        const Document a = Read(CertificatePDF(records, 1 << 30)), b = Read(BarePDF(records, 1 << 30));
        if (a.contents.size() != 3 || a.contents != b.contents || a.keywords != b.keywords) std::abort();
        return true;
    }();
    (void)checked;
}

void BM_CertificatePDF(benchmark::State& state) {
    CheckSame();
    const auto records = Records(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) bytes = CertificatePDF(records).size();
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CertificatePDF)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareBuilderElements(benchmark::State& state) {
    CheckSame();
    const auto records = Records(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) bytes = BarePDF(records).size();
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BareBuilderElements)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
