#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "lib/testsupport/require.h"
#include "pdfcraft/pdf/internal/testfont.h"
#include "pdfcraft/pdf/internal/testreader.h"
#include "pdfcraft/pdf/pdf.h"

namespace pdfcraft::pdf {
namespace {

using internal::ReadPPM;
using internal::RunReader;
using internal::TestFont;
using types::Dictionary;
using types::Reference;

struct WrittenObject {
    int number;
    std::string body;
};

// The indirect objects of a written file, in file order.
std::vector<WrittenObject> ObjectsOf(const std::string& pdf) {
    std::vector<WrittenObject> out;
    for (std::size_t at = pdf.find(" 0 obj\n"); at != std::string::npos; at = pdf.find(" 0 obj\n", at)) {
        std::size_t start = pdf.rfind('\n', at) + 1;
        const std::size_t body = at + 7, end = pdf.find("endobj", body);
        out.push_back({std::stoi(pdf.substr(start, at - start)), pdf.substr(body, end - body)});
        at = end;
    }
    return out;
}

std::string Write(File& f) {
    std::string out;
    pdffile::StringWriter w(out);
    auto r = f.WriteTo(w);
    EXPECT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(r.n, static_cast<std::int64_t>(out.size()));
    return out;
}

std::vector<int> Numbers(const std::vector<WrittenObject>& objs) {
    std::vector<int> n;
    for (const auto& o : objs) n.push_back(o.number);
    return n;
}

TEST(File, ObjectsOfEmptyDocumentAndEmptyPage) {
    auto empty = NewFile();
    const std::string pdf = Write(*empty);
    EXPECT_TRUE(pdf.starts_with("%PDF-1.4\n"));
    auto objs = ObjectsOf(pdf);
    ASSERT_EQ(Numbers(objs), (std::vector<int>{1, 2, 3}));
    EXPECT_NE(objs[0].body.find("/Type /Catalog"), std::string::npos);
    EXPECT_NE(objs[0].body.find("/Pages 2 0 R"), std::string::npos);
    EXPECT_NE(objs[1].body.find("/Kids []"), std::string::npos);
    EXPECT_NE(objs[1].body.find("/Count 0"), std::string::npos);
    EXPECT_NE(objs[2].body.find("/Producer (zelvar pdfcraft)"), std::string::npos);
    EXPECT_NE(objs[2].body.find("/CreationDate (D:"), std::string::npos);
    EXPECT_NE(pdf.find("/Info 3 0 R"), std::string::npos);

    auto one = NewFile();
    one->NewPage(200, 100);
    objs = ObjectsOf(Write(*one));
    ASSERT_EQ(Numbers(objs), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_NE(objs[1].body.find("/Kids [5 0 R]"), std::string::npos);
    EXPECT_NE(objs[1].body.find("/Count 1"), std::string::npos);
    EXPECT_NE(objs[3].body.find("/Length 0"), std::string::npos);
    EXPECT_EQ(objs[3].body.find("/Filter"), std::string::npos);
    EXPECT_NE(objs[4].body.find("/Parent 2 0 R"), std::string::npos);
    EXPECT_NE(objs[4].body.find("/Contents 4 0 R"), std::string::npos);
    EXPECT_NE(objs[4].body.find("/MediaBox [0 0 200 100]"), std::string::npos);
}

TEST(File, WriteOrderFontsInformationPages) {
    auto f = NewFile();
    auto* font = new TestFont({3, 0});
    f->fonts.emplace_back(font);
    f->creator.AddObject(Dictionary{{"Type", types::Name("Font")}});  // what making the font adds: 3
    Page& a = f->NewPage(100, 100);
    Page& b = f->NewPage(100, 100);
    b.TextState_Tf(*font, 12);
    a.Path_re(0, 0, 1, 1);
    a.Path_f();
    const auto objs = ObjectsOf(Write(*f));
    EXPECT_EQ(font->finished, 1);
    ASSERT_EQ(Numbers(objs), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_NE(objs[3].body.find("/Producer"), std::string::npos);
    EXPECT_NE(objs[5].body.find("/Contents 5 0 R"), std::string::npos);
    EXPECT_NE(objs[7].body.find("/Contents 7 0 R"), std::string::npos);
    EXPECT_NE(objs[7].body.find("/F1 3 0 R"), std::string::npos);
    EXPECT_NE(objs[1].body.find("/Kids [6 0 R 8 0 R]"), std::string::npos);
    EXPECT_NE(objs[1].body.find("/Count 2"), std::string::npos);
}

TEST(File, ThresholdApplies) {
    for (const auto& [threshold, compressed] : {std::pair{501, false}, std::pair{500, true}}) {
        auto f = NewFile();
        f->CompressStreamsThreshold = threshold;
        Page& p = f->NewPage(100, 100);
        while (p.Content().size() < 499) p.Path_n();  // 250 lines, 499 bytes
        p.AddCommand("");
        ASSERT_EQ(p.Content().size(), 500u);
        const auto objs = ObjectsOf(Write(*f));
        EXPECT_EQ(objs[3].body.find("/Filter /FlateDecode") != std::string::npos, compressed) << threshold;
    }
}

TEST(File, InformationDefaultsKeepCallerValues) {
    auto f = NewFile();
    f->Info.Producer = "layout builder";
    f->Info.CreationDate =
        types::Date::At(std::chrono::sys_days{std::chrono::year{2024} / 1 / 31} + std::chrono::hours{11}, 3600);
    f->Info.Title = "Results";
    f->Version = 1.7;
    f->ID = {types::String("abc"), types::String("def")};
    const std::string pdf = Write(*f);
    EXPECT_TRUE(pdf.starts_with("%PDF-1.7\n"));
    const auto objs = ObjectsOf(pdf);
    EXPECT_NE(objs[2].body.find("/Producer (layout builder)"), std::string::npos);
    EXPECT_NE(objs[2].body.find("/CreationDate (D:20240131120000+01'00')"), std::string::npos);
    EXPECT_NE(objs[2].body.find("/Title (Results)"), std::string::npos);
    EXPECT_NE(pdf.find("/ID [(abc) (def)]"), std::string::npos);
}

TEST(File, SecondWriteAndFailingFontWriteNothing) {
    auto f = NewFile();
    f->NewPage(100, 100);
    Write(*f);
    std::string out;
    pdffile::StringWriter w(out);
    auto r = f->WriteTo(w);
    EXPECT_EQ(r.err.Text(), "document already written");
    EXPECT_EQ(r.n, 0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(f->creator.GetObjects().size(), 5u);

    auto g = NewFile();
    auto* good = new TestFont({3, 0});
    auto* bad = new TestFont({4, 0}, "subsetting failed");
    auto* never = new TestFont({5, 0});
    g->fonts.emplace_back(good);
    g->fonts.emplace_back(bad);
    g->fonts.emplace_back(never);
    g->NewPage(100, 100);
    r = g->WriteTo(w);
    EXPECT_EQ(r.err.Text(), "subsetting failed");
    EXPECT_EQ(r.n, 0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(good->finished, 1);
    EXPECT_EQ(never->finished, 0);
}

TEST(File, MetadataAndAssociatedFiles) {
    auto f = NewFile();
    ASSERT_FALSE(f->AddMetaData("page 1: text too long", ""));
    ASSERT_FALSE(f->AddMetaData("page 2: image missing", ""));
    auto a = f->AddAssociatedFile("<xml/>", "Alternative", "invoice", "zugferd-invoice.xml", "zugferd-invoice.xml",
                                  "text/xml");
    auto b = f->AddAssociatedFile("second", "Data", "more", "b.txt", "b.txt", "text/plain");
    ASSERT_TRUE(a && b);
    const std::string pdf = Write(*f);
    const auto objs = ObjectsOf(pdf);
    // catalog 1, tree 2, metadata 3 and 4, embedded 5, spec 6, embedded 7, spec 8, information 9
    ASSERT_EQ(Numbers(objs), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(a->Number, 6);
    EXPECT_EQ(b->Number, 8);
    const std::string& catalog = objs[0].body;
    EXPECT_NE(catalog.find("/Metadata 4 0 R"), std::string::npos);
    EXPECT_NE(catalog.find("/AF [6 0 R 8 0 R]"), std::string::npos);
    EXPECT_NE(catalog.find("/Names [(zugferd-invoice.xml) 6 0 R (b.txt) 8 0 R]"), std::string::npos) << catalog;
    EXPECT_NE(catalog.find("/PageMode /UseAttachments"), std::string::npos);
    EXPECT_NE(objs[2].body.find("/Type /Metadata"), std::string::npos);
    EXPECT_EQ(objs[2].body.find("/Subtype"), std::string::npos);
    EXPECT_NE(objs[2].body.find("page 1: text too long"), std::string::npos);
    EXPECT_NE(objs[4].body.find("/Subtype /text#2Fxml"), std::string::npos);
    EXPECT_NE(objs[4].body.find("/Size 6"), std::string::npos);
    EXPECT_NE(objs[4].body.find("/FlateDecode"), std::string::npos);
    EXPECT_NE(objs[5].body.find("/AFRelationship /Alternative"), std::string::npos);

    struct Case {
        std::string name;
        types::Object names;
        std::string want;
    };
    const Case bad[] = {
        {"Names an array", types::Array{}, "Names is not a Dictionary"},
        {"EmbeddedFiles an array", Dictionary{{"EmbeddedFiles", types::Array{}}}, "EmbeddedFiles is not a Dictionary"},
        {"inner Names a dictionary", Dictionary{{"EmbeddedFiles", Dictionary{{"Names", Dictionary{}}}}},
         "Names is not an Array"},
    };
    for (const auto& c : bad) {
        auto g = NewFile();
        g->catalog->Names = c.names;
        auto r = g->AddAssociatedFile("x", "Data", "", "x", "x", "text/plain");
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().Text(), c.want) << c.name;
        EXPECT_EQ(g->catalog->AF.size(), 1u) << c.name;
    }
}

TEST(File, A4PageWithLineAndText) {
    auto f = NewFile();
    TestFont font({3, 0});
    f->creator.AddObject(Dictionary{});  // the font's object
    Page& p = f->NewPage(595.28, 841.89);
    p.GraphicsState_w(0.5);
    p.Path_m(50, 800);
    p.Path_l(545.28, 800);
    p.Path_S();
    p.TextObjects_BT();
    p.TextState_Tf(font, 12);
    p.TextPosition_Td(50, 780);
    p.TextShowing_Tj("Results");
    p.TextObjects_ET();
    const auto objs = ObjectsOf(Write(*f));
    const std::string& page = objs.back().body;
    EXPECT_EQ(page,
              "<<\n/Type /Page\n/Parent 2 0 R\n/Resources <<\n/Font <<\n/F1 3 0 R\n>>\n\n/ProcSet [/PDF /Text]\n>>\n\n"
              "/MediaBox [0 0 595.28 841.89]\n/Contents 5 0 R\n>>\n");
}

TEST(File, ReadersRenderPaths) {
    auto f = NewFile();
    Page& p = f->NewPage(200, 200);
    p.Color_rg(1, 0, 0);  // red square, filled
    p.Path_re(10, 10, 40, 40);
    p.Path_f();
    p.Color_g(0.5);  // gray square, filled
    p.Path_re(60, 10, 40, 40);
    p.Path_f();
    p.Color_K(1, 0, 0, 0);  // cyan stroke, 10 wide
    p.GraphicsState_w(10);
    p.Path_m(10, 100);
    p.Path_l(100, 100);
    p.Path_S();
    const double dash[] = {20, 20};  // black dashes: on 10..30, off 30..50, on 50..70
    p.Color_G(0);
    p.GraphicsState_d(dash, 0);
    p.Path_m(10, 150);
    p.Path_l(100, 150);
    p.Path_S();
    p.GraphicsState_q();  // blue fill clipped to 130..170 x 10..50
    p.Path_re(130, 10, 40, 40);
    p.AddCommand("W");
    p.Path_n();
    p.Color_rg(0, 0, 1);
    p.Path_re(110, 0, 90, 200);
    p.Path_f();
    p.GraphicsState_Q();

    const auto dir = std::filesystem::temp_directory_path() / ("pdf_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto pdfPath = dir / "paths.pdf";
    {
        std::ofstream out(pdfPath, std::ios::binary);
        out << Write(*f);
    }
    auto check = RunReader("qpdf --check " + pdfPath.string());
    auto render = RunReader("pdftoppm -r 72 -singlefile " + pdfPath.string() + " " + (dir / "paths").string());
    if (!check || !render) {
        std::filesystem::remove_all(dir);
        ZV_MISSING("qpdf or pdftoppm is not installed (scripts/setup installs them)");
    }
    EXPECT_EQ(check->first, 0) << check->second;
    ASSERT_EQ(render->first, 0) << render->second;
    auto m = ReadPPM(dir / "paths.ppm");
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->width, 200);
    ASSERT_EQ(m->height, 200);

    auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(got[i] - want[i]) > 40) return false;
        return true;
    };
    struct Point {
        std::string name;
        int x, y;
        std::array<int, 3> want;
    };
    const Point points[] = {
        {"red fill", 30, 30, {255, 0, 0}},
        {"gray fill", 80, 30, {128, 128, 128}},
        {"between", 55, 30, {255, 255, 255}},
        {"cyan stroke", 50, 100, {0, 174, 239}},
        {"beside the stroke", 50, 110, {255, 255, 255}},
        {"first dash", 20, 150, {0, 0, 0}},
        {"dash gap", 40, 150, {255, 255, 255}},
        {"second dash", 60, 150, {0, 0, 0}},
        {"inside the clip", 150, 30, {0, 0, 255}},
        {"outside the clip", 150, 100, {255, 255, 255}},
        {"left of the clip", 120, 30, {255, 255, 255}},
    };
    for (const auto& pt : points) {
        const auto got = m->At(pt.x, pt.y);
        EXPECT_TRUE(near(got, pt.want)) << pt.name << ": " << got[0] << " " << got[1] << " " << got[2];
    }
}

TEST(File, PagesDrawnConcurrently) {
    auto f = NewFile();
    TestFont font({3, 0});
    f->creator.AddObject(Dictionary{});
    constexpr int kPages = 8;
    std::vector<Page*> pages;
    for (int i = 0; i < kPages; ++i) pages.push_back(&f->NewPage(100, 100));
    {
        std::vector<std::jthread> tasks;
        for (int i = 0; i < kPages; ++i) {
            tasks.emplace_back([&, i] {
                Page& p = *pages[i];
                for (int line = 0; line < 200; ++line) {
                    p.TextObjects_BT();
                    p.TextState_Tf(font, 10 + line % 3);
                    p.TextShowing_Tj(std::string(1, static_cast<char>('a' + i)));
                    p.TextObjects_ET();
                    p.GraphicsState_w(line % 4);
                    p.Path_re(0, line, 10, 1);
                    p.Path_S();
                    p.XObject_Do({4 + line % 2, 0});
                }
            });
        }
    }
    EXPECT_EQ(font.Used().size(), static_cast<std::size_t>(kPages));
    const auto objs = ObjectsOf(Write(*f));
    EXPECT_EQ(objs.size(), 4u + 2 * kPages);
    for (int i = 0; i < kPages; ++i) {
        EXPECT_EQ(pages[i]->LineCount(), pages[0]->LineCount());
        const auto* res = pages[i]->Data.Resources.Get<types::ResourceDictionary>();
        ASSERT_NE(res, nullptr);
        EXPECT_EQ(res->ProcSet.ToRawBytes(), "[/Text /PDF /ImageB /ImageC /ImageI]");
        EXPECT_EQ(res->XObject.Get<Dictionary>()->size(), 2u);
    }
}

}  // namespace
}  // namespace pdfcraft::pdf
