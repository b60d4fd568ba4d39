#include "tavro/pkg/event/lists/pdfcreator.h"
#include "lib/testsupport/testsupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "lib/helpers/imagetest.h"
#include "lib/utf8/utf8.h"
#include "pdfcraft/pdfcraft.h"
#include "tavro/pkg/event/eventtest/documents.h"
#include "tavro/pkg/event/eventtest/eventtest.h"

namespace tavro::event::lists {

// The tests' view of a creator's state and steps.
struct PDFCreatorPeer {
    static double& y(PDFCreator& p) { return p.y_; }
    static int column(const PDFCreator& p) { return p.currColumn_; }
    static int pages(const PDFCreator& p) { return p.pageCount_; }
    static double colStart(const PDFCreator& p) { return p.currPageYColStart_; }
    static std::int64_t firstID(const PDFCreator& p) { return p.firstID_; }
    static std::size_t records(const PDFCreator& p) { return p.recordCount_; }
    static errors::Result<double> groupHeight(PDFCreator& p, std::size_t r, std::size_t n) {
        return p.getGroupHeight(r, n);
    }
};

namespace {

using eventmodel::certificate::Certificate;
using eventmodel::list::Field;
using eventmodel::list::Order;
using eventmodel::list::PageBreak;
using eventmodel::list::ShowAt;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;
using eventmodel::variant::Variant;
using Request = eventtest::Request;
namespace decimal = eventmodel::decimal;
namespace genpdf = zvshared::genpdf;

constexpr const char* kMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A font of fixed advances: every character of "Mono" is equally wide in every style.
genpdf::FontLoader monoFonts() {
    return [](const std::string& name) -> errors::Result<genpdf::FontFile> {
        static const std::map<std::string, std::string> files = {{"Mono", ".ttf"},
                                                                 {"Mono Bold", "-Bold.ttf"},
                                                                 {"Mono Italic", "-Oblique.ttf"},
                                                                 {"Mono Bold Italic", "-BoldOblique.ttf"}};
        const auto it = files.find(name);
        if (it == files.end()) return std::unexpected(errors::New("font " + name + " not found", errors::ErrNo{404}));
        const std::string path = std::string(kMono) + it->second;
        return genpdf::FontFile{readFile(path), path};
    };
}

// Pictures by name, each call counted; concurrency measured while a call waits for company.
struct Pictures {
    std::map<std::string, std::string> files;
    std::atomic<int> calls = 0, inside = 0, most = 0;
    int waitFor = 0;  // a call waits (at most 5 s) until this many are inside at once
    std::mutex mu;
    std::condition_variable cv;

    genpdf::PictureLoader Loader() {
        return [this](const std::string& name) -> errors::Result<std::string> {
            ++calls;
            const int now = ++inside;
            for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
            }
            if (waitFor > 0) {
                std::unique_lock l(mu);
                cv.notify_all();
                cv.wait_for(l, std::chrono::seconds(5), [&] { return most >= waitFor; });
            }
            --inside;
            const auto it = files.find(name);
            if (it == files.end())
                return std::unexpected(errors::New("picture " + name + " not found", errors::ErrNo{404}));
            return it->second;
        };
    }
};

std::vector<Variant> row(std::initializer_list<Variant> values) { return values; }

// A list on a 200 x 100 mm page with margins of 10 (page column 180 mm wide), font "Mono" 10 pt.
struct ListPDF : ::testing::Test {
    void SetUp() override {
        def = NewList("Results");
        def.FontName = "Mono";
        def.ColumnHeadsFontName = "Mono";
        def.ColumnHeadsShow = ShowAt::kNever;
        def.SepLine = false;
        def.PageSize = eventmodel::page::Size::kUserDefined;
        def.PageWidth = decimal::FromInt(200);
        def.PageHeight = decimal::FromInt(100);
        // No page header or footer text; the footer's rule still takes 1 mm.
        def.HeadLine1Show = def.HeadLine2Show = ShowAt::kNever;
        def.FooterText3.clear();
        def.Fields.emplace();
        def.Orders.emplace();
    }

    // Returns a creator over rows; each row gets its "ID" (its number from 1) appended.
    std::unique_ptr<PDFCreator> Make(std::vector<std::vector<Variant>> rows) {
        List l = def;
        check(l);
        auto texts = NewHeaderFooterText(ev.Client(), "ev1", &l, {}, "", "", "", lang);
        EXPECT_TRUE(texts) << texts.error().Text();
        std::int64_t id = 0;
        for (auto& r : rows) r.push_back(RInt(++id));
        return NewPDFCreator(
            l, lang, ev.Client(), pictures.Loader(), std::move(*texts), "",
            [this, rows = std::move(rows)](const std::vector<std::string>& fields,
                                           const std::vector<std::string>& groups) {
                asked = fields;
                askedGroups = groups;
                return errors::Result<Rows>(rows);
            },
            monoFonts(),
            [this](const std::string& name) -> errors::Result<Certificate> {
                const auto it = layouts.find(name);
                if (it == layouts.end()) {
                    return std::unexpected(errors::New("certificate invalid", errors::ErrNo{404}));
                }
                return it->second;
            });
    }
    std::unique_ptr<PDFCreator> Prepared(std::vector<std::vector<Variant>> rows) {
        auto p = Make(std::move(rows));
        auto err = p->Prepare();
        EXPECT_FALSE(err) << err.Text();
        return p;
    }

    // The width in mm of n characters at the size.
    double A(double n, double size = 10) {
        genpdf::Creator c(pictures.Loader(), monoFonts());
        return *c.GetTextWidth("x", "Mono", false, false, size) * n * kMmPerPt;
    }

    template <class T>
    static std::vector<const T*> Elems(PDFCreator& p, std::int64_t page) {
        EXPECT_FALSE(p.Creator.Builder.SelectPage(page));
        std::vector<const T*> out;
        for (const auto& e : p.Creator.Builder.CurrPage()->Elements()) {
            if (auto t = dynamic_cast<const T*>(e.get())) out.push_back(t);
        }
        return out;
    }
    static std::vector<std::string> Texts(PDFCreator& p, std::int64_t page) {
        std::vector<std::string> out;
        for (const auto* t : Elems<pdfcraft::TextBoxElement>(p, page)) out.push_back(t->Text);
        return out;
    }

