// The builder: units, page sizes, pages and their selection, forms, writing on worker tasks with the
// warnings in the metadata stream, failing pages, and a document of every element read back by
// qpdf and rendered by pdftoppm.
#include "pdfcraft/builder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "lib/log/errors/errors.h"
#include "lib/testsupport/require.h"
#include "pdfcraft/internal/fakefont.h"
#include "pdfcraft/parser/parser.h"
#include "pdfcraft/pdf/internal/testreader.h"
#include "pdfcraft/pdf/unitype/internal/testfont.h"
#include "pdfcraft/pdfcraft.h"
#include "pdfcraft/types/stream.h"

namespace pdfcraft {
namespace {

TEST(Length, PointsAndMillimetres) {
    const struct {
        Length l;
        double pt, mm;
    } cases[] = {
        {{25.4, kMillimeter}, 72.000000018, 25.4},  // the factor 2.83464567, not 72 / 25.4
        {{72, kPoint}, 72, 25.4},
        {{1, kInch}, 72, 25.4},
        {{3, 7}, 3, 3},  // an unknown unit leaves the value as it is
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(c.l.Pt(), c.pt) << c.l.Value << " " << c.l.Unit;
        EXPECT_DOUBLE_EQ(c.l.Mm(), c.mm) << c.l.Value << " " << c.l.Unit;
    }
}

TEST(GetStandardPageSize, Table) {
    const struct {
        int code;
        bool landscape;
        Length w, h;
    } cases[] = {
        {0, false, {841, kMillimeter}, {1189, kMillimeter}},
        {4, false, {210, kMillimeter}, {297, kMillimeter}},
        {4, true, {297, kMillimeter}, {210, kMillimeter}},
        {7, false, {74, kMillimeter}, {105, kMillimeter}},
        {8, false, {8.5, kInch}, {11, kInch}},
        {9, true, {14, kInch}, {8.5, kInch}},
        {10, false, {0, kPoint}, {0, kPoint}},
        {-1, true, {0, kPoint}, {0, kPoint}},
    };
    for (const auto& c : cases) {
        const PageSize s = GetStandardPageSize(c.code, c.landscape);
        EXPECT_EQ(s[0].Value, c.w.Value) << c.code;
        EXPECT_EQ(s[0].Unit, c.w.Unit) << c.code;
        EXPECT_EQ(s[1].Value, c.h.Value) << c.code;
        EXPECT_EQ(s[1].Unit, c.h.Unit) << c.code;
    }
}

// An element that draws a marker line, warns or fails, and counts its builds.
struct Probe final : Element {
    std::string mark, warning, error;
    mutable std::atomic<int> builds{0};
    Result<std::string> Build(pdf::Page& page) const override {
        ++builds;
        if (!error.empty()) return std::unexpected(lib::log::errors::New(error));
        page.AddCommand(mark);
        return warning;
    }
};
std::shared_ptr<Probe> Mark(std::string mark, std::string warning = {}, std::string error = {}) {
    auto p = std::make_shared<Probe>();
    p->mark = std::move(mark);
    p->warning = std::move(warning);
    p->error = std::move(error);
    return p;
}

Builder Fixed() {
    Builder b = New();
    b.Info.CreationDate = types::Date::At(std::chrono::sys_days{std::chrono::year{2026} / 5 / 1}, 0);
    b.ID = {"id-1", "id-2"};
    b.CompressStreamsThreshold = 1 << 30;  // content streams as written
    return b;
}

TEST(Builder, PagesAndSelection) {
    Builder b = Fixed();
    EXPECT_EQ(b.CurrPage(), nullptr);
    b.AddElement(Mark("%a"));  // no page yet: an A4 portrait page is made for it
    ASSERT_EQ(b.PageCount(), 1u);
    EXPECT_EQ(b.CurrPage()->Width.Value, 210);
    EXPECT_EQ(b.CurrPage()->Height.Value, 297);
    b.NewPage({Length{100, kPoint}, Length{50, kPoint}}).Rotate = 90;
    b.AddElement(Mark("%b"), Mark("%c"));
    for (std::int64_t n : {0, 3, -1}) {
        const Error err = b.SelectPage(n);
        ASSERT_TRUE(err);
        EXPECT_EQ(err.Text(), "page " + std::to_string(n) + " not found");
        EXPECT_EQ(b.CurrPage()->Width.Value, 100);  // unchanged
    }
    ASSERT_FALSE(b.SelectPage(1));
    b.AddElement(Mark("%d"));
    auto later = Mark("%e");
    b.AddElement(later);
    later->mark = "%changed";  // held by reference
    ASSERT_TRUE(b.Build().has_value());
    const auto& pages = b.File().Pages;
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0]->Content(), "%a\n%d\n%changed");
    EXPECT_EQ(pages[1]->Content(), "%b\n%c");
    EXPECT_DOUBLE_EQ(pages[0]->Data.MediaBox.URY, 297 * 2.83464567);
    EXPECT_EQ(pages[1]->Data.MediaBox.URX, 100);
    EXPECT_EQ(pages[1]->Data.Rotate, 90);
    EXPECT_EQ(pages[0]->Data.Rotate, 0);

