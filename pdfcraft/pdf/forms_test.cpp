#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "lib/testsupport/require.h"
#include "pdfcraft/parser/parser.h"
#include "pdfcraft/pdf/compositefont.h"
#include "pdfcraft/pdf/internal/testreader.h"
#include "pdfcraft/pdf/pdf.h"
#include "pdfcraft/pdf/unitype/internal/testfont.h"
#include "pdfcraft/types/stream.h"

namespace pdfcraft::pdf::forms_test {
namespace {

using internal::RunReader;
using types::Array;
using types::Dictionary;
using types::Int;
using types::Name;
using types::Object;
using types::Reference;

types::StreamObject FlateStream(std::string_view data) {
    auto s = types::NewStream(data, {types::Filter(types::kFlateDecode)});
    EXPECT_TRUE(s);
    return types::StreamObject(s->Dictionary.ToDictionary(), std::move(s->Bytes));
}

const types::Form& FormAt(const File& doc, Reference ref) {
    static const types::Form none;
    auto o = doc.creator.GetObject(ref);
    const auto* form = o ? o->Get<types::Form>() : nullptr;
    EXPECT_NE(form, nullptr);
    return form ? *form : none;
}

std::string ContentOf(const File& doc, const types::Form& form) {
    EXPECT_EQ(form.Dictionary.Filter.size(), 1u);
    auto data = types::StreamObject(form.Dictionary, form.Stream).Decode(doc.creator);
    EXPECT_TRUE(data);
    return data ? *data : "";
}

std::string Write(File& doc) {
    std::string out;
    pdffile::StringWriter w(out);
    auto r = doc.WriteTo(w);
    EXPECT_FALSE(r.err) << r.err.Text();
    return out;
}

// A parsed file in miniature: two pages sharing a font whose descriptor leads back to the font.
struct Source {
    pdffile::File file;
    types::Page first, second;