    eventtest::Event ev;
    std::shared_ptr<const tavro::translator::Translation> lang =
        eventtest::NewTranslation("en", {{"YVK_LIST_SUM", "Sum"}, {"GEN_DIGITSEP", ","}});
    Pictures pictures;
    List def;
    std::vector<std::string> asked, askedGroups;
    std::map<std::string, Certificate> layouts;  // designs and sheets by name
};

TEST_F(ListPDF, FixedAdvances) {
    genpdf::Creator c(pictures.Loader(), monoFonts());
    for (bool bold : {false, true}) {
        EXPECT_DOUBLE_EQ(*c.GetTextWidth("W", "Mono", bold, false, 10), *c.GetTextWidth("i", "Mono", false, false, 10));
    }
}

TEST_F(ListPDF, PageGeometry) {
    const struct Case {
        std::int64_t size;
        bool landscape;
        double width, height;
    } cases[] = {
        {0, false, 594, 841}, {1, false, 420, 594},     {2, false, 297, 420},     {3, false, 210, 297},
        {4, false, 148, 210}, {5, false, 215.9, 279.4}, {6, false, 215.9, 355.6}, {7, false, 105, 148},
        {3, true, 297, 210},  {99, false, 210, 297},    {-1, true, 297, 210},
    };
    for (const Case& c : cases) {
        def.PageSize = eventmodel::page::Size(c.size);
        def.PageFormat = c.landscape ? eventmodel::page::Format::kLandscape : eventmodel::page::Format::kPortrait;
        auto p = Make({});
        EXPECT_NEAR(p->metrics.PageWidth, c.width, 0.5) << c.size;
        EXPECT_NEAR(p->metrics.PageHeight, c.height, 0.5) << c.size;
    }
    // Custom: the list's own size, swapped in landscape; margins, page columns and record heights.
    def.PageSize = eventmodel::page::Size::kUserDefined;
    def.PageFormat = eventmodel::page::Format::kLandscape;
    def.PageWidth = decimal::FromInt(100);
    def.PageHeight = decimal::FromInt(250);
    def.PageMarginLeft = decimal::FromInt(20);
    def.PageMarginRight = decimal::FromInt(10);
    def.Columns = 3;
    def.ColumnSpacing = decimal::FromInt(5);
    def.LineSpacing = decimal::Decimal::FromRaw(15000);
    def.SepLine = true;
    def.Fields->push_back({.Expression = "A", .Line = 1});
    def.Fields->push_back({.Expression = "B", .Line = 2});
    auto p = Make({});
    const Metrics& m = p->metrics;
    EXPECT_EQ(m.PageWidth, 250);
    EXPECT_EQ(m.PageHeight, 100);
    EXPECT_DOUBLE_EQ(m.ContentWidth, 220);
    EXPECT_DOUBLE_EQ(m.PageColumnWidth, (220 + 5) / 3.0 - 5);
    genpdf::Creator c(pictures.Loader(), monoFonts());
    const double regular = c.GetFont("Mono", false, false)->Font->GetHeight(10) * kMmPerPt;
    const double bold = c.GetFont("Mono", true, false)->Font->GetHeight(10) * kMmPerPt;
    EXPECT_DOUBLE_EQ(m.LineHeight, std::max(regular, bold) * 1.5);
    EXPECT_DOUBLE_EQ(m.RecordHeight, 2 * m.LineHeight);
    EXPECT_DOUBLE_EQ(m.RecordHeightWithSepLine, m.RecordHeight + 0.3);
    EXPECT_EQ(p->Creator.Builder.Info.Title, "Results");

    // A list font that cannot be measured: 0.55 x the size.
    def.FontName = "Missing";
    def.LineSpacing = decimal::FromInt(1);
    EXPECT_DOUBLE_EQ(Make({})->metrics.LineHeight, 0.55 * 10);
}

TEST_F(ListPDF, NewColOrPage) {
    def.Columns = 2;
    const struct Case {
        const char* name;
        std::int64_t code;
        int state, column;
        bool full;  // the height does not fit
        int want, wantColumn, wantPages;
    } cases[] = {
        {"record fits", 0, 0, 1, false, 0, 1, 1},
        {"record too tall: next column", 0, 0, 1, true, 1, 2, 1},
        {"record too tall in the last column: next page", 0, 0, 2, true, 2, 1, 2},
        {"too tall right after a break: nothing", 0, 1, 1, true, 1, 1, 1},
        {"too tall right after a page: nothing", 0, 2, 2, true, 2, 2, 1},
        {"new page", 1, 0, 1, false, 2, 1, 2},
        {"new page after a new column", 1, 1, 2, false, 2, 1, 2},
        {"no new page right after one", 1, 2, 1, false, 2, 1, 1},
        {"kept group too tall", 2, 0, 1, true, 1, 2, 1},
        {"kept group fits", 2, 0, 1, false, 0, 1, 1},
        {"new column", 3, 0, 1, false, 1, 2, 1},
        {"new column from the last: new page", 3, 0, 2, false, 2, 1, 2},
        {"no new column right after one", 3, 1, 1, false, 1, 1, 1},
        {"repeating heading as a record", 4, 0, 1, true, 1, 2, 1},
        {"repeating heading fits", 4, 0, 1, false, 0, 1, 1},
    };
    for (const Case& c : cases) {
        auto p = Prepared({});
        if (c.column == 2) {
            ASSERT_EQ(*p->NewColOrPage(3, 0, 0), 1);
        }
        const double start = PDFCreatorPeer::colStart(*p);
        PDFCreatorPeer::y(*p) = 50;
        auto got = p->NewColOrPage(c.code, c.state, c.full ? 41 : 39);  // room: 100 - 10 - 50 = 40
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.want) << c.name;
        EXPECT_EQ(PDFCreatorPeer::column(*p), c.wantColumn) << c.name;
        EXPECT_EQ(PDFCreatorPeer::pages(*p), c.wantPages) << c.name;
        EXPECT_EQ(int(p->Creator.Builder.PageCount()), c.wantPages) << c.name;
        if (c.want != c.state)
            EXPECT_DOUBLE_EQ(p->GetY(), start) << c.name;
        else
            EXPECT_EQ(p->GetY(), 50) << c.name;
    }
}

TEST_F(ListPDF, MainPassBreaks) {
    def.Fields->push_back({.Expression = "Name", .Line = 1});
    const double lh = Make({})->metrics.LineHeight;
    const int perColumn = int((100 - 10 - (10 + 1.3)) / lh);

    // Records flow into the second column, then onto a new page.
    def.Columns = 2;
    std::vector<std::vector<Variant>> rows;
    for (int i = 0; i < 2 * perColumn + 1; ++i) rows.push_back(row({RString("R" + std::to_string(i))}));
    auto p = Prepared(rows);
    EXPECT_EQ(p->Creator.Builder.PageCount(), 2u);
    EXPECT_EQ(PDFCreatorPeer::column(*p), 1);
    EXPECT_EQ(PDFCreatorPeer::firstID(*p), 1);
    EXPECT_EQ(PDFCreatorPeer::records(*p), rows.size());
    auto second = Elems<pdfcraft::TextBoxElement>(*p, 1);
    ASSERT_EQ(int(second.size()), 2 * perColumn);
    EXPECT_NEAR(second[std::size_t(perColumn)]->Left.Value, 10 + p->metrics.PageColumnWidth + 5 + 0.5, 1e-9);
    EXPECT_NEAR(second[std::size_t(perColumn)]->Top.Value, 11.3, 1e-9);

    // No rows: one page, nothing counted.
    p = Prepared({});
    EXPECT_EQ(p->Creator.Builder.PageCount(), 1u);
    EXPECT_EQ(PDFCreatorPeer::firstID(*p), 0);
    EXPECT_EQ(PDFCreatorPeer::records(*p), 0u);

    // A new page per group never adds a page before the first record.
    def.Columns = 1;
    def.Orders->push_back({.Expression = "Contest", .PageBreak = PageBreak::kNewPage});
    p = Prepared({row({RString("a"), RString("5 km")}), row({RString("b"), RString("5 km")}),
                  row({RString("c"), RString("10 km")})});
    EXPECT_EQ(p->Creator.Builder.PageCount(), 2u);
    EXPECT_THAT(asked, ::testing::ElementsAre("Name", "Contest", "ID"));
    EXPECT_TRUE(askedGroups.empty());

    // A record taller than a column is drawn at the top of the next one, without a further break.
    def.Orders->clear();
    def.Fields->push_back({.Expression = "Tall", .Line = 100});
    p = Prepared({row({RString("a"), RString("x")}), row({RString("b"), RString("y")})});
    EXPECT_EQ(p->Creator.Builder.PageCount(), 2u);
    EXPECT_EQ(Texts(*p, 2), (std::vector<std::string>{"b", "y"}));
    EXPECT_NEAR(Elems<pdfcraft::TextBoxElement>(*p, 2)[0]->Top.Value, 11.3, 1e-9);
}

