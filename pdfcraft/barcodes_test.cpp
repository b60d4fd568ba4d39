// Barcodes and 2-D codes: bar geometry on raw content streams, and every symbology drawn into a PDF,
// rendered by pdftoppm and read back by zxing-cpp's reader.
#define ZX_USE_UTF8
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/testsupport/require.h"
#include "pdfcraft/pdf/internal/testreader.h"
#include "pdfcraft/pdfcraft.h"

namespace pdfcraft {
namespace {

constexpr double kNarrowOf100For4 = 100.0 / 4 / 5.333 / 3;

// The operands of every "re" of a content stream.
std::vector<std::array<double, 4>> Rects(std::string_view content) {
    std::vector<std::array<double, 4>> out;
    std::istringstream in{std::string(content)};
    for (std::string line; std::getline(in, line);) {
        if (!line.ends_with(" re")) continue;
        std::istringstream ops(line);
        std::array<double, 4> r{};
        ops >> r[0] >> r[1] >> r[2] >> r[3];
        out.push_back(r);
    }
    return out;
}

BarcodeElement Code(BarcodeType type, std::string text, double width, double height = 30) {
    BarcodeElement e;
    e.Type = type;
    e.Text = std::move(text);
    e.Width = {width, kPoint};
    e.Height = {height, kPoint};
    return e;
}

TEST(Code39, WidthsAndSkippedCharacters) {
    const struct {
        std::string text;
        std::size_t bars;
        double narrow;  // with L = 100
    } cases[] = {
        {"12", 20, kNarrowOf100For4},       {"abc", 25, 100.0 / 5 / 5.333 / 3},
        {"1#", 15, kNarrowOf100For4},        // '#' left out, its byte counted
        {"\xC3\xA9", 10, kNarrowOf100For4},  // an accented letter: two bytes, no bars
        {"", 10, 100.0 / 2 / 5.333 / 3},
    };
    for (const auto& c : cases) {
        const std::vector<Bar> bars = Code(kBarcodeCode39, c.text, 100).encodeCode39(100);
        ASSERT_EQ(bars.size(), c.bars) << c.text;
        double narrowest = 1e9, widest = 0;
        for (const Bar& b : bars) narrowest = std::min(narrowest, b.Width), widest = std::max(widest, b.Width);
        EXPECT_NEAR(narrowest, c.narrow, 1e-9) << c.text;
        EXPECT_NEAR(widest, 3 * c.narrow, 1e-9) << c.text;
    }
    // "*" is bar n, space w, bar n, space n, bar w, ...: its third bar starts after n + w + n + n.
    const std::vector<Bar> star = Code(kBarcodeCode39, "", 100).encodeCode39(100);
    const double n = 100.0 / 2 / 5.333 / 3;
    EXPECT_NEAR(star[2].X, 6 * n, 1e-9);
    EXPECT_NEAR(star[2].Width, 3 * n, 1e-9);
    // The second "*" starts after the first one's 16 narrow widths with its gap.
    EXPECT_NEAR(star[5].X, 16 * n, 1e-9);
    // The two Code 39 types are the same.
    EXPECT_EQ(*Code(kBarcodeCode39Alt, "12", 100).encode(100), Code(kBarcodeCode39, "12", 100).encodeCode39(100));
}

// The quiet zone is no module: the bars of a code scaled to 5000 pixels (50.9 points cut to 50)
// use the largest whole pixel count per module, sit centred and cover exactly the dark modules,
// also where runs cross or end on a multiple of 64 modules.
TEST(Barcode, ModulesScaledToWholePixelsAndCentred) {
    const struct {
        ZXing::BarcodeFormat format;
        BarcodeType type;
        std::string text;
    } cases[] = {
        {ZXing::BarcodeFormat::Code128, kBarcodeCode128,
         "\xC3\xB1"
         "0012345678"},
        {ZXing::BarcodeFormat::Code128, kBarcodeCode128,
         "\xC3\xB1"
         "0037\xC3\xB1"
         "73\xC3\xB1"
         "02\xC3\xB1"
         "1294"},
        {ZXing::BarcodeFormat::Code128, kBarcodeCode128, std::string(55, 'A')},  // 640 modules, ten words
        {ZXing::BarcodeFormat::Code128, kBarcodeCode128, "Ab-9 Zy/8 Xw.7 Vu"},
        {ZXing::BarcodeFormat::EAN8, kBarcodeEAN, "9638507"},
        {ZXing::BarcodeFormat::EAN13, kBarcodeEAN, "400638133393"},
    };
    for (const auto& c : cases) {
        const ZXing::BitMatrix raw = ZXing::MultiFormatWriter(c.format).setMargin(0).encode(c.text, 0, 0);
        const int modules = raw.width();
        ASSERT_GT(modules, 50) << c.text;
        const long unit = 5000 / modules, offset = (5000 - unit * modules) / 2;
        auto bars = Code(c.type, c.text, 50.9).encode(50.9);
        ASSERT_TRUE(bars.has_value()) << bars.error().Text();
        EXPECT_DOUBLE_EQ(bars->front().X, offset / 100.0) << c.text;  // the code starts with a bar
        EXPECT_DOUBLE_EQ(bars->back().X + bars->back().Width, (offset + unit * modules) / 100.0) << c.text;
        std::vector<bool> dark(static_cast<std::size_t>(modules));
        for (const Bar& b : *bars) {
            const double first = (b.X * 100 - offset) / unit, count = b.Width * 100 / unit;
            ASSERT_NEAR(first, std::round(first), 1e-9) << c.text;
            ASSERT_NEAR(count, std::round(count), 1e-9) << c.text;
            EXPECT_GE(std::round(count), 1) << c.text;
            EXPECT_LE(std::round(count), 4) << c.text;
            for (long i = std::lround(first); i < std::lround(first + count); ++i)
                dark.at(static_cast<std::size_t>(i)) = true;
        }
        for (int i = 0; i < modules; ++i)
            EXPECT_EQ(dark[static_cast<std::size_t>(i)], raw.get(i, 0)) << c.text << " module " << i;
    }
}

TEST(Barcode, RefusedDataFailsWithTheGeneratorsError) {
    const struct {
        BarcodeType type;
        std::string text;
        double width;
        std::string error;
    } cases[] = {
        {kBarcodeEAN, "4006381333932", 100, "Checksum error"},
        {kBarcodeEAN, "12a4567", 100, "Contents must contain only digits: 0-9"},
        {kBarcodeEAN, "12345678901234", 100, "Invalid input string length"},
        {kBarcodeCode128, "\xE4\xB8\xAD", 100, "Bad character in input"},
        {kBarcodeCode128,
         "12\xFF"
         "34",
         100, "Bad character in input"},  // not "12"
        {kBarcodeEAN,
         "123\xE4"
         "567",
         100, "Contents must contain only digits"},
        {kBarcodeCode128, "12345", 0.9, "does not fit"},             // 0 pixels
        {kBarcodeCode128, std::string(40, 'A'), 4, "does not fit"},  // 400 pixels, more modules
        {7, "1", 100, "unknown barcode type"},
    };
    for (const auto& c : cases) {
        const BarcodeElement e = Code(c.type, c.text, c.width);
        pdf::Page page(200, 200);
        auto r = e.Build(page);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_NE(r.error().Text().find(c.error), std::string::npos) << c.text << ": " << r.error().Text();
        EXPECT_EQ(page.Content().find("re"), std::string::npos);
        EXPECT_EQ(page.Content().substr(page.Content().size() - 1), "Q");
    }
    // Code 39 never fails, even with nothing it can encode.
    pdf::Page page(200, 200);
    EXPECT_TRUE(Code(kBarcodeCode39, "#\xC3\xA9", 100).Build(page).has_value());
}

TEST(Barcode, FlippedBarsAreStripesRunningUpwards) {
    BarcodeElement e = Code(kBarcodeCode39, "1", 20, 60);
    e.Left = {10, kPoint};
    e.Top = {10, kPoint};
    e.Flipped = true;
    pdf::Page page(100, 100);
    ASSERT_TRUE(e.Build(page).has_value());
    const std::vector<Bar> bars = e.encodeCode39(60);  // along the height
    const std::string s(page.Content());
    EXPECT_EQ(s.substr(0, s.find("\n0 -60 20 ")), "0 0 0 rg\nq\n1 0 0 1 10 90 cm\n1 0 -0 1 0 0 cm");
    const auto rects = Rects(s);
    ASSERT_EQ(rects.size(), bars.size());
    for (std::size_t i = 0; i < bars.size(); ++i) {
        EXPECT_EQ(rects[i][0], 0);
        EXPECT_NEAR(rects[i][1], bars[i].X - 60, 1e-4);
        EXPECT_EQ(rects[i][2], 20);
        EXPECT_NEAR(rects[i][3], bars[i].Width, 1e-4);
    }
}

// The element writes the zxing symbologies from their runs in whole hundredths; the bars must be
// those encode gives in points, also for a code with more runs than the element keeps on the stack.
TEST(Barcode, DrawnBarsAreTheEncodedOnes) {
    const struct {
        std::string name;
        BarcodeType type;
        std::string text;
        double width, height;
        bool flipped;
    } cases[] = {
        {"Code 128", kBarcodeCode128,
         "\xC3\xB1"
         "0037\xC3\xB1"
         "73",
         170, 42.5, false},
        {"EAN-13", kBarcodeEAN, "400638133393", 95.5, 30, false},
        {"long Code 128", kBarcodeCode128, std::string(70, 'A'), 1234.56, 20, false},  // ~400 runs, 1000 points on
        {"long Code 128 flipped", kBarcodeCode128, std::string(70, 'A'), 20, 900.37, true},
        {"wide bars", kBarcodeCode128, "12", 3000, 10, false},  // whole points past 1000
    };
    for (const auto& c : cases) {
        BarcodeElement e = Code(c.type, c.text, c.width, c.height);
        e.Flipped = c.flipped;
        pdf::Page page(100, 100);
        ASSERT_TRUE(e.Build(page).has_value()) << c.name;
        auto bars = e.encode(c.flipped ? c.height : c.width);
        ASSERT_TRUE(bars.has_value()) << c.name;
        const auto rects = Rects(page.Content());
        ASSERT_EQ(rects.size(), bars->size()) << c.name;
        for (std::size_t i = 0; i < rects.size(); ++i) {
            const Bar& b = (*bars)[i];
            const std::array<double, 4> want = c.flipped ? std::array<double, 4>{0, b.X - c.height, c.width, b.Width}
                                                         : std::array<double, 4>{b.X, -c.height, b.Width, c.height};
            for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(rects[i][k], want[k], 1e-6) << c.name << " bar " << i;
        }
        EXPECT_TRUE(page.Content().ends_with(" re\nf\nQ")) << c.name;
    }
}

struct Rendered {
    pdf::internal::Pixmap pixmap;
    std::vector<uint8_t> lum;
};

// Draws the elements on a page of w by h points and renders it at 72 dpi times `scale`.
std::optional<Rendered> Render(std::initializer_list<std::shared_ptr<const Element>> elements, double w, double h,
                               int dpi = 72) {
    Builder b = New();
    b.NewPage({Length{w, kPoint}, Length{h, kPoint}});
    b.AddElement(elements);
    Result<std::string> pdf = b.Build();
    EXPECT_TRUE(pdf.has_value()) << pdf.error().Text();
    if (!pdf) return std::nullopt;
    static int n = 0;
    const auto dir = std::filesystem::temp_directory_path() /
                     ("pdfcraft-barcodes-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "c.pdf", std::ios::binary) << *pdf;
    const auto render = pdf::internal::RunReader("pdftoppm -r " + std::to_string(dpi) + " -singlefile " +
                                                 (dir / "c.pdf").string() + " " + (dir / "c").string());
    auto pixmap = pdf::internal::ReadPPM(dir / "c.ppm");
    std::filesystem::remove_all(dir);
    if (!render || !pixmap) return std::nullopt;
    Rendered r{*pixmap, {}};
    for (std::size_t i = 0; i < pixmap->rgb.size(); i += 3)
        r.lum.push_back(ZXing::RGBToLum(static_cast<unsigned char>(pixmap->rgb[i]),
                                        static_cast<unsigned char>(pixmap->rgb[i + 1]),
                                        static_cast<unsigned char>(pixmap->rgb[i + 2])));
    return r;
}

ZXing::Result Read(const Rendered& r, ZXing::BarcodeFormat format) {
    ZXing::DecodeHints hints;
    hints.setFormats(format);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    return ZXing::ReadBarcode(ZXing::ImageView(r.lum.data(), r.pixmap.width, r.pixmap.height, ZXing::ImageFormat::Lum),
                              hints);
}

TEST(Barcode, EverySymbologyReadsBack) {
    const struct {
        BarcodeType type;
        std::string text;
        bool flipped;
        ZXing::BarcodeFormat format;
        std::string read;
        std::string symbology;  // empty: not checked
    } cases[] = {
        {kBarcodeCode39, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. ", false, ZXing::BarcodeFormat::Code39,
         "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. ", ""},
        {kBarcodeCode39, "$/+%", false, ZXing::BarcodeFormat::Code39, "$/+%", ""},
        {kBarcodeCode39, "ab#1", true, ZXing::BarcodeFormat::Code39, "AB1", ""},
        {kBarcodeEAN, "12345", false, ZXing::BarcodeFormat::EAN8, "00123457", ""},
        {kBarcodeEAN, "12345670", false, ZXing::BarcodeFormat::EAN13, "0000123456708", ""},  // 8 digits pad to 12
        {kBarcodeEAN, "400638133393", false, ZXing::BarcodeFormat::EAN13, "4006381333931", ""},
        {kBarcodeEAN, "4006381333931", true, ZXing::BarcodeFormat::EAN13, "4006381333931", ""},
        {kBarcodeCode128,
         "\xC3\xB1"
         "0112345678901231",
         false, ZXing::BarcodeFormat::Code128, "0112345678901231", "]C1"},
        {kBarcodeCode128,
         "Bib 42 \xC3\xB1"
         "x",
         false, ZXing::BarcodeFormat::Code128, "Bib 42 \x1Dx", ""},
    };
    for (const auto& c : cases) {
        auto e = std::make_shared<BarcodeElement>(Code(c.type, c.text, c.flipped ? 80 : 400, c.flipped ? 400 : 80));
        e->Left = e->Top = {20, kPoint};
        e->Flipped = c.flipped;
        const auto r = Render({e}, 440, 440, 144);
        ZV_REQUIRE_OR_SKIP(r, "pdftoppm is not installed (scripts/setup installs them)");
        const ZXing::Result got = Read(*r, c.format);
        ASSERT_TRUE(got.isValid()) << c.text;
        EXPECT_EQ(got.text(), c.read);
        if (!c.symbology.empty()) {
            EXPECT_EQ(got.symbologyIdentifier(), c.symbology);
        }
    }
}

TEST(QRCode, ModulesLevelsAndReadBack) {
    const char* levels[] = {"L", "M", "Q", "H"};
    for (int level = 0; level < 4; ++level) {
        auto q = std::make_shared<QRCodeElement>();
        q->Left = q->Top = {10, kMillimeter};
        q->Size = {42, kMillimeter};
        q->Text = "https://example.org/r/42";
        q->RecoveryLevel = level;
        const auto r = Render({q}, 200, 200, 144);
        ZV_REQUIRE_OR_SKIP(r, "pdftoppm is not installed (scripts/setup installs them)");
        const ZXing::Result got = Read(*r, ZXing::BarcodeFormat::QRCode);
        ASSERT_TRUE(got.isValid()) << level;
        EXPECT_EQ(got.text(), q->Text);
        EXPECT_EQ(got.ecLevel(), levels[level]);
    }
    // 21 rows in 21 mm: 1 mm modules, the first row directly below the corner (finder pattern dark).
    QRCodeElement q;
    q.Left = q.Top = {10, kMillimeter};
    q.Size = {21, kMillimeter};
    q.Text = "1";
    pdf::Page page(200, 200);
    ASSERT_TRUE(q.Build(page).has_value());
    const double mm = Length{1, kMillimeter}.Pt();
    const auto rects = Rects(page.Content());
    ASSERT_FALSE(rects.empty());
    EXPECT_EQ(rects[0][0], 0);
    for (int i = 1; i < 4; ++i) EXPECT_NEAR(std::abs(rects[0][i]), mm, 1e-4);
    EXPECT_LT(rects[0][1], 0);
}

TEST(TwoDimensionalCodes, RefusedTextsFailBeforeDrawing) {
    QRCodeElement q;
    q.Size = {20, kMillimeter};
    DataMatrixElement d;
    d.Size = {20, kMillimeter};
    d.Text = std::string(5000, 'a');
    pdf::Page page(100, 100);
    auto qr = q.Build(page);
    auto dm = d.Build(page);
    ASSERT_FALSE(qr.has_value());
    ASSERT_FALSE(dm.has_value());
    EXPECT_EQ(qr.error().Text(), "Found empty contents");
    EXPECT_NE(dm.error().Text().find("Can't find a symbol arrangement"), std::string::npos) << dm.error().Text();
    EXPECT_EQ(page.Content(), "");
}

// Dark pixels' bounding box on the rendered page, in pixels from the top-left.
std::array<int, 4> DarkBox(const Rendered& r) {
    std::array<int, 4> box{r.pixmap.width, r.pixmap.height, -1, -1};
    for (int y = 0; y < r.pixmap.height; ++y)
        for (int x = 0; x < r.pixmap.width; ++x)
            if (r.lum[static_cast<std::size_t>(y) * r.pixmap.width + x] < 128)
                box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
    return box;
}

// DataMatrix turns about its square's centre, QR about its top-left corner; both still read.
TEST(TwoDimensionalCodes, RotationCentres) {
    auto d = std::make_shared<DataMatrixElement>();
    d->Left = d->Top = {72, kPoint};  // centred: the reader looks for it from the middle
    d->Size = {56, kPoint};
    d->Text = "Bib 1234";
    d->Rotate = 90;
    auto q = std::make_shared<QRCodeElement>();
    q->Left = q->Top = {72, kPoint};
    q->Size = {56, kPoint};
    q->Text = "Bib 1234";
    q->Rotate = 90;
    const auto rd = Render({d}, 200, 200, 144);
    const auto rq = Render({q}, 200, 200, 144);
    ZV_REQUIRE_OR_SKIP(rd && rq, "pdftoppm is not installed (scripts/setup installs them)");
    EXPECT_EQ(Read(*rd, ZXing::BarcodeFormat::DataMatrix).text(), "Bib 1234");
    EXPECT_EQ(Read(*rq, ZXing::BarcodeFormat::QRCode).text(), "Bib 1234");
    // At 144 dpi: a square symbol stays in its square (144..255 pixels); the QR code, turned
    // counter-clockwise about its corner, now lies above it.
    EXPECT_EQ(DarkBox(*rd), (std::array<int, 4>{144, 144, 255, 255}));
    EXPECT_EQ(DarkBox(*rq), (std::array<int, 4>{144, 32, 255, 143}));
}

}  // namespace
}  // namespace pdfcraft