    Source() {
        file.AddIndirectObject(3, 0, FlateStream("0 0 1 rg"));
        file.AddIndirectObject(4, 0, FlateStream("10 10 50 50 re f"));
        file.AddIndirectObject(5, 0, Dictionary{{"Type", Name("Font")}, {"FontDescriptor", Reference{6, 0}}});
        file.AddIndirectObject(6, 0, Dictionary{{"Type", Name("FontDescriptor")}, {"Font", Reference{5, 0}}});
        const Dictionary resources{{"Font", Dictionary{{"F1", Reference{5, 0}}}}};
        first.MediaBox = types::Rectangle(0, 0, 200, 100);
        first.Contents = Array{Reference{3, 0}, Reference{4, 0}};
        first.Resources = resources;
        second.MediaBox = types::Rectangle(20, 30, 220, 130);
        second.Resources = resources;
    }
};

TEST(CapturedPage, ContentsJoinedAndBoxKept) {
    Source src;
    auto doc = NewFile();
    auto a = doc->NewCapturedPage(src.file, src.first);
    ASSERT_TRUE(a) << a.error().Text();
    const types::Form& form = FormAt(*doc, *a);
    EXPECT_EQ(ContentOf(*doc, form), "0 0 1 rg\n10 10 50 50 re f\n");
    EXPECT_TRUE(form.BBox.Equal(types::Rectangle(0, 0, 200, 100)));
    EXPECT_TRUE(form.Matrix.empty());
    EXPECT_EQ(form.FormType, 0);

    auto b = doc->NewCapturedPage(src.file, src.second);  // no Contents, box away from 0 0
    ASSERT_TRUE(b);
    const types::Form& empty = FormAt(*doc, *b);
    EXPECT_EQ(ContentOf(*doc, empty), "");
    EXPECT_FALSE(empty.Stream->empty());  // compressed all the same
    EXPECT_TRUE(empty.BBox.Equal(types::Rectangle(20, 30, 220, 130)));
}

TEST(CapturedPage, SharedObjectsCopiedOnceAndCyclesKept) {
    Source src;
    auto doc = NewFile();
    auto a = doc->NewCapturedPage(src.file, src.first);
    const std::size_t afterFirst = doc->creator.GetObjects().size();
    auto b = doc->NewCapturedPage(src.file, src.second);
    auto again = doc->NewCapturedPage(src.file, src.first);
    ASSERT_TRUE(a && b && again);
    EXPECT_NE(*a, *again);
    EXPECT_EQ(doc->creator.GetObjects().size(), afterFirst + 2);  // two forms, no second copy

    const auto font = [&](Reference form) {
        const auto* res = FormAt(*doc, form).Resources.Get<Dictionary>();
        return *res->Find("Font")->Get<Dictionary>()->Find("F1")->Get<Reference>();
    };
    EXPECT_EQ(font(*a), font(*b));
    EXPECT_EQ(font(*a), font(*again));
    // The font and its descriptor name each other in the copy, under numbers of the document.
    auto copy = doc->creator.GetObject(font(*a));
    ASSERT_TRUE(copy);
    const Reference descriptor = *copy->Get<Dictionary>()->Find("FontDescriptor")->Get<Reference>();
    auto d = doc->creator.GetObject(descriptor);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d->Get<Dictionary>()->Find("Font")->Get<Reference>(), font(*a));
    EXPECT_EQ(Write(*doc).find(" 0 0 R"), std::string::npos);
}

TEST(CapturedPage, ASourceInTheSamePlaceIsAnotherSource) {
    // Parsed files come and go while one document collects their pages; a new container at the
    // address of a freed one must not be taken for it.
    auto doc = NewFile();
    Reference first, second;
    {
        auto src = std::make_unique<Source>();
        auto form = doc->NewCapturedPage(src->file, src->first);
        ASSERT_TRUE(form);
        first = *FormAt(*doc, *form)
                     .Resources.Get<Dictionary>()
                     ->Find("Font")
                     ->Get<Dictionary>()
                     ->Find("F1")
                     ->Get<Reference>();
    }
    auto src = std::make_unique<Source>();
    auto form = doc->NewCapturedPage(src->file, src->first);
    ASSERT_TRUE(form);
    second =
        *FormAt(*doc, *form).Resources.Get<Dictionary>()->Find("Font")->Get<Dictionary>()->Find("F1")->Get<Reference>();
    EXPECT_NE(first, second);
}

TEST(CapturedPage, MissingResourceBecomesNull) {
    Source src;
    src.first.Resources = Dictionary{{"XObject", Dictionary{{"Im1", Reference{40, 0}}}}};
    auto doc = NewFile();
    auto a = doc->NewCapturedPage(src.file, src.first);
    ASSERT_TRUE(a);
    const auto* res = FormAt(*doc, *a).Resources.Get<Dictionary>();
    const Reference im = *res->Find("XObject")->Get<Dictionary>()->Find("Im1")->Get<Reference>();
    auto o = doc->creator.GetObject(im);
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->Is<types::Null>());
    const std::string pdf = Write(*doc);
    EXPECT_NE(pdf.find(std::to_string(im.Number) + " 0 obj\nnull"), std::string::npos);
    const auto path = std::filesystem::temp_directory_path() / "captured_missing.pdf";
    std::ofstream(path, std::ios::binary) << pdf;
    if (auto r = RunReader("qpdf --check " + path.string())) {
        EXPECT_EQ(r->first, 0) << r->second;
    }
    std::filesystem::remove(path);
}