TEST_F(ListPDF, KeptGroups) {
    def.Fields->push_back({.Expression = "Name", .Line = 1});
    def.Orders->push_back({.Expression = "Club",
                           .Grouping2 = 1,
                           .PageBreak = PageBreak::kKeepTogether,
                           .FontName = "Mono",
                           .FontSize = 10,
                           .Spacing = 2});
    def.Orders->push_back({.Expression = "Team", .Grouping2 = 1, .FontName = "Mono", .FontSize = 10, .Spacing = 1});
    auto p =
        Prepared({row({RString("A"), RString("t1"), RString("a")}), row({RString("a"), RString("t2"), RString("b")}),
                  row({RString("B"), RString("t2"), RString("c")})});
    const double rec = p->metrics.RecordHeightWithSepLine;
    genpdf::Creator c(pictures.Loader(), monoFonts());
    const double head = c.GetFont("Mono", false, false)->Font->GetHeight(10) * kMmPerPt;  // x line spacing 1
    EXPECT_THAT(askedGroups, ::testing::ElementsAre("Club", "Team"));
    const struct Case {
        std::size_t r, n;
        double want;
    } cases[] = {
        // Club "A" and "a" are one group: two team headings, two records, ended by club "B".
        {0, 0, head + 2 + head + 1 + rec + head + 1 + rec},
        {2, 0, head + 2 + head + 1 + rec},
        // The team group of row 1 ends at the next club.
        {1, 1, head + 1 + rec},
    };
    for (const Case& c : cases) {
        auto h = PDFCreatorPeer::groupHeight(*p, c.r, c.n);
        ASSERT_TRUE(h);
        EXPECT_NEAR(*h, c.want, 1e-9) << c.r << " " << c.n;
    }

    // A kept group taller than a whole column starts one new column and then flows on.
    def.Orders->pop_back();
    def.Columns = 2;
    std::vector<std::vector<Variant>> rows{row({RString("X"), RString("first")})};
    for (int i = 0; i < 40; ++i) rows.push_back(row({RString("Y"), RString("n" + std::to_string(i))}));
    p = Prepared(rows);
    auto texts = Texts(*p, 1);
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[0], "X");
    EXPECT_EQ(texts[2], "Y");
    const auto boxes = Elems<pdfcraft::TextBoxElement>(*p, 1);
    EXPECT_GT(boxes[2]->Left.Value, 10 + p->metrics.PageColumnWidth);  // the group starts the second column
    EXPECT_NEAR(boxes[2]->Top.Value, 11.3 + 2, 1e-9);
    EXPECT_GE(p->Creator.Builder.PageCount(), 2u);
}

TEST_F(ListPDF, ClubRegistrationSums) {
    def.Name = "Club Registration List 2024";
    def.Fields->push_back({.Expression = "Name", .Line = 1});
    def.Fields->push_back({.Expression = "[EntryFee]", .Line = 1});
    def.Orders->push_back({.Expression = "[Club]", .Grouping2 = 1, .FontName = "Mono", .FontSize = 10});
    auto p = Prepared({row({RString("LG Nord"), RString("a"), RString("12,5 EUR")}),
                       row({RString("LG Nord"), RString("b"), RString("8")}),
                       row({RString("TV Süd"), RString("c"), RString("x EUR")})});
    EXPECT_EQ(Texts(*p, 1), (std::vector<std::string>{"LG Nord", "a", "12,5 EUR", "b", "8", "Sum: 20,50 EUR", "TV Süd",
                                                      "c", "x EUR", "Sum: 0,00 EUR"}));
    const auto boxes = Elems<pdfcraft::TextBoxElement>(*p, 1);
    const auto* sum = boxes[5];
    EXPECT_EQ(sum->TextAlign, 2);
    EXPECT_EQ(sum->Width.Value, 40);
    EXPECT_NEAR(sum->Left.Value + 40, 10 + p->metrics.FieldPos[1] + p->metrics.FieldWidth[1], 1e-9);

    // Another name: no sums.
    def.Name = "Results";
    p = Prepared({row({RString("LG Nord"), RString("a"), RString("12,5 EUR")})});
    EXPECT_EQ(Texts(*p, 1).size(), 3u);
}

TEST_F(ListPDF, ColumnLayout) {
    const double a = A(1);
    auto field = [](std::string e, std::int64_t line, std::int64_t align = 1) {
        return Field{.Expression = std::move(e), .Alignment = align, .Line = line};
    };
    auto chars = [](int n) { return RString(std::string(std::size_t(n), 'x')); };

    // Three cells that fit: gaps of 10, the first box 0.5 in, the last right-aligned 0.5 back.
    def.Fields = std::vector<Field>{field("A", 1), field("B", 1), field("C", 1, 3)};
    auto p = Prepared({row({chars(4), chars(10), chars(2)})});
    Metrics m = p->metrics;
    const double pos1 = 4 * a + 10, pos2 = 14 * a + 20;
    EXPECT_NEAR(m.FieldPos[0], 0.5, 1e-9);
    EXPECT_NEAR(m.FieldWidth[0], 4 * a, 1e-9);
    EXPECT_NEAR(m.CellPos[0], 0, 1e-9);
    EXPECT_NEAR(m.CellWidth[0], 4 * a + 5, 1e-9);
    EXPECT_NEAR(m.FieldPos[1], pos1, 1e-9);
    EXPECT_NEAR(m.FieldWidth[1], 10 * a, 1e-9);
    EXPECT_NEAR(m.CellPos[1], pos1 - 5, 1e-9);
    EXPECT_NEAR(m.CellWidth[1], 10 * a + 10, 1e-9);
    EXPECT_NEAR(m.FieldPos[2], pos2 - 0.5, 1e-9);
    EXPECT_NEAR(m.FieldWidth[2], 2 * a, 1e-9);
    EXPECT_NEAR(m.CellWidth[2], 2 * a + 5, 1e-9);

    // Centred: the first box a quarter gap in, the last a quarter gap back; the first cell at least 3.5.
    def.Fields = std::vector<Field>{field("A", 1, 2), field("B", 1, 2)};
    m = Prepared({row({chars(1), chars(3)})})->metrics;
    const double gap = std::min(10.0, 180 - 3.5 - 3 * a);
    EXPECT_NEAR(m.FieldWidth[0], 3.5, 1e-9);
    EXPECT_NEAR(m.FieldPos[0], 0.25 * gap, 1e-9);
    EXPECT_NEAR(m.FieldPos[1], 3.5 + gap - 0.25 * gap, 1e-9);

    // A span wider than its cells widens them in proportion, or evenly when they are empty.
    def.Fields = std::vector<Field>{field("X", 1), field("Y", 1), field("Z", 1), field("S", 2)};
    (*def.Fields)[3].ColSpan = 3;
    p = Prepared({row({chars(2), chars(4), chars(6), chars(24)})});
    m = p->metrics;
    EXPECT_NEAR(m.FieldWidth[0], 4 * a, 1e-9);
    EXPECT_NEAR(m.FieldWidth[1], 8 * a, 1e-9);
    EXPECT_NEAR(m.FieldWidth[2], 12 * a, 1e-9);
    EXPECT_NEAR(m.FieldWidth[3], 24 * a + 20, 1e-9);  // the span: its cells and their two gaps
    def.Fields = std::vector<Field>{field("S", 1)};
    (*def.Fields)[0].ColSpan = 3;
    m = Prepared({row({chars(6)})})->metrics;
    EXPECT_NEAR(m.FieldWidth[0], 6 * a + 20, 1e-9);

    // Too wide: cells far wider than their average shrink (factor 1.6), the gap is 1.5.
    def.Fields = std::vector<Field>{field("A", 1), field("B", 1), field("C", 1)};
    std::vector<std::vector<Variant>> rows{row({chars(4), chars(100), chars(20)})};
    for (int i = 0; i < 9; ++i) rows.push_back(row({chars(4), chars(2), chars(20)}));
    m = Prepared(rows)->metrics;
    EXPECT_NEAR(m.FieldWidth[0], 4 * a, 1e-9);
    EXPECT_NEAR(m.FieldWidth[1], 177 - 24 * a, 1e-9);
    EXPECT_NEAR(m.FieldPos[2], 4 * a + 1.5 + 177 - 24 * a + 1.5, 1e-9);
    EXPECT_NEAR(m.FieldWidth[2], 20 * a, 1e-9);

    // Only at factor 1.4 does a cell qualify.
    m = Prepared({row({chars(30), chars(30), chars(30)}), row({chars(10), chars(30), chars(30)})})->metrics;
    EXPECT_NEAR(m.FieldWidth[0], 177 - 60 * a, 1e-9);
    EXPECT_NEAR(m.FieldWidth[1], 30 * a, 1e-9);

    // No cell qualifies: nothing shrinks, the gap is still 1.5.
    m = Prepared({row({chars(30), chars(30), chars(30)})})->metrics;
    EXPECT_NEAR(m.FieldWidth[0], 30 * a, 1e-9);
    EXPECT_NEAR(m.FieldPos[1], 30 * a + 1.5, 1e-9);

    // A fixed position takes no cell when measured and reaches to the page column's right edge.
    def.Fields = std::vector<Field>{field("A", 1), field("B", 1), field("C", 1)};
    (*def.Fields)[2].Position = decimal::FromInt(100);
    m = Prepared({row({chars(4), chars(4), chars(50)})})->metrics;
    EXPECT_NEAR(m.FieldWidth[0], 4 * a, 1e-9);
    EXPECT_NEAR(m.FieldPos[1], 4 * a + 10, 1e-9);
    EXPECT_NEAR(m.FieldWidth[1], 70 - 4 * a, 1e-9);
    EXPECT_EQ(m.FieldPos[2], 100);
    EXPECT_EQ(m.FieldWidth[2], 80);
    EXPECT_EQ(m.CellWidth[2], 0);

    // Column heads and their second line widen the first cell; preview-only fields are not measured.
    def.ColumnHeadsShow = ShowAt::kEveryPage;
    def.ColumnHeadsFontSize = 20;
    def.Fields = std::vector<Field>{field("A", 1), field("P", 1), field("B", 1)};
    (*def.Fields)[0].Label = "{de:Nummer|en:No}";
    (*def.Fields)[0].Label2 = "abc";
    (*def.Fields)[1].PreviewOnly = true;
    m = Prepared({row({chars(1), chars(90), chars(2)})})->metrics;
    EXPECT_NEAR(m.FieldWidth[0], A(3, 20), 1e-9);
    EXPECT_NEAR(m.FieldPos[2], A(3, 20) + 10, 1e-9);  // the preview-only cell is empty: no room
    EXPECT_EQ(m.FieldWidth[1], 0);
}

