// Certificate documents: the field list, copies and their order, documents without records, pages
// per record, cuts and perforation colours, the loader's and the pages' errors, the limits on copies
// and short records, picture preloading and the compression threshold of large documents, the chip
// keywords; a document with every kind renders in pdftoppm and reads back in pdftotext.
#include "zvshared/certificates/pdfcreator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "lib/helpers/hash.h"
#include "lib/helpers/imagetest.h"
#include "zvshared/certificates/internal/testfixture.h"

namespace zvshared::certificates::pdfcreatortest {
namespace {

using namespace testfixture;
using ET = cert::ElementType;

struct Loader {
    std::vector<Record> records{};
    std::vector<std::vector<std::string>> asked{};
    errors::Error fail{};

    RecordLoader Fn() {
        return [this](const std::vector<std::string>& fields) -> Result<std::vector<Record>> {
            asked.push_back(fields);
            if (fail) return std::unexpected(fail);
            return records;
        };
    }
};

// Records of the bibs with their other values (one per field after Bib).
std::vector<Record> Bibs(std::initializer_list<std::int64_t> bibs, std::size_t fields = 2) {
    std::vector<Record> out;
    for (const auto b : bibs) {
        Record r{eventmodel::variant::RInt(b)};
        while (r.size() < fields) r.push_back(eventmodel::variant::RString(""));
        out.push_back(std::move(r));
    }
    return out;
}

struct Made {
    Result<std::string> pdf;
    Document doc;
};

Made Make(const cert::Certificate& layout, Loader& loader, PDFCreatorOptions o = {}, Pictures* pictures = nullptr,
          std::int64_t* threshold = nullptr) {
    Pictures none;
    PDFCreator c = NewPDFCreator(layout, loader.Fn(), (pictures ? *pictures : none).Loader(), Fonts(), std::move(o));
    c.Creator.Builder.CompressStreamsThreshold = 1 << 30;  // content as written, unless the document is large
    Made m{c.Create(), {}};
    if (threshold) *threshold = c.Creator.Builder.CompressStreamsThreshold;
    if (m.pdf) m.doc = Read(*m.pdf);
    return m;
}

TEST(CreateFieldList, NamesInLayoutOrderOnce) {
    const auto el = [](ET type, std::string data, std::string df = "") {
        cert::Element e = Box(type, 0, 0, 10, 10);
        e.Data = std::move(data);
        e.DynamicFormat = std::move(df);
        return e;
    };
    const struct {
        std::vector<cert::Element> elements;
        std::vector<std::string> want;
    } cases[] = {
        {{}, {"Bib", "ID"}},
        {{el(ET::kFieldText, "Bib"), el(ET::kRichText, "ID"), el(ET::kRichText, "Name", "Fmt")},
         {"Bib", "ID", "Name", "Fmt"}},
        {{el(ET::kBarcode, "Chip"), el(ET::kPictureField, "Photo", "Chip"), el(ET::kChipBarcode, "ChipNo"),
          el(ET::kFieldText, "name")},
         {"Bib", "ID", "Chip", "Photo", "ChipNo", "name"}},
        // Fixed texts, pictures, shapes and set numbers name no field, but their format field counts.
        {{el(ET::kText, "Hello", "TextFmt"), el(ET::kPicture, "AAAA"), el(ET::kPictureFile, "logo.png"),
          el(ET::kRectangle, "", "RectFmt"), el(ET::kSetLetter, "x")},
         {"Bib", "ID", "TextFmt", "RectFmt"}},
        {{el(ET::kFieldText, "Name"), el(ET::kFieldText, "NAME"), el(ET::kFieldText, "Name", "Name")},
         {"Bib", "ID", "Name", "NAME"}},
    };
    for (const auto& c : cases) {
        const FieldList f = CreateFieldList(A4(c.elements));
        EXPECT_EQ(f.Names, c.want);
        ASSERT_EQ(f.Index.size(), c.want.size());
        for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(f.Index.at(c.want[i]), i);
    }
}

TEST(PDFCreator, CopiesOrderPagesAndKeywords) {
    const struct {
        std::int64_t copies;
        std::string records;  // the bibs in print order
    } cases[] = {
        {2, "101,102,101,102"},  {3, "101,102,101,102,101,102"},
        {-2, "101,101,102,102"}, {0, "101,102"},
        {-1, "101,102"},         {1, "101,102"},
    };
    for (const auto& c : cases) {
        cert::Certificate layout = A4({});
        layout.Copies = c.copies;
        Loader loader{Bibs({101, 102})};
        Made m = Make(layout, loader, {.Set = SetLetter{2}, .OrderID = 73});
        ASSERT_TRUE(m.pdf) << m.pdf.error().Text();
        std::string want = "Bibs:73,B\r\n", bibs = c.records;
        int n = 0;
        for (std::size_t at = 0; at < bibs.size(); at += 4)
            want += std::to_string(++n) + "," + bibs.substr(at, 3) + "\r\n";
        EXPECT_EQ(m.doc.keywords, want) << c.copies;
        EXPECT_EQ(m.doc.contents.size(), static_cast<std::size_t>(n)) << c.copies;
        EXPECT_EQ(loader.asked.size(), 1u);
        EXPECT_EQ(m.doc.title, "Certificates");
    }

    // An element on page 3 gives three pages per record, the others empty.
    cert::Element late = Box(ET::kRectangle, 10, 10, 10, 10);
    late.FontColorCMYK = "0,0,0,100";
    late.Page = 3;
    Loader loader{Bibs({1, 2})};
    Made m = Make(A4({late}), loader);
    ASSERT_TRUE(m.pdf);
    ASSERT_EQ(m.doc.contents.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(m.doc.contents[i].empty(), i % 3 != 2) << i;
    EXPECT_EQ(m.doc.keywords, "");  // no order ID
}

TEST(PDFCreator, NoRecordsGiveOneEmptyPage) {
    cert::Certificate layout = A4({Box(ET::kRectangle, 10, 10, 10, 10)});
    layout.CutLeft = layout.CutRight = 5;
    Loader loader;
    Made m = Make(layout, loader, {.OrderID = 73});
    ASSERT_TRUE(m.pdf) << m.pdf.error().Text();
    ASSERT_EQ(m.doc.contents.size(), 1u);
    EXPECT_EQ(m.doc.contents[0], "");
    EXPECT_NEAR(m.doc.boxes[0].URX, Mm(200).Pt(), 1e-3);
    EXPECT_EQ(m.doc.keywords, "");
}

TEST(PDFCreator, CutsAndPerforation) {
    cert::Element perfo = Box(ET::kRectangle, 10, 20, 30, 40);
    perfo.FontColorCMYK = "perfo";
    cert::Element black = Box(ET::kRectangle, 50, 20, 30, 40);
    black.FontColorCMYK = "0,0,0,100";
    cert::Certificate layout = A4({perfo, black});
    layout.CutLeft = layout.CutTop = layout.CutRight = layout.CutBottom = 3;

    const auto want = [](const pdfcraft::PageSize& size, double shift, std::optional<pdfcraft::ColorCMYK> perfoColor) {
        return Oracle(size, {}, [&](pdfcraft::Builder& b, auto&) {
            if (perfoColor) {
                auto r = std::make_shared<pdfcraft::RectElement>();
                r->Left = Mm(10 - shift), r->Top = Mm(20 - shift), r->Width = Mm(30), r->Height = Mm(40);
                r->LineWidth = Mm(0.3);
                r->LineColor = *perfoColor;
                r->DashPattern = pdfcraft::NewDashPattern(Mm(1.5), {Mm(3), Mm(3)});
                b.AddElement(r);
            }
            auto r = std::make_shared<pdfcraft::RectElement>();
            r->Left = Mm(50 - shift), r->Top = Mm(20 - shift), r->Width = Mm(30), r->Height = Mm(40);
            r->FillColor = pdfcraft::ColorCMYK{0, 0, 0, 100};
            b.AddElement(r);
        });
    };
    const pdfcraft::PageSize cut{Mm(204), Mm(291)};
    const struct {
        std::string printMode;
        bool forNewPrint;
        pdfcraft::PageSize size;
        std::string content;
    } cases[] = {
        {"1C", false, cut, want(cut, 3, pdfcraft::ColorCMYK{0, 0, 0, 50})},
        {"1c", false, cut, want(cut, 3, pdfcraft::ColorCMYK{0, 100, 100, 0})},
        {"4C", false, cut, want(cut, 3, pdfcraft::ColorCMYK{0, 100, 100, 0})},
        {"1C", true, kA4Size, want(kA4Size, 0, std::nullopt)},  // the full sheet: no perforations
    };
    for (const auto& c : cases) {
        layout.PrintMode = c.printMode;
        Loader loader{Bibs({1})};
        Made m = Make(layout, loader, {.ForNewPrint = c.forNewPrint});
        ASSERT_TRUE(m.pdf) << m.pdf.error().Text();
        ASSERT_EQ(m.doc.contents.size(), 1u);
        EXPECT_NEAR(m.doc.boxes[0].URX, c.size[0].Pt(), 1e-3);
        EXPECT_NEAR(m.doc.boxes[0].URY, c.size[1].Pt(), 1e-3);
        EXPECT_EQ(m.doc.contents[0], c.content) << c.printMode << " " << c.forNewPrint;
    }
}

TEST(PDFCreator, Errors) {
    cert::Element photo = Box(ET::kPictureField, 10, 10, 10, 10);
    photo.Data = "Photo";
    const cert::Certificate layout = A4({photo});

    // The loader's error comes back as it is, and nothing else happens.
    Loader failing;
    failing.fail = errors::New("event server gone", errors::ErrNo{503});
    Made m = Make(layout, failing);
    ASSERT_FALSE(m.pdf);
    EXPECT_EQ(m.pdf.error(), failing.fail);

    // A page error names its record.
    Pictures pictures;
    pictures.byName["a.jpg"] = lib::helpers::imagetest::MakeJpeg(4, 4);
    Loader loader;
    loader.records = {Values({"1", "", "a.jpg"}), Values({"2", "", "b.jpg"})};
    m = Make(layout, loader, {}, &pictures);
    ASSERT_FALSE(m.pdf);
    EXPECT_EQ(m.pdf.error().Text(), "error building page(s) for record 2: picture not found");
    EXPECT_TRUE(errors::Is(m.pdf.error(), pictures.missing));
    EXPECT_EQ(errors::No(m.pdf.error()), 404);
    // ... unless in compatibility mode.
    EXPECT_TRUE(Make(layout, loader, {.CompatibilityMode = true}, &pictures).pdf);

    // Copies beyond 1000 either way are refused before anything is loaded.
    for (const std::int64_t copies : {1001, -1001}) {
        cert::Certificate many = layout;
        many.Copies = copies;
        Loader l{Bibs({1}, 3)};
        Made refused = Make(many, l);
        ASSERT_FALSE(refused.pdf);
        EXPECT_EQ(errors::No(refused.pdf.error()), 422);
        EXPECT_TRUE(l.asked.empty());
    }
    cert::Certificate most = A4({});
    most.Copies = -1000;
    Loader one{Bibs({1})};
    EXPECT_TRUE(Make(most, one).pdf);

    // A record shorter than the field list is the loader's fault, never read past its end.
    Loader shortRecords{Bibs({1}, 3)};
    shortRecords.records.push_back({eventmodel::variant::RInt(2), eventmodel::variant::RString("")});
    Made bad = Make(layout, shortRecords);
    ASSERT_FALSE(bad.pdf);
    EXPECT_EQ(bad.pdf.error().Text(), "record has fewer values than fields");
    EXPECT_EQ(errors::No(bad.pdf.error()), 422);
}

TEST(PDFCreator, PreloadAndLargeDocuments) {
    cert::Element photo = Box(ET::kPictureField, 10, 10, 10, 10);
    photo.Data = "Photo";
    const cert::Certificate layout = A4({photo});
    Pictures pictures;
    pictures.byName["a.jpg"] = lib::helpers::imagetest::MakeJpeg(4, 4);
    pictures.byName["b.jpg"] = lib::helpers::imagetest::MakeJpeg(5, 4);
    const auto records = [](std::size_t n) {
        const char* names[] = {"a.jpg", "b.jpg", "gone.jpg", "x.PDF", ""};
        std::vector<Record> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(Values({std::to_string(i + 1), "", names[i % 5]}));
        return out;
    };
    // Above 100 records every field picture is preloaded once (PDF files not), and each loaded one is
    // drawn from the cache; a failure is not kept, so the 20 records naming it ask again.
    const struct {
        std::size_t records;
        int goneLoads;
    } cases[] = {{100, 20}, {101, 21}};
    for (const auto& c : cases) {
        pictures.loads.clear();
        Loader loader{records(c.records)};
        Made m = Make(layout, loader, {.CompatibilityMode = true}, &pictures);
        ASSERT_TRUE(m.pdf) << m.pdf.error().Text();
        EXPECT_EQ(pictures.loads["a.jpg"], 1) << c.records;
        EXPECT_EQ(pictures.loads["b.jpg"], 1) << c.records;
        EXPECT_EQ(pictures.loads["gone.jpg"], c.goneLoads) << c.records;
        EXPECT_EQ(pictures.loads["x.PDF"], 20) << c.records;
    }

    // Above 1000 records after copies fewer streams are compressed.
    for (const auto& [bibs, copies, want] : {std::tuple{500, 2, 500}, std::tuple{501, 2, 100000}}) {
        cert::Certificate empty = A4({});
        empty.Copies = copies;
        std::vector<Record> rs;
        for (int i = 0; i < bibs; ++i) rs.push_back(Values({std::to_string(i), ""}));
        Loader loader{rs};
        Pictures none;
        PDFCreator c = NewPDFCreator(empty, loader.Fn(), none.Loader(), Fonts(), {});
        ASSERT_TRUE(c.Create());
        EXPECT_EQ(c.Creator.Builder.CompressStreamsThreshold, want) << bibs;
    }
}

TEST(PDFCreator, ChipKeywordsOnePerRecord) {
    cert::Element chipRect = Box(ET::kRectangle, 20, 150, 40, 120);
    chipRect.FontColorCMYK = "chip";
    cert::Element barcode = Box(ET::kChipBarcode, 20, 20, 60, 15);
    barcode.Data = "Chip";
    cert::Certificate layout = A4({chipRect, barcode});
    Loader loader;
    loader.records = {Values({"101", "", "37"}), Values({"102", "", ""}), Values({"103", "", "39/RC"})};
    Made m = Make(layout, loader, {.Set = SetLetter{2}, .OrderID = 73});
    ASSERT_TRUE(m.pdf) << m.pdf.error().Text();
    // The chip of 27 mm centred in the 40 mm rectangle: 26.5 mm from the left edge; 108 mm in 120 mm.
    EXPECT_EQ(m.doc.keywords, "ChipBibs:73,B\r\n1,101,37,\"33:26\"\r\n2,102,0,\"\"\r\n3,103,39,\"33:26\"\r\n");
}

TEST(PDFCreator, RendersAndReadsBack) {
    Pictures pictures;
    pictures.byName["photo.jpg"] = lib::helpers::imagetest::MakeJpeg(60, 80);
    cert::Element name = Box(ET::kFieldText, 20, 20, 170, 20);
    name.Data = "Name";
    name.FontSize = 24;
    name.Alignment = 1;
    cert::Element title = Box(ET::kText, 20, 50, 170, 15);
    title.Data = "{de:Urkunde|en:Certificate}";
    title.DynamicFormat = "Fmt";
    cert::Element qr = Box(ET::kBarcode, 20, 80, 40, 40);
    qr.Data = "Link";
    qr.BarcodeType = cert::ElementBarcodeType::kQRCode;
    qr.FontColorCMYK = "0,0,0,100";
    cert::Element photo = Box(ET::kPictureField, 120, 80, 60, 80);
    photo.Data = "Photo";
    photo.PictureStretch = cert::ElementPictureStretchMode::kKeepProportions;
    cert::Element chip = Box(ET::kChipBarcode, 20, 200, 80, 20);
    chip.Data = "Chip";
    cert::Element chipRect = Box(ET::kRectangle, 120, 180, 40, 100);
    chipRect.FontColorCMYK = "arucochip";
    cert::Element rich = Box(ET::kRichText, 20, 130, 90, 20);
    rich.Data = "Note";
    cert::Certificate layout = A4({name, title, qr, photo, chip, chipRect, rich});
    layout.Holes = 1;
    Loader loader;
    loader.records = {
        Values({"7", "1", "Anna Muster", "B;C(200,0,0)", "https://127.0.0.1/r/7", "photo.jpg", "3712",
                "Fast <b>and</b> far"}),
        Values({"8", "2", "Bert Beispiel", "", "https://127.0.0.1/r/8", "photo.jpg", "3713", "Second"}),
    };
    Made m = Make(layout, loader, {.Lang = "en", .OrderID = 73}, &pictures);
    ASSERT_TRUE(m.pdf) << m.pdf.error().Text();
    ASSERT_EQ(m.doc.contents.size(), 2u);
    EXPECT_EQ(RunOn(*m.pdf, "qpdf --check {in}"), 0);
    EXPECT_EQ(RunOn(*m.pdf, "pdftoppm -r 30 -png {in} {out}"), 0);
    std::string text;
    ASSERT_EQ(RunOn(*m.pdf, "pdftotext -layout {in} -", &text), 0);
    for (const char* want : {"Anna Muster", "Bert Beispiel", "Certificate", "Fast and far", "Second"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
}

}  // namespace
}  // namespace zvshared::certificates::pdfcreatortest