    const pdffile::WriteResult again = [&] {
        std::string out;
        pdffile::StringWriter w(out);
        return b.WriteTo(w);
    }();
    EXPECT_TRUE(again.err);  // written once
}

// The document of pages, each holding the given probes, written with n workers.
std::string Written(int pages, int workers, const std::function<void(Builder&, int)>& fill) {
    Builder b = Fixed();
    b.WorkerRoutines = workers;
    for (int p = 1; p <= pages; ++p) {
        b.NewPage(GetStandardPageSize(6, false));
        fill(b, p);
    }
    std::string out;
    pdffile::StringWriter w(out);
    const pdffile::WriteResult r = b.WriteTo(w);
    if (r.err) return "error: " + r.err.Text() + " after " + std::to_string(out.size()) + " bytes";
    EXPECT_EQ(r.n, static_cast<std::int64_t>(out.size()));
    return out;
}

// The document with the lines of its metadata stream sorted, and those lines.
std::pair<std::string, std::vector<std::string>> SortedWarnings(std::string pdf) {
    const std::size_t meta = pdf.find("/Type /Metadata");
    if (meta == std::string::npos) return {pdf, {}};
    const std::size_t from = pdf.find("stream", meta) + 7, to = pdf.find("\nendstream", from);
    std::vector<std::string> lines;
    for (std::size_t at = from; at < to;) {
        const std::size_t end = std::min(pdf.find('\n', at), to);
        lines.push_back(pdf.substr(at, end - at));
        at = end + 1;
    }
    std::vector<std::string> sorted = lines;
    std::sort(sorted.begin(), sorted.end());
    std::string joined;
    for (const std::string& l : sorted) joined += (joined.empty() ? "" : "\n") + l;
    pdf.replace(from, to - from, joined);
    return {pdf, sorted};
}

TEST(Builder, WorkerCountsGiveTheSameDocument) {
    const auto fill = [](Builder& b, int p) {
        b.AddElement(Mark("%page" + std::to_string(p), p % 2 == 0 ? "Text \"x\" truncated" : ""));
        if (p == 4) b.AddElement(Mark("%second", "Text \"y\" truncated"));
    };
    const auto [want, warnings] = SortedWarnings(Written(7, 1, fill));
    EXPECT_EQ(warnings, (std::vector<std::string>{"Page 2: Text \"x\" truncated", "Page 4: Text \"x\" truncated",
                                                  "Page 4: Text \"y\" truncated", "Page 6: Text \"x\" truncated"}));
    EXPECT_NE(want.find("%page7"), std::string::npos);
    for (int workers : {0, -3, 2, 3, 7, 40})
        EXPECT_EQ(SortedWarnings(Written(7, workers, fill)).first, want) << workers;

    // Without warnings there is no metadata stream.
    const std::string plain = Written(3, 2, [](Builder& b, int p) { b.AddElement(Mark("%p" + std::to_string(p))); });
    EXPECT_EQ(plain.find("/Metadata"), std::string::npos);
    // Nor without pages, which also starts no task.
    const std::string none = Written(0, 4, {});
    EXPECT_EQ(none.find("/Metadata"), std::string::npos);
    EXPECT_NE(none.find("/Count 0"), std::string::npos);
}