// A value wider than the room its column gets ends in an ellipsis; a column head keeps its whole
// width however far the values let its column shrink, and so does a value as wide as its column.
TEST_F(ListPDF, CutValuesEndInAnEllipsisAndHeadsStayWhole) {
    def.ColumnHeadsShow = ShowAt::kEveryPage;
    def.ColumnHeadsFontSize = 12;
    def.ColumnHeadsFontBold = true;
    def.Fields = std::vector<Field>{{.Expression = "Rank", .Label = "Rank", .Alignment = 3, .Line = 1},
                                    {.Expression = "Name", .Label = "Name", .Line = 1},
                                    {.Expression = "Club", .Label = "Club", .Line = 1}};
    const std::string longName = "Wolfeschlegelsteinhausenbergerdorff, Hubert Blaine " + std::string(40, 'x');
    std::vector<std::vector<Variant>> rows;
    for (int i = 1; i <= 9; ++i)
        rows.push_back(row({RString(std::to_string(i)), RString(i == 3 ? longName : "Anna Muster"),
                            RString("Sportgemeinschaft " + std::to_string(i))}));
    auto p = Prepared(rows);
    const Metrics& m = p->metrics;
    // "Rank" at 12 points would shrink with its narrow values; it keeps its width and the name gives.
    EXPECT_NEAR(m.FieldWidth[0], A(4, 12), 1e-9);
    EXPECT_NEAR(m.FieldWidth[2], A(19), 1e-9);
    EXPECT_NEAR(m.FieldPos[2] + m.FieldWidth[2], 180, 1e-9);  // the name gives the rest
    const auto texts = Texts(*p, 1);
    ASSERT_GE(texts.size(), 3u + 27u);
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 3),
              (std::vector<std::string>{"Rank", "Name", "Club"}));
    const auto cut = std::ranges::find_if(texts, [](const std::string& t) { return t.starts_with("Wolfe"); });
    ASSERT_NE(cut, texts.end());
    const std::string shown = *cut;
    ASSERT_TRUE(shown.ends_with("\u2026")) << shown;
    EXPECT_TRUE(longName.starts_with(shown.substr(0, shown.size() - 3))) << shown;
    // As many characters as fit with the ellipsis: one more would not.
    const std::size_t chars = lib::utf8::Count(shown);
    EXPECT_LE(A(double(chars)), m.FieldWidth[1] + 1e-9);
    EXPECT_GT(A(double(chars + 1)), m.FieldWidth[1]);
    EXPECT_EQ(std::ranges::count(texts, "Anna Muster"), 8);
    EXPECT_EQ(std::ranges::count(texts, "Sportgemeinschaft 9"), 1);

    // Read back: the cut value with its mark, nothing left for a second line, no warning of lost text.
    auto pdf = Make(rows)->Create();
    ASSERT_TRUE(pdf) << pdf.error().Text();
    const std::string text = eventtest::PDFText(*pdf);
    EXPECT_NE(text.find(shown), std::string::npos) << text;
    EXPECT_EQ(text.find("Hubert Blaine xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"), std::string::npos);
    EXPECT_NE(text.find("Rank"), std::string::npos);
    EXPECT_EQ(pdf->find("truncated"), std::string::npos);
}

TEST_F(ListPDF, GroupHeadingParts) {
    const double a = A(1);
    def.Fields->push_back({.Expression = "Name", .Line = 1});
    def.Orders->push_back({.Expression = "G", .Grouping2 = 1, .FontName = "Mono", .FontSize = 10});
    auto p = Prepared({row({RString("Ab///Cdef///G"), RString("n")}), row({RString("Ab///Cdef///G"), RString("n")}),
                       row({RString("Abc///C"), RString("n")})});
    EXPECT_THAT(p->metrics.GroupColWidth[0],
                ::testing::ElementsAre(::testing::DoubleNear(3 * a, 1e-9), ::testing::DoubleNear(4 * a, 1e-9),
                                       ::testing::DoubleNear(a, 1e-9)));
    EXPECT_THAT(p->metrics.GroupColPos[0],
                ::testing::ElementsAre(0, ::testing::DoubleNear(6 * a, 1e-9), ::testing::DoubleNear(13 * a, 1e-9)));
    auto boxes = Elems<pdfcraft::TextBoxElement>(*p, 1);
    ASSERT_GE(boxes.size(), 3u);
    EXPECT_EQ(boxes[1]->Text, "Cdef");
    EXPECT_NEAR(boxes[1]->Left.Value, 10 + 6 * a, 1e-9);
    EXPECT_NEAR(boxes[1]->Width.Value, 4 * a, 1e-9);

    // Parts together too wide: only those wider than a quarter of the page column shrink.
    const std::string wide = std::string(100, 'x') + "///" + std::string(30, 'y') + "///zz";
    p = Prepared({row({RString(wide), RString("n")}), row({RString("{de:Eins|en:One}"), RString("n")})});
    const auto& w = p->metrics.GroupColWidth[0];
    ASSERT_EQ(w.size(), 3u);
    const double k = (180 - 4 * a) / (130 * a);
    EXPECT_NEAR(w[0], 100 * a * k, 1e-9);
    EXPECT_NEAR(w[1], 30 * a * k, 1e-9);
    EXPECT_NEAR(w[2], 2 * a, 1e-9);
    EXPECT_NEAR(p->metrics.GroupColPos[0][2] + w[2], 180, 1e-9);
    // A heading of one part spans the whole page column, in the user's language.
    boxes = Elems<pdfcraft::TextBoxElement>(*p, 1);
    const auto one = std::ranges::find_if(boxes, [](auto* b) { return b->Text == "One"; });
    ASSERT_NE(one, boxes.end());
    EXPECT_EQ((*one)->Width.Value, 180);
    EXPECT_EQ((*one)->Left.Value, 10);
}