TEST(CapturedPage, Errors) {
    Source src;
    src.file.AddIndirectObject(8, 0, Array{Reference{8, 0}});  // an array naming itself
    src.file.AddIndirectObject(9, 0, Dictionary{{"Length", Int{100}}});
    struct Case {
        Object contents;
        std::string error;
    };
    const Case cases[] = {
        {Int{5}, "content stream has unexpected type"},
        {Reference{12, 0}, "error reading object 12/0: object 12/0 not found"},
        {Array{Reference{3, 0}, Int{1}}, "content stream has unexpected type"},
        {Reference{8, 0}, "content streams nested too deeply"},
        {Reference{9, 0}, "content stream has unexpected type"},
    };
    for (const Case& c : cases) {
        auto doc = NewFile();
        src.first.Contents = c.contents;
        const std::size_t before = doc->creator.GetObjects().size();
        auto r = doc->NewCapturedPage(src.file, src.first);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error().Text(), c.error);
        EXPECT_EQ(doc->creator.GetObjects().size(), before);
    }

    // A stream whose data does not inflate.
    types::StreamObject bad(Dictionary{{"Length", Int{3}}, {"Filter", Name("FlateDecode")}}, std::string("xyz"));
    src.file.AddIndirectObject(10, 0, bad);
    src.first.Contents = Reference{10, 0};
    auto doc = NewFile();
    auto r = doc->NewCapturedPage(src.file, src.first);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Text().starts_with("error decoding stream: ")) << r.error().Text();
}

TEST(CapturedPage, ContentKeptWithinTheDecodeCap) {
    // One stream named many times must not collect more than one stream may decode to.
    Source src;
    const std::string big(std::size_t{4} << 20, ' ');
    src.file.AddIndirectObject(11, 0, FlateStream(big));
    Array many;
    for (int i = 0; i < 80; ++i) many.push_back(Reference{11, 0});
    src.first.Contents = many;
    auto doc = NewFile();
    auto r = doc->NewCapturedPage(src.file, src.first);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Text().starts_with("error decoding stream: ")) << r.error().Text();
}

TEST(FormFromPage, LinesResourcesAndBox) {
    auto doc = NewFile();
    Page page(300, 200);
    page.Path_re(0, 0, 10, 10);
    page.Path_f();
    const std::string gs = page.AddExtGState(Dictionary{{"CA", types::Number{0.5}}});
    auto ref = doc->NewFormFromPage(page);
    ASSERT_TRUE(ref);
    const types::Form& form = FormAt(*doc, *ref);
    EXPECT_EQ(ContentOf(*doc, form), "0 0 10 10 re\nf");
    EXPECT_EQ(form.Dictionary.Filter[0].Text(), types::kFlateDecode);  // also below the threshold
    EXPECT_TRUE(form.BBox.Equal(types::Rectangle(0, 0, 300, 200)));
    EXPECT_TRUE(form.Resources.Equal(page.Data.Resources));
    EXPECT_NE(form.Resources.ToRawBytes().find("/" + gs), std::string::npos);
    EXPECT_TRUE(doc->Pages.empty());
}

// Real files: documents of ours as written, rewritten with object streams by qpdf and rewritten by
// cairo, parsed; page 1 of each captured onto a new page must render as the source page does, and
// the parsed file written again must pass qpdf's check.
struct TempDir {
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("forms_test_" + std::to_string(getpid()));
    TempDir() { std::filesystem::create_directories(path); }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string operator/(std::string_view name) const { return (path / name).string(); }
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, std::string_view data) { std::ofstream(path, std::ios::binary) << data; }

std::string SourceDocument() {
    auto doc = NewFile();
    auto font = NewCompositeFontFromTTF(*doc, pdf::unitype::testfont::DejaVuSans(), nullptr);
    EXPECT_TRUE(font);
    for (int n = 0; n < 2; ++n) {
        Page& p = doc->NewPage(300, 200);
        p.Color_rg(1, 0, 0);
        p.Path_re(20, 20, 60, 60);
        p.Path_f();
        p.GraphicsState_gs(p.AddExtGState(Dictionary{{"ca", types::Number{0.5}}}));
        p.Color_rg(0, 0, 1);
        p.Path_re(50 + 100 * n, 50, 80, 80);
        p.Path_f();
        p.TextObjects_BT();
        p.TextState_Tf(**font, 24);
        p.TextPosition_Td(20, 160);
        p.TextShowing_Tj(n == 0 ? "Ergebnisliste 10 km" : "Seite 2");
        p.TextObjects_ET();
    }
    return Write(*doc);
}