TEST(Builder, FailingPageWritesNothing) {
    for (int workers : {1, 2, 5}) {
        std::vector<std::shared_ptr<Probe>> after;
        const std::string got = Written(5, workers, [&](Builder& b, int p) {
            if (p == 3) {
                b.AddElement(Mark("", "", "element broken"));
                after.push_back(Mark("%not drawn"));
                b.AddElement(after.back());
            } else {
                b.AddElement(Mark("%ok", "warned"));
            }
        });
        EXPECT_EQ(got, "error: element broken after 0 bytes") << workers;
        EXPECT_EQ(after[0]->builds, 0) << workers;  // the page ends at its first error
    }
    // The lowest-numbered failing task's error is returned.
    const std::string got = Written(4, 4, [](Builder& b, int p) {
        if (p >= 2) b.AddElement(Mark("", "", "page " + std::to_string(p) + " broken"));
    });
    EXPECT_EQ(got, "error: page 2 broken after 0 bytes");
}

TEST(Form, PlacedScaledOrAlone) {
    const struct {
        Length left, top, width, height;
        std::string want;
    } cases[] = {
        {{}, {}, {}, {}, "/img1 Do"},  // the page's own height, at the top: no "cm"
        {{}, {10, kPoint}, {}, {}, "q\n1 0 0 1 0 -10 cm\n/img1 Do\nQ"},
        {{5, kPoint}, {20, kPoint}, {100, kPoint}, {25, kPoint}, "q\n0.5 0 0 0.25 5 55 cm\n/img1 Do\nQ"},
    };
    for (const auto& c : cases) {
        Form f;
        f.Left = c.left;
        f.Top = c.top;
        f.Width = c.width;
        f.Height = c.height;
        f.BBox = types::Rectangle(0, 0, 200, 100);
        f.Form = {9, 0};
        pdf::Page page(300, 100);
        ASSERT_TRUE(f.Build(page).has_value());
        EXPECT_EQ(page.Content(), c.want);
    }
    Form f;
    f.BBox = types::Rectangle(0, 0, 200, 100);
    EXPECT_EQ(f.PageSize()[0].Pt(), 200);
    EXPECT_EQ(f.PageSize()[1].Pt(), 100);
}

TEST(Builder, FormsFromPagesAndCapturedPages) {
    Builder b = Fixed();
    Page stamp = NewPage({Length{50, kPoint}, Length{20, kPoint}});
    stamp.AddElement(Mark("%stamp", "dropped"));
    Result<Form> form = b.NewFormFromPage(stamp);
    ASSERT_TRUE(form.has_value()) << form.error().Text();
    EXPECT_TRUE(form->BBox.Equal(types::Rectangle(0, 0, 50, 20)));
    EXPECT_EQ(form->Left.Value + form->Top.Value + form->Width.Value + form->Height.Value, 0);
    EXPECT_EQ(b.PageCount(), 0u);  // not a page of the document

    Page broken = NewPage({Length{50, kPoint}, Length{20, kPoint}});
    broken.AddElement(Mark("", "", "stamp broken"));
    Result<Form> bad = b.NewFormFromPage(broken);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().Text(), "stamp broken");

    pdffile::File source;
    auto content = types::NewStream("0 0 1 rg 0 0 10 10 re f");
    source.AddIndirectObject(3, 0, types::StreamObject(content->Dictionary, std::move(content->Bytes)));
    types::Page parsed;
    parsed.MediaBox = types::Rectangle(0, 0, 300, 400);
    parsed.Contents = types::Reference{3, 0};
    Result<Form> captured = b.NewCapturedPage(source, parsed);
    ASSERT_TRUE(captured.has_value()) << captured.error().Text();
    EXPECT_TRUE(captured->BBox.Equal(parsed.MediaBox));

    b.NewPage({Length{300, kPoint}, Length{400, kPoint}});
    b.AddElement(std::make_shared<Form>(*captured), std::make_shared<Form>(*form));
    Result<std::string> pdf = b.Build();
    ASSERT_TRUE(pdf.has_value());
    EXPECT_EQ(b.File().Pages[0]->Content(), "/img1 Do\nq\n1 0 0 1 0 380 cm\n/img2 Do\nQ");
    EXPECT_EQ(pdf->find("dropped"), std::string::npos);
}