TEST_F(ListPDF, RecordBackgroundsBordersAndImages) {
    pictures.files["wide.jpg"] = lib::helpers::imagetest::MakeJpeg(40, 10);
    def.EveryOtherLineGray = true;
    def.LineBackColor = "0,0,255";
    def.LineDynamicFormat = "[LineDF]";
    def.Fields = std::vector<Field>{{.Expression = "Name", .Alignment = 1, .Line = 1, .DynamicFormat = "[DF]"},
                                    {.Expression = "Pic", .Alignment = 3, .Line = 1}};
    auto p = Prepared({
        row({RString("a"), RString("[img:wide.jpg]"), RString(""), RString("BLW(1);BG(255,0,0)")}),
        row({RString("b"), RString("[IMG:missing.png|x]"), RString("BG(0,255,0)"), RString("S;BBW(2);BBC(255,0,0)")}),
        row({RString("c"), RString("[img:wide.jpg]"), RString(""), RString("")}),
    });
    EXPECT_THAT(asked, ::testing::ElementsAre("Name", "Pic", "[LineDF]", "[DF]", "ID"));
    const Metrics& m = p->metrics;
    const auto rects = Elems<pdfcraft::RectElement>(*p, 1);
    // Row 1 grey with its own cell red; row 2 green from the line codes; row 3 grey.
    ASSERT_EQ(rects.size(), 4u);
    EXPECT_EQ(rects[0]->FillColor, pdfcraft::Color(pdfcraft::ColorRGB{237, 237, 237}));
    EXPECT_EQ(rects[0]->Width.Value, 180);
    EXPECT_EQ(rects[0]->Height.Value, m.RecordHeight);
    EXPECT_EQ(rects[1]->FillColor, pdfcraft::Color(pdfcraft::ColorRGB{255, 0, 0}));
    EXPECT_NEAR(rects[1]->Left.Value, 10 + m.CellPos[0], 1e-9);
    EXPECT_EQ(rects[1]->Width.Value, m.CellWidth[0]);
    EXPECT_EQ(rects[2]->FillColor, pdfcraft::Color(pdfcraft::ColorRGB{0, 255, 0}));
    EXPECT_EQ(rects[2]->Width.Value, 180);
    EXPECT_EQ(rects[3]->FillColor, pdfcraft::Color(pdfcraft::ColorRGB{237, 237, 237}));

    const auto lines = Elems<pdfcraft::LineElement>(*p, 1);
    std::vector<const pdfcraft::LineElement*> borders;
    for (auto* l : lines) {
        if (l->LineWidth.Unit == pdfcraft::kPoint) borders.push_back(l);
    }
    ASSERT_EQ(borders.size(), 2u);
    const double top = 11.3;
    EXPECT_NEAR(borders[0]->X1.Value, 10 + m.CellPos[0] + 0.5 * 25.4 / 72, 1e-9);
    EXPECT_EQ(borders[0]->X1.Value, borders[0]->X2.Value);
    EXPECT_NEAR(borders[0]->Y1.Value, top, 1e-9);
    EXPECT_NEAR(borders[0]->Y2.Value, top + m.LineHeight, 1e-9);
    EXPECT_FALSE(borders[0]->Color);  // black
    EXPECT_EQ(borders[1]->LineWidth.Value, 2);
    EXPECT_NEAR(borders[1]->Y1.Value, top + 2 * m.LineHeight - 25.4 / 72, 1e-9);
    EXPECT_EQ(borders[1]->Color, pdfcraft::Color(pdfcraft::ColorRGB{255, 0, 0}));

    // Pictures drawn for rows 1 and 3, measured by their proportions; the missing one leaves the cell empty.
    const auto images = Elems<pdfcraft::ImageBoxElement>(*p, 1);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_NEAR(images[0]->Top.Value, top + 0.1 * m.LineHeight, 1e-9);
    EXPECT_NEAR(images[0]->Height.Value, 0.8 * m.LineHeight, 1e-9);
    EXPECT_EQ(images[0]->HorizontalAlign, 2);
    EXPECT_NEAR(m.FieldWidth[1], m.LineHeight * 0.8 * 4, 1e-9);
    EXPECT_EQ(Texts(*p, 1), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(Elems<pdfcraft::TextBoxElement>(*p, 1)[1]->StrikeThrough);

    // A list font size of 1 draws no records.
    def.FontSize = 1;
    p = Prepared({row({RString("a"), RString("b"), RString(""), RString("")})});
    EXPECT_TRUE(Texts(*p, 1).empty());
}

TEST_F(ListPDF, HeadingsAndColumnHeads) {
    def.Columns = 2;
    def.ColumnHeadsShow = ShowAt::kEveryPage;
    def.Fields = std::vector<Field>{{.Expression = "Name", .Label = "Name", .Alignment = 1, .Line = 1},
                                    {.Expression = "Time", .Label = "Time", .Alignment = 3, .Line = 1}};
    def.Orders->push_back({.Expression = "Contest",
                           .Grouping2 = 1,
                           .PageBreak = PageBreak::kRepeatHeading,
                           .FontName = "Mono",
                           .FontSize = 10,
                           .BackgroundColor = "200,200,200",
                           .Spacing = 2});
    def.Orders->push_back({.Expression = "Quiet", .Grouping2 = 1, .FontSize = 1});
    std::vector<std::vector<Variant>> rows;
    for (int i = 0; i < 60; ++i) rows.push_back(row({RString("10 km"), RString("-"), RString("r"), RString("t")}));
    auto p = Prepared(rows);
    // Per page: the heads of both page columns; the heading again at the top of every column.
    auto texts = Texts(*p, 1);
    ASSERT_GE(texts.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 5),
              (std::vector<std::string>{"Name", "Time", "Name", "Time", "10 km"}));
    EXPECT_EQ(std::ranges::count(texts, "10 km"), 2);  // the first column's and the repeat in the second
    const auto heads = Elems<pdfcraft::TextBoxElement>(*p, 1);
    EXPECT_NEAR(heads[2]->Left.Value, 10 + p->metrics.PageColumnWidth + 5 + 0.5, 1e-9);
    EXPECT_EQ(heads[1]->TextAlign, 2);
    EXPECT_EQ(heads[0]->HeightBufferRel, 0.1);
    EXPECT_EQ(heads[4]->VerticalAlign, 1);
    EXPECT_EQ(std::ranges::count(Texts(*p, 2), "10 km"), 2);
    EXPECT_EQ(Elems<pdfcraft::RectElement>(*p, 1).size(), 2u);  // the heading backgrounds
    // A heading of font size 1 draws no text, only its separator line: the heads' line, the first
    // headings' two and the repeat's one; then the footer's rule.
    EXPECT_EQ(std::ranges::count(texts, "-"), 0);
    EXPECT_EQ(Elems<pdfcraft::LineElement>(*p, 1).size(), 5u);

    // One row of heads; one Label2 anywhere adds a second.
    def.Columns = 1;
    def.Orders->clear();
    genpdf::Creator c(pictures.Loader(), monoFonts());
    const double fh = c.GetFont("Mono", false, false)->Font->GetHeight(10) * kMmPerPt;
    def.ColumnHeadsFontSize = 10;
    def.ColumnHeadsFontBold = false;
    auto once = Prepared({});
    EXPECT_NEAR(PDFCreatorPeer::colStart(*once), 11.3 + 1.1 * fh + 0.3, 1e-9);
    (*def.Fields)[1].Label2 = "h:m:s";
    auto twice = Prepared({});
    EXPECT_NEAR(PDFCreatorPeer::colStart(*twice), 11.3 + 2.2 * fh + 0.3, 1e-9);
    EXPECT_EQ(Texts(*twice, 1), (std::vector<std::string>{"Name", "Time", "h:m:s"}));
    // First page only.
    def.ColumnHeadsShow = ShowAt::kFirstPage;
    auto p2 = Prepared({});
    ASSERT_TRUE(p2->NewColOrPage(1, 0, 0));
    EXPECT_TRUE(Texts(*p2, 2).empty());
}

