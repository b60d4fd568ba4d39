#include "tavro/pkg/event/labels/labels.h"

#define ZX_USE_UTF8 1  // texts of results as UTF-8
#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/files.h"
#include "lib/helpers/picture.h"
#include "lib/testsupport/testsupport.h"
#include "pdfcraft/barcodes.h"
#include "pdfcraft/text.h"
#include "tavro/pkg/event/certificates/certificates.h"
#include "tavro/pkg/event/eventtest/documents.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/pictures/pictures.h"

namespace tavro::event::labels {
namespace {

namespace decimal = eventmodel::decimal;
namespace variant = eventmodel::variant;
using eventmodel::certificate::Certificate;
using eventmodel::certificate::Element;
using eventmodel::certificate::ElementType;
using eventmodel::label::BarcodeType;
using eventmodel::label::LabelDirection;

using gen::NoPictures;

zvshared::genpdf::FontLoader sansFonts() { return eventtest::SansFonts({"Sans", "Arial"}); }

Decimal D(const char* s) { return decimal::FromString(s).value(); }

std::optional<std::string> shell(const std::string& command) { return lib::testsupport::CommandOutput(command); }

TEST(GridCount, Table) {
    struct Case {
        const char* what;
        const char *sheet, *pitch, *before, *after, *size;
        std::int64_t want;
    };
    const Case cases[] = {
        {"A4 landscape across: 4.78", "297", "60", "10", "0", "60", 4},
        {"down with a top margin: 6.67", "210", "30", "10", "0", "30", 6},
        {"down without margins", "210", "30", "0", "0", "30", 7},
        {"3.99996 rounds to 4 before the cut", "99.999", "25", "0", "0", "25", 4},
        {"3.9999 is cut to 3", "99.9975", "25", "0", "0", "25", 3},
        {"none fits: still 1", "50", "60", "10", "10", "60", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gridCount(D(c.sheet), D(c.pitch), D(c.before), D(c.after), D(c.size)), c.want) << c.what;
    }
}

TEST(PrintFilter, Table) {
    struct Case {
        const char* filter;
        std::vector<std::int64_t> contests;
        const char* bibs;
        const char* want;
    };
    const Case cases[] = {
        {"", {}, "", ""},
        {"", {}, "1-20", R"( inRange([Bib]; "1-20"))"},
        {"", {}, R"(1"5)", R"( inRange([Bib]; "1""5"))"},
        {"[Age]>30", {3, 5}, "", R"(([Age]>30) AND [Contest] IN "3,5")"},
        {"[Age]>30", {3}, "7", R"((([Age]>30) AND  inRange([Bib]; "7")) AND [Contest] IN "3")"},
    };
    for (const auto& c : cases) {
        Label l;
        l.Filter = c.filter;
        EXPECT_EQ(printFilter(l, c.contests, c.bibs), c.want) << c.filter << " " << c.bibs;
    }
}

TEST(BarcodeText, PaddedToFourDigits) {
    EXPECT_EQ(barcodeText(7), "0007");
    EXPECT_EQ(barcodeText(123), "0123");
    EXPECT_EQ(barcodeText(12345), "12345");
    EXPECT_EQ(barcodeText(0), "0000");
}

// Labels of 60 x 30 on a 130 x 70 mm sheet with margins of 5: a 2 x 2 grid.
Label smallSheet() {
    Label l = eventmodel::label::Starting();
    l.PageSize = eventmodel::page::Size::kUserDefined;
    l.PageFormat = eventmodel::page::Format::kPortrait;
    l.PageWidth = decimal::FromInt(130);
    l.PageHeight = decimal::FromInt(70);
    l.PageMarginLeft = l.PageMarginTop = l.PageMarginRight = l.PageMarginBottom = decimal::FromInt(5);
    l.Expression = "[FLName]";
    l.FontName = "Sans";
    return l;
}

struct Run {
    std::vector<std::string> asked;
    std::unique_ptr<Creator> creator;
};

Run prepare(Label l, int records, std::int64_t startRow = 1, std::int64_t startColumn = 1,
            std::map<std::string, Certificate> layouts = {}) {
    Run run;
    run.creator = std::make_unique<Creator>(
        std::move(l),
        [&run, records](const std::vector<std::string>& fields) -> errors::Result<Records> {
            run.asked = fields;
            Records out;
            for (int i = 1; i <= records; ++i) {
                Records::value_type r;
                for (const auto& f : fields) {
                    r.push_back(f == "Bib" ? variant::RInt(i) : variant::RString(f + " " + std::to_string(i)));
                }
                out.push_back(std::move(r));
            }
            return out;
        },
        [layouts](const std::string& name) -> errors::Result<Certificate> {
            const auto it = layouts.find(name);
            if (it == layouts.end()) return std::unexpected(gen::Fail("certificate invalid", 404));
            return it->second;
        },
        NoPictures(), sansFonts(), Creator::Options{.startRow = startRow, .startColumn = startColumn});
    auto err = run.creator->Prepare();
    EXPECT_FALSE(err) << err.Text();
    return run;
}

// The (left, top) of the text boxes on a page, in mm.
std::vector<std::pair<double, double>> boxes(Creator& c, std::int64_t page) {
    std::vector<std::pair<double, double>> out;
    EXPECT_FALSE(c.Builder().SelectPage(page));
    for (const auto& e : c.Builder().CurrPage()->Elements()) {
        if (auto t = dynamic_cast<const pdfcraft::TextBoxElement*>(e.get()))
            out.emplace_back(t->Left.Value, t->Top.Value);
    }
    return out;
}

using Places = std::vector<std::pair<double, double>>;
// The text box of the label at row r, column c of the small sheet.
std::pair<double, double> at(int r, int c) { return {5 + 60.0 * c + 3, 5 + 30.0 * r + 1.5}; }

TEST(Creator, FillOrderAcrossPages) {
    Label l = smallSheet();
    l.Direction = LabelDirection::kByColumn;
    auto run = prepare(l, 5);
    EXPECT_EQ(run.creator->Columns(), 2);
    EXPECT_EQ(run.creator->Rows(), 2);
    ASSERT_EQ(run.creator->Builder().PageCount(), 2u);
    EXPECT_EQ(boxes(*run.creator, 1), (Places{at(0, 0), at(1, 0), at(0, 1), at(1, 1)}));
    EXPECT_EQ(boxes(*run.creator, 2), (Places{at(0, 0)}));

    l.Direction = LabelDirection::kByRow;
    run = prepare(l, 4);
    ASSERT_EQ(run.creator->Builder().PageCount(), 1u);  // a full page and no record after it: no new page
    EXPECT_EQ(boxes(*run.creator, 1), (Places{at(0, 0), at(0, 1), at(1, 0), at(1, 1)}));

    run = prepare(l, 0);
    EXPECT_EQ(run.creator->Builder().PageCount(), 1u);
    EXPECT_TRUE(boxes(*run.creator, 1).empty());
}

TEST(Creator, StartPositionsAndSizes) {
    Label l = smallSheet();
    struct Case {
        std::int64_t row, column;
        std::pair<double, double> first;
    };
    for (const Case& c : {Case{2, 2, at(1, 1)}, Case{2, 1, at(1, 0)}, Case{5, 2, at(0, 1)}, Case{0, 0, at(0, 0)}}) {
        auto run = prepare(l, 1, c.row, c.column);
        EXPECT_EQ(boxes(*run.creator, 1), (Places{c.first})) << c.row << "," << c.column;
    }
    // A pitch below the label size is raised to it; a width of 0 means 60.
    l.Width = Decimal();
    l.SpacingHorizontal = decimal::FromInt(10);
    auto run = prepare(l, 2);
    EXPECT_EQ(boxes(*run.creator, 1), (Places{at(0, 0), at(0, 1)}));
}

TEST(Creator, FieldList) {
    Certificate design;
    design.Elements = std::vector<Element>{{.Type = ElementType::kFieldText,
                                            .Data = "Club",
                                            .Width = decimal::FromInt(20),
                                            .Height = decimal::FromInt(5),
                                            .FontName = "Sans",
                                            .FontSize = 8,
                                            .Page = 1},
                                           {.Type = ElementType::kFieldText,
                                            .Data = "[FLName]",
                                            .Width = decimal::FromInt(20),
                                            .Height = decimal::FromInt(5),
                                            .FontName = "Sans",
                                            .FontSize = 8,
                                            .Page = 1}};
    Label l = smallSheet();
    l.Design = "Back";
    auto run = prepare(l, 1, 1, 1, {{"Back", design}});
    EXPECT_EQ(run.asked, (std::vector<std::string>{"[FLName]", "Bib", "ID", "Club"}));
    l.Design.clear();
    l.Expression = "Bib";
    run = prepare(l, 1);
    EXPECT_EQ(run.asked, (std::vector<std::string>{"Bib"}));
    l.Design = "Missing";
    Creator c(
        l, [](const auto&) { return errors::Result<Records>(); },
        [](const std::string&) -> errors::Result<Certificate> {
            return std::unexpected(gen::Fail("certificate invalid", 404));
        },
        NoPictures(), sansFonts(), {});
    EXPECT_EQ(errors::No(c.Prepare()), 404);
}

TEST(Creator, BarcodesReadBack) {
    Label l = smallSheet();
    l.BarcodeType = BarcodeType::kCode128;
    auto run = prepare(l, 2);
    // The text box moves to the bottom of the label, the barcode fills the rest.
    std::vector<const pdfcraft::BarcodeElement*> codes;
    ASSERT_FALSE(run.creator->Builder().SelectPage(1));
    double textTop = 0;
    for (const auto& e : run.creator->Builder().CurrPage()->Elements()) {
        if (auto b = dynamic_cast<const pdfcraft::BarcodeElement*>(e.get())) codes.push_back(b);
        if (auto t = dynamic_cast<const pdfcraft::TextBoxElement*>(e.get()); t && textTop == 0) {
            textTop = t->Top.Value;
            const double th = t->TextHeight().Mm();
            EXPECT_NEAR(textTop, 5 + 0.95 * 30 - th, 1e-9);
        }
    }
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_EQ(codes[0]->Text, "0001");
    EXPECT_EQ(codes[1]->Text, "0002");
    EXPECT_NEAR(codes[0]->Top.Value, 5 + 1.5, 1e-9);

    auto pdf = run.creator->Builder().Build();
    ASSERT_TRUE(pdf) << pdf.error().Text();
    lib::testsupport::TempDir dir;
    const std::string file = (dir.Path() / "labels.pdf").string();
    std::ofstream(file, std::ios::binary) << *pdf;
    ASSERT_TRUE(shell("pdftoppm -r 300 -gray -png '" + file + "' '" + (dir.Path() / "p").string() + "'"));
    auto png = lib::helpers::ReadFile((dir.Path() / "p-1.png").string());
    ASSERT_TRUE(png);
    auto pic = lib::helpers::DecodePicture(*png, 100'000'000);
    ASSERT_TRUE(pic);
    std::string lum;
    const std::size_t bpp = pic->kind == lib::helpers::RawPicture::kGray ? 1 : 4;
    for (std::size_t i = 0; i < pic->pixels.size(); i += bpp) lum.push_back(pic->pixels[i]);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::Code128);
    hints.setTryHarder(true);
    // Each label on its own: 60 x 30 mm from (5 + 60 c, 5) mm at 300 dpi.
    std::vector<std::string> texts;
    const double px = 300 / 25.4;
    for (int c = 0; c < 2; ++c) {
        const int x0 = int((5 + 60 * c) * px), y0 = int(5 * px), w = int(60 * px), h = int(30 * px);
        ASSERT_LE(x0 + w, pic->width);
        const auto* data = reinterpret_cast<const std::uint8_t*>(lum.data()) +
                           std::size_t(y0) * std::size_t(pic->width) + std::size_t(x0);
        const auto found = ZXing::ReadBarcode(ZXing::ImageView(data, w, h, ZXing::ImageFormat::Lum, pic->width), hints);
        texts.push_back(found.isValid() ? found.text() : "<unread>");
    }
    std::ranges::sort(texts);
    EXPECT_EQ(texts, (std::vector<std::string>{"0001", "0002"}));
}

class Sheets : public ::testing::Test {
protected:
    Sheets() {
        pics = std::make_shared<pictures::Command>(ev.Client(), pictures::Options{.eventID = "17"});
        certs = std::make_shared<certificates::Command>(ev.Client(), pics, certificates::Options{.fonts = sansFonts()});
    }
    eventtest::Event ev;
    std::shared_ptr<pictures::Command> pics;
    std::shared_ptr<certificates::Command> certs;
};

TEST_F(Sheets, NewSaveAndPrint) {
    Command c(ev.Client(), pics, certs);
    ev.SetSetting("EventCountry", variant::RInt(840));
    auto l = c.New("Envelopes");
    ASSERT_TRUE(l) << l.error().Text();
    EXPECT_EQ(l->PageSize, eventmodel::page::Size::kLetter);
    EXPECT_EQ(l->PageWidth, decimal::FromInt(216));
    EXPECT_EQ(l->PageHeight, decimal::FromInt(279));
    EXPECT_EQ(l->Expression, "#[Bib]\r\n[FLName]\r\n[ContestName]");
    EXPECT_EQ(errors::No(ErrorOf(c.New("envelopes"))), 400);

    ev.SetSetting("Label_Broken", variant::RString("{\"LabelName\":"));
    EXPECT_EQ(ErrorOf(c.Get("Broken")).Text(), "error parsing label from json");

    l->FontName = "Sans";
    l->Sort1 = "Lastname";
    l->SortDesc1 = true;
    ev.AnswerData("data/list", "", {.Code = 1, .Body = R"([["#1\r\nAnna","1"],["#2\r\nBen","2"]])"});
    auto pdf = c.Create(*l, {3}, "1-9", 1, 1, nullptr);
    ASSERT_TRUE(pdf) << pdf.error().Text();
    eventtest::Request asked;
    for (const auto& r : ev.Log()) {
        if (r.Path == "data/list") asked = r;
    }
    EXPECT_EQ(asked.Query.at("filter"), R"(( inRange([Bib]; "1-9")) AND [Contest] IN "3")");
    EXPECT_EQ(asked.Query.at("sort"), R"(["Lastname DESC"])");
    EXPECT_EQ(asked.Query.at("fields"), R"(["#[Bib]\r\n[FLName]\r\n[ContestName]","Bib"])");

    // Without a sort the bib orders.
    l->Sort1.clear();
    ASSERT_TRUE(c.Create(*l, {}, "", 1, 1, nullptr));
    for (const auto& r : ev.Log()) {
        if (r.Path == "data/list") asked = r;
    }
    EXPECT_EQ(asked.Query.at("sort"), R"(["Bib"])");
}

}  // namespace
}  // namespace tavro::event::labels