template <class T>
std::shared_ptr<T> At(double left, double top, double width, double height) {
    auto e = std::make_shared<T>();
    e->Left = {left, kPoint};
    e->Top = {top, kPoint};
    e->Width = {width, kPoint};
    e->Height = {height, kPoint};
    return e;
}

TEST(Builder, PagesShareAFontAcrossTasks) {
    const std::string& dejavu = pdf::unitype::testfont::DejaVuSans();
    ASSERT_FALSE(dejavu.empty()) << "fonts-dejavu-core is not installed";
    const auto document = [&](int workers) {
        Builder b = Fixed();
        b.WorkerRoutines = workers;
        Result<pdf::FontHandler*> font = b.NewCompositeFont(dejavu);
        EXPECT_TRUE(font.has_value());
        for (int p = 0; p < 24; ++p) {
            b.NewPage(GetStandardPageSize(5, false));
            auto box = At<TextBoxElement>(20, 20, 300, 400);
            box->Text = "Seite " + std::to_string(p) + ": Läuferin Zoë Müller, Zeit 0" + std::to_string(p % 10) +
                        ":41, Rang " + std::string(1, static_cast<char>('A' + p));
            box->Font = *font;
            box->FontSize = 12;
            box->TextAlign = p % 3;
            b.AddElement(box);
        }
        Result<std::string> pdf = b.Build();
        EXPECT_TRUE(pdf.has_value());
        return pdf ? *pdf : std::string();
    };
    const std::string one = document(1);
    ASSERT_FALSE(one.empty());
    // The font's subset holds every character whichever task met it first.
    EXPECT_EQ(document(6), one);
    EXPECT_EQ(document(24), one);
}