TEST_F(ListPDF, PreloadTasks) {
    def.Fields->push_back({.Expression = "Pic", .Line = 1});
    // One picture: no tasks, loaded once while measured.
    pictures.files["a.jpg"] = lib::helpers::imagetest::MakeJpeg(4, 4);
    auto p = Prepared({row({RString("[img:a.jpg]")}), row({RString("[img:a.jpg]")})});
    EXPECT_EQ(pictures.calls, 1);
    EXPECT_EQ(Elems<pdfcraft::ImageBoxElement>(*p, 1).size(), 2u);

    // 200 pictures: 64 tasks at once, each picture fetched once.
    std::vector<std::vector<Variant>> rows;
    for (int i = 0; i < 200; ++i) {
        const std::string name = "p" + std::to_string(i) + ".jpg";
        if (i % 2 == 0) pictures.files[name] = pictures.files["a.jpg"];
        rows.push_back(row({RString("[img:" + name + "]")}));
    }
    pictures.calls = 0;
    pictures.most = 0;
    pictures.waitFor = 64;
    p = Prepared(rows);
    EXPECT_EQ(pictures.most, 64);
    // The missing ones are asked again when measured, and once more when drawn; the others never.
    EXPECT_EQ(pictures.calls, 200 + 100 + 100);
}

TEST_F(ListPDF, BadInput) {
    def.Fields->push_back({.Expression = "Name", .Line = 1});
    def.Fields->push_back({.Expression = "Time", .Line = 1});
    List l = def;
    auto texts = NewHeaderFooterText(ev.Client(), "ev1", &l, {}, "", "", "", lang);
    auto p = NewPDFCreator(
        l, lang, ev.Client(), pictures.Loader(), std::move(*texts), "",
        [](const auto&, const auto&) { return errors::Result<Rows>(Rows{{RString("a")}}); }, monoFonts());
    auto pdf = p->Create();
    ASSERT_FALSE(pdf);
    EXPECT_EQ(errors::No(pdf.error()), 422);
    EXPECT_EQ(pdf.error().Text(), "record has fewer values than fields");

    // A group heading font that cannot be loaded fails the document.
    def.Orders->push_back({.Expression = "G", .Grouping2 = 1, .FontName = "Nope", .FontSize = 10});
    auto q = Make({row({RString("g"), RString("a"), RString("b")})});
    auto err = q->Prepare();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "font Nope not found");
}

std::optional<std::string> run(const std::string& command) { return lib::testsupport::CommandOutput(command); }

// The list as a user gets it: the command's PDF read back by real readers.
TEST(ListPDFCommand, ReadBack) {
    eventtest::Event ev;
    ev.AnswerData("data/list", "",
                  {.Code = 1,
                   .Body = R"([["10 km","1","Anna Muster","0:35:12",1],)"
                           R"(["10 km","2","Ben Okafor","0:36:40",2],)"
                           R"(["5 km","3","Chiara Rossi","0:21:05",3]])"});
    Pictures pictures;
    Command cmd(ev.Client(), "ev1", pictures.Loader());
    List l = NewList("Results");
    l.FontName = l.ColumnHeadsFontName = "DejaVu Sans";
    l.Fields = std::vector<Field>{{.Expression = "Bib", .Label = "Bib", .Line = 1},
                                  {.Expression = "Name", .Label = "Name", .Line = 1},
                                  {.Expression = "Time", .Label = "Time", .Alignment = 3, .Line = 1}};
    l.Orders = std::vector<Order>{{.Expression = "Contest", .Grouping2 = 1, .FontName = "DejaVu Sans", .FontSize = 12}};
    check(l);
    auto pdf = cmd.CreateListPDF({.list = l, .lang = eventtest::NewTranslation("en", {})});
    ASSERT_TRUE(pdf) << pdf.error().Text();

    const auto dir = std::filesystem::temp_directory_path() / ("listpdf_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "list.pdf").string();
    std::ofstream(file, std::ios::binary) << *pdf;
    EXPECT_TRUE(run("qpdf --check '" + file + "' >/dev/null 2>&1 && echo ok"));
    const auto text = run("pdftotext -layout '" + file + "' -");
    ASSERT_TRUE(text);
    // The cells in reading order, each record on one line.
    std::size_t at = 0;
    for (const char* cell : {"Bib", "Name", "Time", "10 km", "1", "Anna Muster", "0:35:12", "2", "Ben Okafor",
                             "0:36:40", "5 km", "3", "Chiara Rossi", "0:21:05"}) {
        const auto found = text->find(cell, at);
        ASSERT_NE(found, std::string::npos) << cell << " after " << text->substr(0, at);
        at = found + std::string_view(cell).size();
    }
    EXPECT_THAT(*text, ::testing::ContainsRegex("Bib +Name +Time"));
    EXPECT_THAT(*text, ::testing::ContainsRegex("1 +Anna Muster +0:35:12"));
    EXPECT_TRUE(run("pdftoppm -r 30 -png '" + file + "' '" + (dir / "page").string() + "'"));
    EXPECT_TRUE(std::filesystem::exists(dir / "page-1.png"));
    std::filesystem::remove_all(dir);

    Request asked;
    for (const auto& r : ev.Log()) {
        if (r.Path == "data/list") asked = r;
    }
    EXPECT_EQ(asked.Query.at("fields"), R"(["Contest","Bib","Name","Time","ID"])");
    EXPECT_EQ(asked.Query.at("groups"), R"(["Contest"])");
}

}  // namespace
}  // namespace tavro::event::lists

