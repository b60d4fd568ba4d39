// Page drawing: each element kind with its colour words against the same elements placed straight
// with the page builder, format codes per record, texts and languages, the height rule of old and new
// layouts, shrinking, barcodes and chip barcodes, mirrored punch holes, ArUco numbering, pictures
// with compatibility mode, inline format tags and the black replacement.
#include "zvshared/certificates/page.h"

#include <gtest/gtest.h>

#include "lib/helpers/hash.h"
#include "lib/helpers/imagetest.h"
#include "lib/helpers/timetext.h"
#include "zvshared/certificates/aruco/aruco.h"
#include "zvshared/certificates/internal/testfixture.h"

namespace zvshared::certificates::pagetest {
namespace {

using namespace testfixture;
using ET = cert::ElementType;
using pdfcraft::ColorCMYK;
using pdfcraft::ColorRGB;

const pdfcraft::Color kRed = ColorCMYK{0, 100, 100, 0};

// The page as CreatePDFPage draws it onto a fresh page of the size.
struct Drawn {
    Result<void> result;
    std::string content;
};

Drawn Draw(const cert::Certificate& layout, const Record& record, const FieldIndex& fields, PageOptions o,
           std::int64_t page = 1, Pictures* pictures = nullptr, const pdfcraft::PageSize& size = kA4Size) {
    Pictures none;
    genpdf::Creator c = genpdf::NewCreator((pictures ? *pictures : none).Loader(), Fonts());
    c.Builder.CompressStreamsThreshold = 1 << 30;
    c.Builder.NewPage(size);
    if (o.PerfoColor == pdfcraft::Color()) o.PerfoColor = kRed;
    Drawn d{CreatePDFPage(c, layout, page, record, fields, o), ""};
    if (!d.result) return d;
    auto pdf = c.Builder.Build();
    EXPECT_TRUE(pdf) << pdf.error().Text();
    Document doc = Read(pdf.value_or(""));
    EXPECT_EQ(doc.contents.size(), 1u);
    if (!doc.contents.empty()) d.content = doc.contents[0];
    return d;
}

// The literal a text shows in the DejaVu composite font (two bytes per character).
std::string Shown(std::string_view ascii) {
    std::string encoded;
    for (const char ch : ascii) encoded += {'\0', ch};
    std::string out;
    pdfcraft::types::AppendLiteralString(out, encoded);
    return out + " Tj";
}

using Place = std::function<void(pdfcraft::Builder&, const std::vector<pdfcraft::pdf::FontHandler*>&)>;
std::string Straight(Place place, std::vector<std::string> fonts = {}) {
    return Oracle(kA4Size, fonts, std::move(place));
}

template <class E>
std::shared_ptr<E> At(double left, double top, double width, double height) {
    auto e = std::make_shared<E>();
    e->Left = Mm(left);
    e->Top = Mm(top);
    e->Width = Mm(width);
    e->Height = Mm(height);
    return e;
}

TEST(CreatePDFPage, ShapesAndColourWords) {
    const auto perfoRect = [] {
        auto r = At<pdfcraft::RectElement>(20, 30, 40, 10);
        r->LineWidth = Mm(0.3);
        r->LineColor = kRed;
        r->DashPattern = pdfcraft::NewDashPattern(Mm(1.5), {Mm(3), Mm(3)});
        return r;
    };
    const auto filledRect = [](pdfcraft::Color c) {
        auto r = At<pdfcraft::RectElement>(20, 30, 40, 10);
        r->FillColor = c;
        return r;
    };
    const auto line = [](pdfcraft::Color c, bool perfo) {
        auto l = std::make_shared<pdfcraft::LineElement>();
        l->X1 = Mm(20), l->Y1 = Mm(30), l->X2 = Mm(60), l->Y2 = Mm(40);
        l->LineWidth = Mm(0.3);
        l->Color = c;
        if (perfo) l->DashPattern = pdfcraft::NewDashPattern(Mm(1.5), {Mm(3), Mm(3)});
        return l;
    };
    const auto ellipse = [](bool perfo, pdfcraft::Color fill) {
        auto e = At<pdfcraft::EllipseElement>(20, 30, 40, 10);
        if (perfo) {
            e->LineWidth = Mm(0.3);
            e->LineColor = kRed;
            e->DashPattern = pdfcraft::NewDashPattern(Mm(1.5), {Mm(3), Mm(3)});
        } else {
            e->FillColor = fill;
        }
        return e;
    };
    const auto marker = [](int id, double left, double top) {
        auto m = std::make_shared<aruco::Element4x4>();
        m->ID = id;
        m->Left = Mm(left);
        m->Top = Mm(top);
        m->Size = Mm(20);
        m->Color = ColorCMYK{0, 0, 0, 100};
        return m;
    };
    const pdfcraft::Color grey = ColorCMYK{0, 0, 0, 15};
    const struct Case {
        ET type;
        std::string color;
        bool forNewPrint;
        Place want;  // nothing: an empty page
    } cases[] = {
        {ET::kRectangle, "255", false,
         [&](auto& b, auto&) {
             b.AddElement(filledRect(ColorRGB{255, 0, 0}));
         }},
        {ET::kRectangle, "perfo", false, [&](auto& b, auto&) { b.AddElement(perfoRect()); }},
        {ET::kRectangle, "PERFO", true, nullptr},
        {ET::kRectangle, "Chip", false, [&](auto& b, auto&) { b.AddElement(filledRect(grey)); }},
        {ET::kRectangle, "arucochip", false,
         [&](auto& b, auto&) { b.AddElement(filledRect(grey), marker(0, 30, 25)); }},
        {ET::kRectangle, "invchip", false, nullptr},
        {ET::kRectangle, "Transparent", false, nullptr},
        {ET::kLine, "0,0,0", false,
         [&](auto& b, auto&) {
             b.AddElement(line(ColorRGB{0, 0, 0}, false));
         }},
        {ET::kLine, "perfo", false, [&](auto& b, auto&) { b.AddElement(line(kRed, true)); }},
        {ET::kLine, "chip", false, nullptr},
        {ET::kLine, "arucochip", false, nullptr},
        {ET::kEllipse, "0,0,0,100", false,
         [&](auto& b, auto&) {
             b.AddElement(ellipse(false, ColorCMYK{0, 0, 0, 100}));
         }},
        {ET::kEllipse, "perfo", false, [&](auto& b, auto&) { b.AddElement(ellipse(true, {})); }},
        {ET::kEllipse, "invchip", false, nullptr},
    };
    for (const Case& c : cases) {
        cert::Element e = Box(c.type, 20, 30, 40, 10);
        e.FontColorCMYK = c.color;
        const Drawn d = Draw(A4({e}), {}, {}, {.ForNewPrint = c.forNewPrint});
        ASSERT_TRUE(d.result) << d.result.error().Text();
        EXPECT_EQ(d.content, c.want ? Straight(c.want) : "") << int(c.type) << " " << c.color;
    }
}

TEST(CreatePDFPage, FormatCodesPerRecord) {
    cert::Element e = Box(ET::kRectangle, 20, 30, 40, 10);
    e.FontColor = 255;  // red, as the packed integer
    e.DynamicFormat = "Fmt";
    const FieldIndex fields{{"Bib", 0}, {"Fmt", 1}};
    const auto rect = [](pdfcraft::Color c, double left) {
        auto r = At<pdfcraft::RectElement>(left, 30, 40, 10);
        r->FillColor = c;
        return r;
    };
    const struct {
        std::string codes;
        std::string want;
    } cases[] = {
        {"", Straight([&](auto& b, auto&) {
             b.AddElement(rect(ColorRGB{255, 0, 0}, 20));
         })},
        {"C(transparent)", ""},
        {"c(0,0,255);LO(5)", Straight([&](auto& b, auto&) {
             b.AddElement(rect(ColorRGB{0, 0, 255}, 25));
         })},
        {"lo(5)", Straight([&](auto& b, auto&) {
             b.AddElement(rect(ColorRGB{255, 0, 0}, 20));
         })},  // LO only in capitals
    };
    for (const auto& c : cases) {
        const Drawn d = Draw(A4({e}), Values({"1", c.codes}), fields, {});
        ASSERT_TRUE(d.result);
        EXPECT_EQ(d.content, c.want) << c.codes;
    }
}

TEST(CreatePDFPage, TextsLanguagesAndNumbers) {
    cert::Element field = Box(ET::kFieldText, 10, 10, 100, 10);
    field.Data = "Name";
    cert::Element fixed = Box(ET::kText, 10, 30, 100, 10);
    fixed.Data = "{de:Urkunde|en:Certificate}";
    cert::Element number = Box(ET::kSetLetter, 10, 50, 100, 10);
    const FieldIndex fields{{"Bib", 0}, {"Name", 1}};
    const cert::Certificate layout = A4({field, fixed, number});

    const struct {
        std::string name;
        std::int64_t set, record;
        std::string lang;
        std::vector<std::string> shown, absent;
    } cases[] = {
        {"{de:Anna|en:Ann}", 2, 7, "en", {"Ann", "Certificate", "[B-7]"}, {"Urkunde"}},
        {"Bert", 0, 7, "de", {"Bert", "Urkunde", "[-7]"}, {"Certificate"}},
        {"", 27, 3, "fr", {"Certificate", "[27-3]"}, {}},  // an empty value draws nothing
    };
    for (const auto& c : cases) {
        const Drawn d = Draw(layout, Values({"1", c.name}), fields,
                             {.Set = SetLetter{c.set}, .RecordNumber = c.record, .Lang = c.lang});
        ASSERT_TRUE(d.result) << d.result.error().Text();
        for (const auto& s : c.shown) EXPECT_NE(d.content.find(Shown(s)), std::string::npos) << s;
        for (const auto& s : c.absent) EXPECT_EQ(d.content.find(Shown(s)), std::string::npos) << s;
    }

    // A date value in the date format.
    const Record dated{eventmodel::variant::RInt(1), eventmodel::variant::RDate(eventmodel::date::New(2026, 5, 17))};
    const Drawn d = Draw(A4({field}), dated, fields, {.DateFormat = lib::helpers::GetLayoutDateFormat("dd.mm.yyyy")});
    ASSERT_TRUE(d.result) << d.result.error().Text();
    EXPECT_NE(d.content.find(Shown("17.05.2026")), std::string::npos) << d.content;
}

TEST(CreatePDFPage, TextBoxHeightRuleAndShrinking) {
    const auto box = [](double height, double buffer, double size, bool shrink) {
        return [=](pdfcraft::Builder& b, const std::vector<pdfcraft::pdf::FontHandler*>& fonts) {
            auto t = At<pdfcraft::TextBoxElement>(20, 30, 50, 10);
            t->Text = "Anna Muster";
            t->Font = fonts[0];
            t->FontSize = size;
            t->VerticalAlign = 2;
            t->Color = ColorRGB{0, 0, 0};
            if (shrink) t->ShrinkToFit();
            t->Height = Mm(height);
            t->HeightBufferRel = buffer;
            b.AddElement(t);
        };
    };
    const auto layout = [](std::int64_t version, std::int64_t size, double w, double h) {
        cert::Element e = Box(ET::kText, 20, 30, w, h);
        e.Data = "Anna Muster";
        e.VAlignment = 2;
        e.FontSize = size;
        cert::Certificate c = A4({e});
        c.Version = version;
        return c;
    };
    const std::vector<std::string> font{"DejaVuSans.ttf"};
    const struct {
        std::int64_t version, size;
        std::string want;
    } cases[] = {
        {1, 12, Straight(box(12, 0, 12, false), font)},  // old layouts: 20 % taller
        {2, 12, Straight(box(10, 0.2, 12, false), font)},
        {2, -1, Straight(box(10, 0.2, 10000, true), font)},
        {1, -1, Straight(box(12, 0, 10000, true), font)},  // shrunk to the box first, then taller
    };
    for (const auto& c : cases) {
        const Drawn d = Draw(layout(c.version, c.size, 50, 10), {}, {}, {});
        ASSERT_TRUE(d.result) << d.result.error().Text();
        EXPECT_EQ(d.content, c.want) << c.version << " " << c.size;
    }

    // Without a box there is nothing to shrink to: 10 points, never 10000.
    const Drawn none = Draw(layout(2, -1, 0, 0), {}, {}, {});
    ASSERT_TRUE(none.result);
    EXPECT_NE(none.content.find("/F1 10 Tf"), std::string::npos) << none.content;
    EXPECT_EQ(none.content.find("10000"), std::string::npos);
}

TEST(CreatePDFPage, Barcodes) {
    const FieldIndex fields{{"Bib", 0}, {"Code", 1}};
    const auto layout = [](cert::ElementBarcodeType type) {
        cert::Element e = Box(ET::kBarcode, 20, 30, 30, 20);
        e.Data = "Code";
        e.BarcodeType = type;
        e.FontColorCMYK = "0,0,0,100";
        return A4({e});
    };
    const pdfcraft::Color black = ColorCMYK{0, 0, 0, 100};
    const struct {
        cert::ElementBarcodeType type;
        std::string value;
        Place want;
    } cases[] = {
        {cert::ElementBarcodeType::kCode128, "12345/RC",
         [&](auto& b, auto&) {
             auto bar = At<pdfcraft::BarcodeElement>(20, 30, 30, 20);
             bar->Text = "12345";
             bar->Flipped = true;
             bar->Color = black;
             bar->Type = pdfcraft::kBarcodeCode128;
             b.AddElement(bar);
         }},
        {cert::ElementBarcodeType::kCode39, "AB12",
         [&](auto& b, auto&) {
             auto bar = At<pdfcraft::BarcodeElement>(20, 30, 30, 20);
             bar->Text = "AB12";
             bar->Color = black;
             bar->Type = pdfcraft::kBarcodeCode39Alt;
             b.AddElement(bar);
         }},
        {cert::ElementBarcodeType::kQRCode, "https://example.com/7",
         [&](auto& b, auto&) {
             auto qr = std::make_shared<pdfcraft::QRCodeElement>();
             qr->Left = Mm(20), qr->Top = Mm(30), qr->Size = Mm(20);  // the smaller side
             qr->Text = "https://example.com/7";
             qr->Color = black;
             b.AddElement(qr);
         }},
        {cert::ElementBarcodeType::kDataMatrix, "7/RC",  // "/RC" flips only linear codes
         [&](auto& b, auto&) {
             auto dm = std::make_shared<pdfcraft::DataMatrixElement>();
             dm->Left = Mm(20), dm->Top = Mm(30), dm->Size = Mm(20);
             dm->Text = "7/RC";
             dm->Color = black;
             b.AddElement(dm);
         }},
        {cert::ElementBarcodeType::kCode128, "", nullptr},
    };
    for (const auto& c : cases) {
        const Drawn d = Draw(layout(c.type), Values({"1", c.value}), fields, {});
        ASSERT_TRUE(d.result) << d.result.error().Text();
        EXPECT_EQ(d.content, c.want ? Straight(c.want) : "") << c.value;
    }

    // The element refuses an unknown type when the page is built.
    cert::Certificate bad = layout(static_cast<cert::ElementBarcodeType>(7));
    genpdf::Creator c = genpdf::NewCreator(Pictures{}.Loader(), Fonts());
    c.Builder.NewPage(kA4Size);
    ASSERT_TRUE(CreatePDFPage(c, bad, 1, Values({"1", "12"}), fields, {}));
    EXPECT_FALSE(c.Builder.Build());
}

TEST(CreatePDFPage, ChipBarcodes) {
    cert::Element e = Box(ET::kChipBarcode, 20, 30, 60, 15);
    e.Data = "Chip";
    e.FontColorCMYK = "0,0,0,100";
    const cert::Certificate layout = A4({e});
    const FieldIndex fields{{"Bib", 0}, {"Chip", 1}};
    const auto barcode = [](std::string text, bool flipped) -> Place {
        return [=](auto& b, auto&) {
            auto bar = At<pdfcraft::BarcodeElement>(20, 30, 60, 15);
            bar->Text = text;
            bar->Flipped = flipped;
            bar->Color = ColorCMYK{0, 0, 0, 100};
            bar->Type = pdfcraft::kBarcodeCode128;
            b.AddElement(bar);
        };
    };
    const std::string f(kFNC1);
    const struct {
        std::string value;
        std::string text;  // "" draws nothing
        bool flipped;
    } cases[] = {
        {"37", "0037" + f + "73" + f + "02" + f + "1294", false},
        {"37/RC", "0037" + f + "73" + f + "02" + f + "1294", true},
        {"Chip", "1234" + f + "73" + f + "02" + f + "12", false},  // a preview record holds the field name
        {"", "", false},
    };
    for (const auto& c : cases) {
        chipBarcodeCreator chips(73, SetLetter{2}, &layout, true, "");
        const Drawn d = Draw(layout, Values({"101", c.value}), fields, {.RecordNumber = 12, .Chips = &chips});
        ASSERT_TRUE(d.result) << d.result.error().Text();
        std::string text = c.text;
        if (c.value == "Chip") text += ordinalBarcodeChecksum(text);
        EXPECT_EQ(d.content, c.text.empty() ? "" : Straight(barcode(text, c.flipped))) << c.value;
        EXPECT_EQ(chips.ordinalChipPosSlice.size(), c.text.empty() ? 0u : 1u);
    }

    // Without chip state (label sheets, list designs) nothing is drawn.
    EXPECT_EQ(Draw(layout, Values({"101", "37"}), fields, {.RecordNumber = 1}).content, "");

    const struct {
        std::string value, message;
    } bad[] = {
        {"12a", "invalid chip number \"12a\" in CETChipBarcode element: parsing \"12a\": invalid syntax"},
        {"*Old* x\"/RC",
         "invalid chip number \"*Old* x\\\"/RC\" in CETChipBarcode element: parsing \"x\\\"\": invalid syntax"},
        {"99999999999999999999",
         "invalid chip number \"99999999999999999999\" in CETChipBarcode element: parsing "
         "\"99999999999999999999\": value out of range"},
    };
    for (const auto& c : bad) {
        chipBarcodeCreator chips(73, SetLetter{2}, &layout, true, "");
        const Drawn d = Draw(layout, Values({"101", c.value}), fields, {.RecordNumber = 1, .Chips = &chips});
        ASSERT_FALSE(d.result);
        EXPECT_EQ(d.result.error().Text(), c.message);
        EXPECT_EQ(errors::No(d.result.error()), 422);
    }

    // The old form asks for the page's chip arrangement; without chip rectangles there is none.
    chipBarcodeCreator chips(73, SetLetter{2}, &layout, true, "");
    const Drawn old = Draw(layout, Values({"101", "*Old* 37"}), fields, {.RecordNumber = 1, .Chips = &chips});
    ASSERT_FALSE(old.result);
    EXPECT_EQ(old.result.error().Text(), "no chips found for ChipBarcode");
}

TEST(CreatePDFPage, PunchHolesMirroredOnEvenPages) {
    cert::Certificate layout = A4({});
    layout.Holes = 1;  // 9 mm from the edges inside the cuts
    layout.CutLeft = layout.CutTop = layout.CutRight = layout.CutBottom = 3;
    const pdfcraft::PageSize cut{Mm(204), Mm(291)};
    const auto holes = [&](bool mirrored) {
        return Oracle(cut, {}, [&](pdfcraft::Builder& b, auto&) {
            for (const auto& h : layout.GetHoles()) {
                auto c = std::make_shared<pdfcraft::CircleElement>();
                const double x = h.X.ToFloat64() - 3;
                c->X = Mm(mirrored ? 204 - x : x);
                c->Y = Mm(h.Y.ToFloat64() - 3);
                c->Radius = Mm(2.5);
                c->LineWidth = Mm(0.3);
                c->LineColor = ColorCMYK{0, 0, 0, 100};
                c->FillColor = ColorCMYK{0, 0, 0, 0};
                b.AddElement(c);
            }
        });
    };
    ASSERT_EQ(layout.GetHoles().size(), 4u);
    const PageOptions o{.OffsetLeft = -3, .OffsetTop = -3};
    EXPECT_EQ(Draw(layout, {}, {}, o, 1, nullptr, cut).content, holes(false));
    EXPECT_EQ(Draw(layout, {}, {}, o, 2, nullptr, cut).content, holes(true));
    EXPECT_EQ(Draw(layout, {}, {}, o, 3, nullptr, cut).content, holes(false));
    EXPECT_NE(holes(false), holes(true));
    EXPECT_EQ(Draw(layout, {}, {}, {.ForNewPrint = true}, 1).content, "");
}

TEST(CreatePDFPage, ArucoMarkersNumberedByLeftEdgePerPage) {
    const auto chip = [](double left, std::int64_t page) {
        cert::Element e = Box(ET::kRectangle, left, 100, 40, 60);
        e.FontColorCMYK = "arucochip";
        e.Page = page;
        return e;
    };
    cert::Certificate layout = A4({chip(100, 1), chip(20, 1), chip(60, 2)});
    const auto want = [](std::vector<std::pair<double, int>> rects, bool markers) {
        return Oracle(kA4Size, {}, [&](pdfcraft::Builder& b, auto&) {
            for (const auto& [left, id] : rects) {
                auto r = At<pdfcraft::RectElement>(left, 100, 40, 60);
                r->FillColor = ColorCMYK{0, 0, 0, 15};
                b.AddElement(r);
            }
            if (!markers) return;
            auto sorted = rects;
            std::sort(sorted.begin(), sorted.end());
            for (const auto& [left, id] : sorted) {
                auto m = std::make_shared<aruco::Element4x4>();
                m->ID = id;
                m->Left = Mm(left + 20 - 10);
                m->Top = Mm(100 + 30 - 10);
                m->Size = Mm(20);
                m->Color = ColorCMYK{0, 0, 0, 100};
                b.AddElement(m);
            }
        });
    };
    EXPECT_EQ(Draw(layout, {}, {}, {}, 1).content, want({{100, 1}, {20, 0}}, true));
    EXPECT_EQ(Draw(layout, {}, {}, {}, 2).content, want({{60, 0}}, true));
    layout.ChipType = 1;  // no markers, the chips still grey
    EXPECT_EQ(Draw(layout, {}, {}, {}, 1).content, want({{100, 1}, {20, 0}}, false));
}

TEST(CreatePDFPage, PicturesAndPlacedPages) {
    Pictures pictures;
    const std::string jpeg = lib::helpers::imagetest::MakeJpeg(40, 20);
    pictures.byName["logo.jpg"] = jpeg;
    {  // a one-page PDF to place
        pdfcraft::Builder b = pdfcraft::New();
        b.NewPage(kA4Size);
        pictures.byName["Back.PDF"] = *b.Build();
    }
    const FieldIndex fields{{"Bib", 0}, {"Photo", 1}};
    cert::Element embedded = Box(ET::kPicture, 10, 10, 40, 40);
    embedded.Data = lib::helpers::EncodeBase64(jpeg);
    embedded.PictureStretch = cert::ElementPictureStretchMode::kKeepProportions;
    embedded.Alignment = 2;
    embedded.VAlignment = 1;
    embedded.DynamicFormat = "Photo";  // a format field's alignment codes do not move pictures
    cert::Element file = Box(ET::kPictureFile, 60, 10, 40, 20);
    file.Data = "logo.jpg";
    cert::Element byField = Box(ET::kPictureField, 110, 10, 50, 50);
    byField.Data = "Photo";

    const auto want = [&] {
        return Straight([&](pdfcraft::Builder& b, auto&) {
            auto img = *b.NewImage(jpeg);
            auto box = At<pdfcraft::ImageBoxElement>(10, 10, 40, 40);
            box->Img = img;
            box->HorizontalAlign = 2;
            box->VerticalAlign = 1;
            auto stretched = At<pdfcraft::ImageElement>(60, 10, 40, 20);
            stretched->Img = *b.NewImage(jpeg);
            b.AddElement(box, stretched);
        });
    };
    const Drawn plain = Draw(A4({embedded, file}), Values({"1", "AL"}), fields, {}, 1, &pictures);
    ASSERT_TRUE(plain.result) << plain.result.error().Text();
    EXPECT_EQ(plain.content, want());

    // A PDF named by the field (any case of ".pdf") is placed as a form.
    const Drawn placed = Draw(A4({byField}), Values({"1", "Back.PDF"}), fields, {}, 1, &pictures);
    ASSERT_TRUE(placed.result) << placed.result.error().Text();
    EXPECT_NE(placed.content.find(" Do"), std::string::npos) << placed.content;

    // A picture that does not load ends the page with the loader's error as it is, unless in
    // compatibility mode, where the element is left out.
    const Drawn missing = Draw(A4({file, byField}), Values({"1", "gone.png"}), fields, {}, 1, &pictures);
    ASSERT_FALSE(missing.result);
    EXPECT_EQ(missing.result.error(), pictures.missing);
    const Drawn compat =
        Draw(A4({byField}), Values({"1", "gone.pdf"}), fields, {.CompatibilityMode = true}, 1, &pictures);
    ASSERT_TRUE(compat.result);
    EXPECT_EQ(compat.content, "");
    // An empty name draws nothing and loads nothing.
    pictures.loads.clear();
    EXPECT_TRUE(Draw(A4({byField}), Values({"1", ""}), fields, {}, 1, &pictures).result);
    EXPECT_TRUE(pictures.loads.empty());
    // Embedded data that is no picture fails even in compatibility mode.
    embedded.Data = lib::helpers::EncodeBase64("not a picture");
    EXPECT_FALSE(Draw(A4({embedded}), Values({"1", ""}), fields, {.CompatibilityMode = true}).result);
}

TEST(CreateChunks, InlineTags) {
    genpdf::Creator c = genpdf::NewCreator(Pictures{}.Loader(), Fonts());
    auto regular = *c.GetFont("DejaVu Sans", false, false);
    auto bold = *c.GetFont("DejaVu Sans", true, false);
    cert::Element e = Box(ET::kRichText, 0, 0, 100, 20);
    format::DynamicFormat base;
    base.FontSize = 12;
    base.Color = "0,0,0";

    struct Want {
        std::string text;
        bool bold = false;
        pdfcraft::Color color = ColorRGB{0, 0, 0};
        double size = 12;
        bool underline = false;
    };
    const struct {
        std::string in;
        std::vector<Want> want;
    } cases[] = {
        {"Winner <B;C(255,0,0)>Anna</b></c> Muster", {{"Winner "}, {"Anna", true, ColorRGB{255, 0, 0}}, {" Muster"}}},
        {"<fs(20)>big</FS>small", {{"big", false, ColorRGB{0, 0, 0}, 20}, {"small"}}},
        {"<U>a<B>b</u>c",
         {{"a", false, ColorRGB{0, 0, 0}, 12, true}, {"b", true, ColorRGB{0, 0, 0}, 12, true}, {"c", true}}},
        {"a > b", {{"a > b"}}},
        {"x<b", {{"x"}, {"b"}}},  // an unclosed tag is text without its "<"
        {"<><<i>>y", {{">y"}}},   // "<" inside a tag and ">" outside one are plain
        {"", {}},
    };
    for (const auto& t : cases) {
        auto chunks = createChunks(c, t.in, e, base);
        ASSERT_TRUE(chunks) << t.in;
        ASSERT_EQ(chunks->size(), t.want.size()) << t.in;
        for (std::size_t i = 0; i < t.want.size(); ++i) {
            const auto& got = (*chunks)[i];
            const Want& w = t.want[i];
            EXPECT_EQ(got.Text, w.text) << t.in;
            EXPECT_EQ(got.Font, w.bold ? bold.Font : regular.Font) << t.in << " " << w.text;
            EXPECT_FALSE(got.Bold);  // the bold face exists
            EXPECT_EQ(got.Color, w.color) << t.in << " " << w.text;
            EXPECT_EQ(got.FontSize, w.size) << t.in << " " << w.text;
            EXPECT_EQ(got.Underline, w.underline) << t.in << " " << w.text;
        }
    }

    // Without a bold face the bold run is simulated in the plain one; without any face it fails.
    genpdf::Creator plainOnly = genpdf::NewCreator(Pictures{}.Loader(), Fonts(true));
    auto simulated = createChunks(plainOnly, "<b>x", e, base);
    ASSERT_TRUE(simulated);
    ASSERT_EQ(simulated->size(), 1u);
    EXPECT_TRUE((*simulated)[0].Bold);
    e.FontName = "Nope";
    EXPECT_FALSE(createChunks(c, "x", e, base));
}

TEST(CreatePDFPage, RichTextBox) {
    cert::Element e = Box(ET::kRichText, 20, 30, 80, 15);
    e.Data = "Text";
    e.Alignment = 1;
    e.DynamicFormat = "Fmt";  // AR in the codes does not move a rich text
    e.FontColorCMYK = "0,0,0";
    const FieldIndex fields{{"Bib", 0}, {"Text", 1}, {"Fmt", 2}};
    const std::string want = Straight(
        [](pdfcraft::Builder& b, const std::vector<pdfcraft::pdf::FontHandler*>& fonts) {
            auto box = At<pdfcraft::TextChunkBoxElement>(20, 30, 80, 15);
            box->Chunks = {{.Text = "Winner ", .Font = fonts[0], .FontSize = 12, .Color = ColorRGB{0, 0, 0}},
                           {.Text = "Anna", .Font = fonts[1], .FontSize = 12, .Color = ColorRGB{255, 0, 0}}};
            box->TextAlign = 1;
            box->HeightBufferRel = 0.2;
            b.AddElement(box);
        },
        {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"});
    const Drawn d = Draw(A4({e}), Values({"1", "Winner <B;C(255,0,0)>Anna", "AR"}), fields, {});
    ASSERT_TRUE(d.result) << d.result.error().Text();
    EXPECT_EQ(d.content, want);

    e.FontSize = -1;
    const Drawn shrunk = Draw(A4({e}), Values({"1", "Winner <B>Anna", ""}), fields, {});
    ASSERT_TRUE(shrunk.result);
    EXPECT_EQ(shrunk.content.find("10000 Tf"), std::string::npos) << shrunk.content;
}

TEST(ParseColorExt, BlackReplacement) {
    genpdf::Creator c = genpdf::NewCreator(Pictures{}.Loader(), Fonts());
    cert::Certificate layout;
    layout.RGBBlackToCMYK = true;
    layout.CMYKBlackValue = "60,40,40,100";
    const pdfcraft::Color deep = ColorCMYK{60, 40, 40, 100};
    const struct {
        std::string text;
        bool toCMYK, forNewPrint;
        std::string blackValue;
        pdfcraft::Color want;
    } cases[] = {
        {"0,0,0", true, true, "60,40,40,100", deep},
        {"#000000", true, true, "60,40,40,100", deep},
        {"0", true, true, "60,40,40,100", deep},
        {"0,0,0", true, false, "60,40,40,100", ColorRGB{0, 0, 0}},  // preview: unchanged
        {"0,0,0", false, true, "60,40,40,100", ColorRGB{0, 0, 0}},
        {"0,0,1", true, true, "60,40,40,100", ColorRGB{0, 0, 1}},
        {"0,0,0,100", true, true, "60,40,40,100", ColorCMYK{0, 0, 0, 100}},
        {"0,0,0", true, true, "bad", {}},  // an unreadable replacement: no colour
        {"perfo", true, true, "60,40,40,100", {}},
    };
    for (const auto& t : cases) {
        layout.RGBBlackToCMYK = t.toCMYK;
        layout.CMYKBlackValue = t.blackValue;
        EXPECT_EQ(parseColorExt(t.text, c, layout, t.forNewPrint), t.want) << t.text;
    }
}

}  // namespace
}  // namespace zvshared::certificates::pagetest