// A BMP of w x h pixels in one colour.
std::string Bmp(int w, int h, std::array<unsigned char, 3> rgb) {
    const int row = (3 * w + 3) / 4 * 4;
    const int size = 54 + row * h;
    std::string b(static_cast<std::size_t>(size), '\0');
    const auto put = [&](int at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(at + i)] = static_cast<char>(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    put(2, static_cast<std::uint32_t>(size), 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<std::uint32_t>(w), 4);
    put(22, static_cast<std::uint32_t>(h), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t at = static_cast<std::size_t>(54 + y * row + 3 * x);
            b[at] = static_cast<char>(rgb[2]), b[at + 1] = static_cast<char>(rgb[1]),
            b[at + 2] = static_cast<char>(rgb[0]);
        }
    return b;
}

TEST(Builder, CapturedPageOfAParsedFileRendersInPlace) {
    // A page of one builder's document, read back by the parser, placed half size on another's.
    Builder first = New();
    first.NewPage({Length{100, kPoint}, Length{100, kPoint}});
    auto square = At<RectElement>(0, 0, 50, 50);
    square->FillColor = ColorRGB{0, 0, 128};
    first.AddElement(square);
    Result<std::string> source = first.Build();
    ASSERT_TRUE(source.has_value());
    auto parsed = parser::Parser::New(*source);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
    auto page = parsed->GetPage(1);
    ASSERT_TRUE(page.has_value()) << page.error().Text();

    Builder b = New();
    Result<Form> form = b.NewCapturedPage(parsed->File(), *page);
    ASSERT_TRUE(form.has_value()) << form.error().Text();
    EXPECT_EQ(form->PageSize()[0].Pt(), 100);
    auto placed = std::make_shared<Form>(*form);
    placed->Left = placed->Top = {100, kPoint};
    placed->Width = placed->Height = {50, kPoint};
    b.NewPage({Length{200, kPoint}, Length{200, kPoint}});
    b.AddElement(placed);
    Result<std::string> pdf = b.Build();
    ASSERT_TRUE(pdf.has_value());

    const auto dir = std::filesystem::temp_directory_path() / ("pdfcraft-captured-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "c.pdf", std::ios::binary) << *pdf;
    const auto render =
        pdf::internal::RunReader("pdftoppm -r 72 -singlefile " + (dir / "c.pdf").string() + " " + (dir / "c").string());
    const auto pixmap = pdf::internal::ReadPPM(dir / "c.ppm");
    std::filesystem::remove_all(dir);
    ZV_REQUIRE_OR_SKIP(render, "pdftoppm is not installed (scripts/setup installs them)");
    ASSERT_TRUE(pixmap.has_value()) << render->second;
    // The square, 25 points at half size, at the form's top-left corner (100, 100 from the top).
    EXPECT_EQ(pixmap->At(110, 200 - 110), (std::array<int, 3>{0, 0, 128}));
    EXPECT_EQ(pixmap->At(130, 200 - 110), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(pixmap->At(110, 200 - 130), (std::array<int, 3>{255, 255, 255}));
}

TEST(Builder, EveryElementRendered) {
    const std::string& dejavu = pdf::unitype::testfont::DejaVuSans();
    ASSERT_FALSE(dejavu.empty()) << "fonts-dejavu-core is not installed";
    Builder b = New();
    b.WorkerRoutines = 2;
    b.Info.Title = "Every element";
    Result<pdf::FontHandler*> font = b.NewCompositeFont(dejavu);
    ASSERT_TRUE(font.has_value()) << font.error().Text();
    Result<pdf::Image> green = b.NewImage(Bmp(4, 2, {0, 200, 0}));
    ASSERT_TRUE(green.has_value()) << green.error().Text();

    Page stamp = NewPage({Length{20, kPoint}, Length{20, kPoint}});
    auto magenta = At<RectElement>(0, 0, 20, 20);
    magenta->FillColor = ColorRGB{255, 0, 255};
    stamp.AddElement(magenta);
    Result<Form> form = b.NewFormFromPage(stamp);
    ASSERT_TRUE(form.has_value());
    auto placed = std::make_shared<Form>(*form);
    placed->Left = {150, kPoint};
    placed->Top = {150, kPoint};

    b.NewPage({Length{200, kPoint}, Length{200, kPoint}});
    auto red = At<RectElement>(10, 10, 50, 30);
    red->FillColor = ColorRGB{255, 0, 0};
    red->LineColor = ColorRGBBlack;
    red->LineWidth = {1, kPoint};
    auto veil = At<RectElement>(70, 10, 40, 30);
    veil->FillColor = ColorCMYK{0, 0, 100, 0};
    veil->Transparency = 0.5;
    auto image = At<ImageBoxElement>(120, 10, 60, 60);
    image->Img = *green;
    image->VerticalAlign = 2;  // 60 x 30 at the bottom of the box
    auto line = std::make_shared<LineElement>();
    line->X1 = {10, kPoint};
    line->Y1 = {60, kPoint};
    line->X2 = {110, kPoint};
    line->Y2 = {60, kPoint};
    line->LineWidth = {4, kPoint};
    line->Color = ColorRGB{0, 0, 255};
    line->DashPattern = NewDashPattern({}, {{10, kPoint}, {10, kPoint}});
    auto circle = std::make_shared<CircleElement>();
    circle->X = circle->Y = {100, kPoint};
    circle->Radius = {10, kPoint};
    circle->FillColor = ColorRGB{0, 128, 128};
    auto ellipse = At<EllipseElement>(10, 150, 40, 20);
    ellipse->LineColor = ColorRGBBlack;
    ellipse->LineWidth = {1, kPoint};
    auto text = std::make_shared<TextElement>();
    text->Text = "Zeit 00:41";
    text->Font = *font;
    text->FontSize = 14;
    text->Left = {10, kPoint};
    text->Top = {100, kPoint};
    text->Bold = true;
    auto box = At<TextBoxElement>(10, 110, 60, 30);
    box->Text = "Anna Muster läuft";
    box->Font = *font;
    box->FontSize = 10;
    box->Underline = true;
    auto rich = At<TextChunkBoxElement>(120, 110, 70, 30);
    rich->Chunks = {{.Text = "Rang ", .Font = *font, .FontSize = 10},
                    {.Text = "1", .Font = *font, .FontSize = 12, .Color = ColorRGB{200, 0, 0}, .Italic = true}};
    rich->TextAlign = 2;
    b.AddElement(red, veil, image, line, circle, ellipse, text, box, rich, placed);
    b.NewPage(GetStandardPageSize(4, true));
    b.AddElement(box);  // the same element on a second page

    Result<std::string> pdf = b.Build();
    ASSERT_TRUE(pdf.has_value()) << pdf.error().Text();
    const auto dir = std::filesystem::temp_directory_path() / ("pdfcraft-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "all.pdf", std::ios::binary) << *pdf;
    const auto check = pdf::internal::RunReader("qpdf --check " + (dir / "all.pdf").string());
    const auto render = pdf::internal::RunReader("pdftoppm -r 72 -f 1 -l 1 -singlefile " + (dir / "all.pdf").string() +
                                                 " " + (dir / "all").string());
    const auto pixmap = pdf::internal::ReadPPM(dir / "all.ppm");
    std::filesystem::remove_all(dir);
    ZV_REQUIRE_OR_SKIP(check && render, "qpdf or pdftoppm is not installed (scripts/setup installs them)");
    EXPECT_EQ(check->first, 0) << check->second;
    ASSERT_EQ(render->first, 0) << render->second;
    ASSERT_TRUE(pixmap.has_value());
    ASSERT_EQ(pixmap->width, 200);
    // Pixels from the lower left, 72 dpi: y = 200 - top.
    const auto at = [&](int x, int top) { return pixmap->At(x, 200 - top); };
    // Components are divided by 256, as older prints have them: 255 shows as 254.
    EXPECT_EQ(at(35, 25), (std::array<int, 3>{254, 0, 0}));     // the filled rectangle in place
    EXPECT_EQ(at(5, 25), (std::array<int, 3>{255, 255, 255}));  // and nothing beside it
    const auto v = at(90, 25);                                  // yellow at half opacity
    EXPECT_GT(v[2], 80);
    EXPECT_LT(v[2], 200);
    EXPECT_GT(v[0], 200);
    const auto g = at(150, 60);  // the image, bottom-aligned in its box
    EXPECT_LT(g[0], 60);
    EXPECT_GT(g[1], 150);
    EXPECT_EQ(at(150, 20), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(at(15, 60), (std::array<int, 3>{0, 0, 254}));      // a dash of the line
    EXPECT_EQ(at(25, 60), (std::array<int, 3>{255, 255, 255}));  // and its gap
    EXPECT_EQ(at(100, 100), (std::array<int, 3>{0, 128, 128}));
    EXPECT_EQ(at(160, 160), (std::array<int, 3>{254, 0, 254}));  // the form of a drawn page
    int dark = 0;                                                // the text elements draw glyphs where they stand
    for (int x = 10; x < 110; ++x)
        for (int top = 88; top < 100; ++top) dark += at(x, top)[0] < 100 ? 1 : 0;
    EXPECT_GT(dark, 80);
    int boxed = 0;
    for (int x = 10; x < 70; ++x)
        for (int top = 110; top < 125; ++top) boxed += at(x, top)[0] < 100 ? 1 : 0;
    EXPECT_GT(boxed, 40);
    int ranked = 0;
    for (int x = 150; x < 190; ++x)
        for (int top = 110; top < 125; ++top) ranked += at(x, top)[1] < 100 ? 1 : 0;
    EXPECT_GT(ranked, 20);
}

}  // namespace
}  // namespace pdfcraft