namespace tavro::event::lists {
namespace {

// ---- the frame: page headers and footers, list header and footer, designs and sheets ----

// A layout of a fixed text on each of the pages and the participant's last name on page 1.
Certificate Sheet(std::int64_t width, std::int64_t height, std::vector<std::int64_t> pages) {
    using eventmodel::certificate::Element;
    using eventmodel::certificate::ElementType;
    Certificate c;
    c.PageSize = eventmodel::certificate::PageSize::kUserDefined;
    c.PageWidth = width;
    c.PageHeight = height;
    c.Elements.emplace();
    for (const auto page : pages) {
        c.Elements->push_back({.Type = ElementType::kText,
                               .Data = "SHEET" + std::to_string(page),
                               .Left = decimal::FromInt(2),
                               .Top = decimal::FromInt(2),
                               .Width = decimal::FromInt(40),
                               .Height = decimal::FromInt(8),
                               .FontName = "Mono",
                               .FontSize = 10,
                               .Page = page});
    }
    c.Elements->push_back({.Type = eventmodel::certificate::ElementType::kFieldText,
                           .Data = "Lastname",
                           .Left = decimal::FromInt(2),
                           .Top = decimal::FromInt(12),
                           .Width = decimal::FromInt(40),
                           .Height = decimal::FromInt(8),
                           .FontName = "Mono",
                           .FontSize = 10,
                           .Page = 1});
    return c;
}

std::vector<std::vector<Variant>> Names(int n) {
    std::vector<std::vector<Variant>> rows;
    for (int i = 0; i < n; ++i) rows.push_back(row({RString("R" + std::to_string(i))}));
    return rows;
}

double FontHeight(ListPDF& t, double size, bool bold = false) {
    genpdf::Creator c(t.pictures.Loader(), monoFonts());
    return c.GetFont("Mono", bold, false)->Font->GetHeight(size) * kMmPerPt;
}

// The elements of the page whose top lies at top.
std::vector<const pdfcraft::TextBoxElement*> At(const std::vector<const pdfcraft::TextBoxElement*>& all, double top) {
    std::vector<const pdfcraft::TextBoxElement*> out;
    for (const auto* e : all) {
        if (std::abs(e->Top.Value - top) < 1e-9) out.push_back(e);
    }
    return out;
}

int GreyRules(ListPDF& t, PDFCreator& p, std::int64_t page) {
    int n = 0;
    for (const auto* l : t.Elems<pdfcraft::LineElement>(p, page)) n += l->LineWidth.Value == 1.3;
    return n;
}

TEST_F(ListPDF, HeaderHeightsPerShowCode) {
    def.Fields->push_back({.Expression = "Name", .Line = 1});
    def.HeadLine1 = "Results";
    def.HeadLine1FontSize = 16;
    def.HeadLine2 = "10 km";
    def.HeadLine2FontSize = 12;
    def.HeadLine2FontBold = false;
    const double h1 = FontHeight(*this, 16), h2 = FontHeight(*this, 12);
    const struct Case {
        const char* name;
        ShowAt show1, show2;
        bool gray;
        double first, other;
        int rulesFirst, rulesOther;
    } cases[] = {
        {"both everywhere", ShowAt::kEveryPage, ShowAt::kEveryPage, true, h1 + h2 + 1.3, h1 + h2 + 1.3, 1, 1},
        {"first line on page 1 only", ShowAt::kFirstPage, ShowAt::kEveryPage, false, h1 + h2, h2, 0, 0},
        {"rule only under a head line", ShowAt::kFirstPage, ShowAt::kNever, true, h1 + 1.3, 0, 1, 0},
        {"no head line, no rule", ShowAt::kNever, ShowAt::kNever, true, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        def.HeadLine1Show = c.show1;
        def.HeadLine2Show = c.show2;
        def.GrayLine = c.gray;
        auto p = Prepared(Names(60));
        ASSERT_GE(p->Creator.Builder.PageCount(), 2u) << c.name;
        EXPECT_NEAR(p->metrics.HeaderHeight[0], c.first, 1e-9) << c.name;
        EXPECT_NEAR(p->metrics.HeaderHeight[1], c.other, 1e-9) << c.name;
        EXPECT_EQ(GreyRules(*this, *p, 1), c.rulesFirst) << c.name;
        EXPECT_EQ(GreyRules(*this, *p, 2), c.rulesOther) << c.name;
        // The first record starts below the header.
        EXPECT_NEAR(PDFCreatorPeer::colStart(*p), 10 + c.other + 1.3, 1e-9) << c.name;
    }
}

TEST_F(ListPDF, FooterLinesAndAlignment) {
    def.Fields->push_back({.Expression = "Name", .Line = 1});
    def.FooterText1 = "a\nb";
    def.FooterText3 = "x\ny\n[Page]/[Pages]";
    const double fh = FontHeight(*this, 10);
    auto p = Prepared(Names(60));
    const int pages = int(p->Creator.Builder.PageCount());
    ASSERT_GE(pages, 2);
    EXPECT_NEAR(p->metrics.FooterHeight[0], 3 * fh + 1, 1e-9);
    EXPECT_NEAR(p->metrics.FooterHeight[1], 3 * fh + 1, 1e-9);
    const auto footer = At(Elems<pdfcraft::TextBoxElement>(*p, 2), 100 - 10 - 3 * fh);
    ASSERT_EQ(footer.size(), 2u);
    EXPECT_EQ(footer[0]->Text, "a\nb");
    EXPECT_EQ(footer[0]->TextAlign, 0);
    EXPECT_EQ(footer[1]->Text, "x\ny\n2/" + std::to_string(pages));
    EXPECT_EQ(footer[1]->TextAlign, 2);
    // The rule 1 mm above the texts; no record runs into the footer.
    const auto lines = Elems<pdfcraft::LineElement>(*p, 2);
    ASSERT_FALSE(lines.empty());
    EXPECT_NEAR(lines.back()->Y1.Value, 100 - 10 - 3 * fh - 1 + 0.15, 1e-9);
    for (const auto* e : Elems<pdfcraft::TextBoxElement>(*p, 1)) {
        if (e->Text.starts_with("R")) {
            EXPECT_LE(e->Top.Value + p->metrics.LineHeight, 100 - 10 - 3 * fh - 1 + 1e-9);
        }
    }
}

TEST_F(ListPDF, BottomAndTopRightPictures) {
    def.Fields->push_back({.Expression = "Name", .Line = 1});
    pictures.files["wide.jpg"] = lib::helpers::imagetest::MakeJpeg(1000, 250);
    def.BottomPicture = "wide.jpg";
    def.TopRightPicture = "wide.jpg";
    def.TopRightPictureShow = ShowAt::kEveryPage;
    const struct Case {
        ShowAt show;
        std::int64_t limit;
        double height;
        bool otherPages;
    } cases[] = {
        {ShowAt::kEveryPage, 0, 45, true},  // 180 mm wide at 4:1
        {ShowAt::kEveryPage, 30, 30, true},
        {ShowAt::kEveryPage, 50, 45, true},
        {ShowAt::kFirstPage, 0, 45, false},
    };
    for (const Case& c : cases) {
        def.BottomPictureShow = c.show;
        def.HeightBottomPicture = decimal::FromInt(c.limit);
        auto p = Prepared(Names(30));
        ASSERT_GE(p->Creator.Builder.PageCount(), 2u);
        EXPECT_NEAR(p->metrics.FooterHeight[0], 1 + 1.5 + c.height, 1e-9) << c.limit;
        EXPECT_NEAR(p->metrics.FooterHeight[1], 1 + (c.otherPages ? 1.5 + c.height : 0), 1e-9) << c.limit;
        for (std::int64_t page : {1, 2}) {
            const auto boxes = Elems<pdfcraft::ImageBoxElement>(*p, page);
            // The top-right picture without a head line has no height.
            ASSERT_GE(boxes.size(), 1u);
            EXPECT_EQ(boxes[0]->Height.Value, 0);
            EXPECT_EQ(boxes[0]->HorizontalAlign, 2);
            const bool bottom = page == 1 || c.otherPages;
            ASSERT_EQ(boxes.size(), bottom ? 2u : 1u) << page;
            if (!bottom) continue;
            EXPECT_NEAR(boxes[1]->Height.Value, c.height, 1e-9);
            EXPECT_NEAR(boxes[1]->Top.Value, 100 - 10 - 1 + 0.3 - c.height - 1.5, 1e-9);
            EXPECT_EQ(boxes[1]->HorizontalAlign, 1);
        }
    }
    // A picture that does not load is left out.
    def.BottomPicture = def.TopRightPicture = "missing.png";
    auto p = Prepared(Names(3));
    EXPECT_TRUE(Elems<pdfcraft::ImageBoxElement>(*p, 1).empty());
    EXPECT_NEAR(p->metrics.FooterHeight[0], 1, 1e-9);
}

TEST_F(ListPDF, ListHeaderMarkup) {
    def.ListHeaderText = "Word <b>[Page]</b><br>Second <span class=\"x\">plain</span><style>p { }</style><u>end";
    def.ListHeaderFooterAlignment = 2;
    auto p = Prepared({});
    const auto boxes = Elems<pdfcraft::TextChunkBoxElement>(*p, 1);
    ASSERT_EQ(boxes.size(), 1u);
    const auto& chunks = boxes[0]->Chunks;
    std::vector<std::string> texts;
    std::vector<bool> bold;
    for (const auto& c : chunks) {
        texts.push_back(c.Text);
        bold.push_back(c.Bold);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Word ", "1\n", "Second ", "plain", "end"}));
    EXPECT_EQ(bold, (std::vector<bool>{false, true, false, false, false}));
    EXPECT_TRUE(chunks.back().Underline);
    EXPECT_FALSE(chunks[3].Underline);
    EXPECT_EQ(boxes[0]->TextAlign, 1);
    EXPECT_NEAR(boxes[0]->Top.Value, 11.3, 1e-9);
    EXPECT_NEAR(boxes[0]->TextHeight().Mm(), 2 * FontHeight(*this, 10), 1e-9);  // two lines
    // The column heads follow below it.
    EXPECT_NEAR(PDFCreatorPeer::colStart(*p), 11.3 + boxes[0]->TextHeight().Mm() + 2, 1e-9);
}

TEST_F(ListPDF, ListFooterMovesOn) {
    def.Fields->push_back({.Expression = "Name", .Line = 1});
    def.ListFooterText = "End of list";
    const double lh = Make({})->metrics.LineHeight;
    const int perPage = int((100 - 10 - 1 - 11.3) / lh);
    auto p = Prepared(Names(perPage));
    ASSERT_EQ(p->Creator.Builder.PageCount(), 2u);
    EXPECT_TRUE(Elems<pdfcraft::TextChunkBoxElement>(*p, 1).empty());
    const auto moved = Elems<pdfcraft::TextChunkBoxElement>(*p, 2);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0]->Chunks.at(0).Text, "End of list");
    EXPECT_NEAR(moved[0]->Top.Value, 11.3, 1e-9);

    p = Prepared(Names(2));  // room enough: 3 mm below the last record
    const auto boxes = Elems<pdfcraft::TextChunkBoxElement>(*p, 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NEAR(boxes[0]->Top.Value, 11.3 + 2 * lh + 3, 1e-9);
}

TEST_F(ListPDF, DesignShowCodes) {
    def.Fields->push_back({.Expression = "Name", .Line = 1});
    layouts["Bg"] = Sheet(200, 100, {1});
    ev.AnswerData("data/list", "", {.Code = 1, .Body = R"([["7","1","Muster"]])"});
    const struct Case {
        const char* name;
        std::int64_t show;
        std::string design;
        std::vector<int> want;  // 1: below the content, 2: above it, 0: none; per page
    } cases[] = {
        {"first page", 1, "Bg", {1, 0, 0}},
        {"every page", 2, "Bg", {1, 1, 1}},
        {"above 3 like every page", 7, "Bg", {1, 1, 1}},
        {"last page, above its content", 3, "Bg", {0, 0, 2}},
        {"never", 0, "Bg", {0, 0, 0}},
        {"missing layout: no design, no error", 2, "Gone", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        def.DesignShow = ShowAt(c.show);
        def.Design = c.design;
        auto p = Prepared(Names(40));
        ASSERT_EQ(p->Creator.Builder.PageCount(), 3u) << c.name;
        for (std::int64_t page = 1; page <= 3; ++page) {
            const auto texts = Texts(*p, page);
            int got = 0;
            if (!texts.empty() && texts.front() == "SHEET1") got = 1;
            if (texts.size() > 1 && texts[texts.size() - 2] == "SHEET1") got = 2;  // before the name, last
            EXPECT_EQ(got, c.want[std::size_t(page - 1)]) << c.name << " page " << page;
        }
    }
    // One data request for the whole document, for the list's first record.
    int designRequests = 0;
    for (const auto& r : ev.Log()) {
        if (r.Path != "data/list") continue;
        ++designRequests;
        EXPECT_EQ(r.Query.at("filter"), "[ID]=1");
        EXPECT_EQ(r.Query.at("limitto"), "1");
    }
    EXPECT_EQ(designRequests, 4);  // the four cases that draw a design
}

TEST_F(ListPDF, WithoutRecordsDesignsAndSheetsShowNobody) {
    def.Fields->push_back({.Expression = "Name", .Line = 1});
    layouts["Bg"] = Sheet(200, 100, {1});
    def.Design = "Bg";
    def.CoverSheet = "Bg";
    ev.AnswerData("data/list", "", {.Code = 1, .Body = R"([["7","99","Stranger"]])"});
    auto p = Prepared({});
    ASSERT_EQ(p->Creator.Builder.PageCount(), 2u);
    EXPECT_EQ(ev.Count("data/list"), 0);
    for (std::int64_t page : {1, 2}) {
        const auto texts = Texts(*p, page);
        EXPECT_EQ(std::ranges::count(texts, "Stranger"), 0);
        EXPECT_EQ(std::ranges::count(texts, "SHEET1"), 1) << page;
    }
    // With records the first one fills them; a first record the server no longer has leaves the
    // sheet out.
    ev.AnswerData("data/list", "", {.Code = 1, .Body = "[]"});
    p = Prepared(Names(1));
    EXPECT_EQ(p->Creator.Builder.PageCount(), 1u);
}

TEST_F(ListPDF, SheetsAreNotNumbered) {
    def.Fields->push_back({.Expression = "Name", .Line = 1});
    def.FooterText3 = "[Page]/[Pages]";
    layouts["Cover"] = Sheet(50, 60, {1, 3});
    layouts["Back"] = Sheet(50, 60, {1});
    def.CoverSheet = "Cover";
    def.BackSheet = "Back";
    ev.AnswerData("data/list", "", {.Code = 1, .Body = R"([["7","1","Muster"]])"});
    auto p = Prepared(Names(30));
    const int pages = int(p->Creator.Builder.PageCount()) - 3 - 1;  // the cover's three, the back sheet
    ASSERT_GE(pages, 2);
    EXPECT_EQ(Texts(*p, 1), (std::vector<std::string>{"SHEET1", "Muster"}));
    EXPECT_TRUE(Texts(*p, 2).empty());
    EXPECT_EQ(Texts(*p, 3), (std::vector<std::string>{"SHEET3"}));
    for (int v = 1; v <= pages; ++v) {
        EXPECT_EQ(Texts(*p, 3 + v).back(), std::to_string(v) + "/" + std::to_string(pages));
    }
    EXPECT_EQ(Texts(*p, 4 + pages), (std::vector<std::string>{"SHEET1", "Muster"}));
}

// The whole frame as a reader sees it.
TEST_F(ListPDF, FrameReadBack) {
    def.Fields->push_back({.Expression = "Name", .Line = 1});
    def.HeadLine1 = "Results";
    def.HeadLine1Show = ShowAt::kEveryPage;
    def.FooterText1 = "Timing by us";
    def.FooterText3 = "Page [Page] of [Pages]";
    def.Design = "Bg";
    def.CoverSheet = "Cover";
    layouts["Bg"] = Sheet(200, 100, {1});
    layouts["Cover"] = Sheet(50, 60, {1});
    ev.AnswerData("data/list", "", {.Code = 1, .Body = R"([["7","1","Muster"]])"});
    const int pages = int(Prepared(Names(40))->Creator.Builder.PageCount()) - 1;
    auto pdf = Make(Names(40))->Create();
    ASSERT_TRUE(pdf) << pdf.error().Text();

    const auto dir = std::filesystem::temp_directory_path() / ("listframe_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "list.pdf").string();
    std::ofstream(file, std::ios::binary) << *pdf;
    EXPECT_TRUE(run("pdftoppm -r 30 -png '" + file + "' '" + (dir / "page").string() + "'"));
    EXPECT_TRUE(std::filesystem::exists(dir / "page-1.png"));
    const auto pageText = [&](int page) {
        return run("pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" + file + "' -")
            .value_or("<failed>");
    };
    const std::string cover = pageText(1);
    EXPECT_NE(cover.find("SHEET1"), std::string::npos);
    EXPECT_EQ(cover.find("Timing by us"), std::string::npos);
    EXPECT_EQ(cover.find("Results"), std::string::npos);
    ASSERT_GE(pages, 2);
    for (int page = 2; page <= pages + 1; ++page) {
        const std::string text = pageText(page);
        EXPECT_NE(text.find("Timing by us"), std::string::npos) << page;
        EXPECT_NE(text.find("Page " + std::to_string(page - 1) + " of " + std::to_string(pages)), std::string::npos)
            << text;
        EXPECT_NE(text.find("Results"), std::string::npos) << page;
        EXPECT_NE(text.find("SHEET1"), std::string::npos) << page;  // the design
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tavro::event::lists