std::optional<internal::Pixmap> Render(const TempDir& dir, const std::string& pdf, const std::string& name) {
    auto r = RunReader("pdftoppm -r 72 -f 1 -l 1 -singlefile " + pdf + " " + (dir / name));
    if (!r || r->first != 0) return std::nullopt;
    return internal::ReadPPM(dir / (name + ".ppm"));
}

TEST(CapturedPage, RealFilesParseRenderAndRewrite) {
    ZV_REQUIRE_OR_SKIP(!pdf::unitype::testfont::DejaVuSans().empty(), "fonts-dejavu-core is not installed");
    TempDir dir;
    const std::string ours = dir / "ours.pdf";
    WriteFile(ours, SourceDocument());
    auto generated = RunReader("qpdf --object-streams=generate " + ours + " " + (dir / "objstm.pdf"));
    auto cairo = RunReader("pdftocairo -pdf " + ours + " " + (dir / "cairo.pdf"));
    ZV_REQUIRE_OR_SKIP(generated && cairo, "qpdf or poppler-utils is not installed (scripts/setup installs them)");
    ASSERT_EQ(generated->first, 0) << generated->second;
    ASSERT_EQ(cairo->first, 0) << cairo->second;
    ASSERT_NE(ReadFile(dir / "objstm.pdf").find("/ObjStm"), std::string::npos);

    for (const std::string name : {"ours", "objstm", "cairo"}) {
        SCOPED_TRACE(name);
        const std::string source = dir / (name + ".pdf");
        auto parsed = parser::Parser::New(ReadFile(source));
        ASSERT_TRUE(parsed) << parsed.error().Text();
        auto pages = parsed->GetAllPages();
        ASSERT_TRUE(pages) << pages.error().Text();
        ASSERT_EQ(pages->size(), 2u);

        auto doc = NewFile();
        auto form = doc->NewCapturedPage(parsed->File(), (*pages)[0]);
        ASSERT_TRUE(form) << form.error().Text();
        Page& page = doc->NewPage(300, 200);
        page.XObject_Do(*form);
        const std::string placed = dir / (name + "_placed.pdf");
        WriteFile(placed, Write(*doc));
        auto check = RunReader("qpdf --check " + placed);
        EXPECT_EQ(check->first, 0) << check->second;

        auto want = Render(dir, source, name + "_source");
        auto got = Render(dir, placed, name + "_placed");
        ASSERT_TRUE(want && got);
        ASSERT_EQ(got->width, want->width);
        ASSERT_EQ(got->height, want->height);
        EXPECT_EQ(want->At(30, 30), (std::array<int, 3>{255, 0, 0}));
        std::size_t differing = 0;
        for (std::size_t i = 0; i < want->rgb.size(); ++i)
            if (std::abs(int(static_cast<unsigned char>(want->rgb[i])) - static_cast<unsigned char>(got->rgb[i])) > 64)
                ++differing;
        EXPECT_LE(differing, want->rgb.size() / 200) << "bytes differing from the source page";

        std::string rewritten;
        pdffile::StringWriter out(rewritten);
        const auto w = parsed->File().WriteTo(out);
        ASSERT_FALSE(w.err) << w.err.Text();
        WriteFile(dir / (name + "_rewritten.pdf"), rewritten);
        auto recheck = RunReader("qpdf --check " + (dir / (name + "_rewritten.pdf")));
        EXPECT_EQ(recheck->first, 0) << recheck->second;
    }
}

}  // namespace
}  // namespace pdfcraft::pdf::forms_test
