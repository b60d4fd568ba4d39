// Composite fonts: encoding, the objects made and finished, measuring, several tasks encoding at once,
// and documents read back by poppler's renderer and text extractor.
#include "pdfcraft/pdf/compositefont.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "pdfcraft/types/stream.h"

namespace pdfcraft::pdf {
namespace {

std::string FontBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kNimbus = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
const std::string kIPAex = "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf";

template <class T>
const T& ObjectOf(const File& doc, types::Reference ref) {
    auto o = doc.creator.GetObject(ref);
    EXPECT_TRUE(o.has_value());
    const T* t = o->Get<T>();
    if (t == nullptr) throw std::runtime_error("object of another kind");
    return *t;
}

struct Fonts {
    const types::Type0Font& type0;
    const types::CIDFont& cid;
    const types::FontDescriptor& descriptor;
};
Fonts Objects(const File& doc, const FontHandler& f) {
    const auto& t0 = ObjectOf<types::Type0Font>(doc, f.Reference());
    const auto& cid =
        ObjectOf<types::CIDFont>(doc, *t0.DescendantFonts.Get<types::Array>()->begin()->Get<types::Reference>());
    return {t0, cid, ObjectOf<types::FontDescriptor>(doc, cid.FontDescriptor)};
}
std::string StreamBytes(const File& doc, const types::Object& ref) {
    return *ObjectOf<types::StreamObject>(doc, *ref.Get<types::Reference>()).Stream;
}
std::vector<std::int64_t> Ints(const types::Object& o) {
    std::vector<std::int64_t> out;
    for (const types::Object& e : *o.Get<types::Array>()) out.push_back(e.Get<types::Int>()->value);
    return out;
}

TEST(CompositeFont, EncodesCodePointsAndRecordsThem) {
    auto doc = NewFile();
    auto font = NewCompositeFontFromTTF(*doc, FontBytes(kDejaVu), nullptr);
    ASSERT_TRUE(font.has_value()) << font.error().Text();
    CompositeFont& f = **font;
    EXPECT_EQ(f.Encode("\u00E9"), std::string("\x00\xE9", 2));
    EXPECT_EQ(f.Encode("A"), std::string("\x00\x41", 2));
    // Above U+FFFF, had or not: "?".
    EXPECT_EQ(f.Encode("\U0001F600\U0002A6D6"), std::string("\x00?\x00?", 4));
    EXPECT_EQ(f.GetWidth("\U0001F600", 1000), f.GetWidth("?", 1000));
    EXPECT_EQ(f.HasGylph(std::u32string(U"A\u4E00\U0001F600")), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(f.GetWidth("AA", 10), 2 * (1401 * 1000 / 2048) * 10 / 1000.0);
    EXPECT_EQ(f.FallbackFont(), nullptr);
    ASSERT_FALSE(f.finish());
    const Fonts o = Objects(*doc, f);
    // Used: A (0x41), ? (0x3F), é (0xE9).
    const std::vector<std::int64_t> w = Ints(o.cid.W);
    ASSERT_EQ(w.size(), 9u);
    EXPECT_EQ(std::vector<std::int64_t>(w.begin(), w.begin() + 2), (std::vector<std::int64_t>{0x3F, 0x3F}));
    EXPECT_EQ(StreamBytes(*doc, o.cid.CIDToGIDMap).size(), 2u * (0xE9 + 1));
}

TEST(CompositeFont, FinishesMapWidthsAndSubset) {
    auto doc = NewFile();
    const std::string ttf = FontBytes(kDejaVu);
    auto full = unitype::Parse(ttf);
    ASSERT_TRUE(full.has_value());
    auto ab = NewCompositeFontFromTTF(*doc, ttf, nullptr);
    auto none = NewCompositeFontFromTTF(*doc, ttf, *ab);
    ASSERT_TRUE(ab && none);
    EXPECT_EQ((*none)->FallbackFont(), *ab);
    (*ab)->Encode("BA");
    ASSERT_FALSE((*ab)->finish());
    ASSERT_FALSE((*none)->finish());

    const std::vector<unitype::GlyphIndex> g = full->LookupRunes(U"AB");
    const Fonts o = Objects(*doc, **ab);
    const std::string map = StreamBytes(*doc, o.cid.CIDToGIDMap);
    ASSERT_EQ(map.size(), 134u);
    EXPECT_EQ(std::uint8_t(map[130]) << 8 | std::uint8_t(map[131]), g[0]);
    EXPECT_EQ(std::uint8_t(map[132]) << 8 | std::uint8_t(map[133]), g[1]);
    EXPECT_GE(map.find_first_not_of('\0'), 130u);
    EXPECT_EQ(Ints(o.cid.W),
              (std::vector<std::int64_t>{65, 65, full->GetGlyphAdvance(g[0]), 66, 66, full->GetGlyphAdvance(g[1])}));
    EXPECT_EQ(o.cid.Subtype, "CIDFontType2");
    EXPECT_EQ(o.cid.DW.Get<types::Int>()->value, 750);
    EXPECT_EQ(o.type0.Encoding.Get<types::Name>()->Text(), "Identity-H");
    EXPECT_EQ(o.descriptor.FontName, "DejaVu Sans");
    EXPECT_EQ(o.descriptor.Flags, 32);
    EXPECT_EQ(o.descriptor.StemV, 88);
    auto sub = unitype::Parse(StreamBytes(*doc, o.descriptor.FontFile2));
    ASSERT_TRUE(sub.has_value()) << sub.error().Text();
    EXPECT_EQ(sub->LookupRunes(U"AB"), g);
    EXPECT_TRUE(sub->TableInfo("glyf").starts_with(
        fmt::format("glyf table present: {} descriptions", std::max(g[0], g[1]) + 1)));

    // Nothing encoded: glyph 0 alone, two zero bytes, no widths.
    const Fonts e = Objects(*doc, **none);
    EXPECT_EQ(StreamBytes(*doc, e.cid.CIDToGIDMap), std::string(2, '\0'));
    EXPECT_TRUE(Ints(e.cid.W).empty());
    auto empty = unitype::Parse(StreamBytes(*doc, e.descriptor.FontFile2));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->TableInfo("glyf").starts_with("glyf table present: 1 descriptions (0.00 kB)"));

    // One CIDSystemInfo and one ToUnicode for both.
    EXPECT_EQ(e.cid.CIDSystemInfo.Get<types::Reference>()->Number, o.cid.CIDSystemInfo.Get<types::Reference>()->Number);
    EXPECT_EQ(e.type0.ToUnicode, o.type0.ToUnicode);
    EXPECT_NE(e.type0.ToUnicode.Number, 0);
    EXPECT_NE(e.cid.FontDescriptor, o.cid.FontDescriptor);
    const std::string toUnicode = StreamBytes(*doc, o.type0.ToUnicode);
    EXPECT_EQ(toUnicode.size(), 345u);
    EXPECT_TRUE(toUnicode.starts_with("/CIDInit /ProcSet findresource begin\n12 dict begin\n"));
    EXPECT_TRUE(toUnicode.ends_with(
        "<0000> <FFFF> <0000>\nendbfrange\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend"));
    const auto& info = ObjectOf<types::CIDSystemInfoDictionary>(*doc, *o.cid.CIDSystemInfo.Get<types::Reference>());
    EXPECT_EQ(std::tuple(info.Registry, info.Ordering, info.Supplement), std::tuple("Adobe", "Identity", 0));
}

TEST(CompositeFont, DescriptorFlagsAndStemV) {
    struct Case {
        std::string file;
        std::int64_t flags;
        double stemV;
    };
    const Case cases[] = {
        {"DejaVuSans-Bold.ttf", 32, 166},
        {"DejaVuSans-Oblique.ttf", 96, 88},
        {"DejaVuSansMono.ttf", 33, 88},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto doc = NewFile();
        auto f = NewCompositeFontFromTTF(*doc, FontBytes("/usr/share/fonts/truetype/dejavu/" + c.file), nullptr);
        ASSERT_TRUE(f.has_value());
        const Fonts o = Objects(*doc, **f);
        EXPECT_EQ(o.descriptor.Flags, c.flags);
        EXPECT_EQ(o.descriptor.StemV, c.stemV);
    }
}

TEST(CompositeFont, RefusesAFileThatDoesNotParse) {
    auto doc = NewFile();
    const std::size_t before = doc->creator.GetObjects().size();
    for (const std::string& bytes : {std::string(), std::string("not a font"), FontBytes(kDejaVu).substr(0, 5000)}) {
        auto f = NewCompositeFontFromTTF(*doc, bytes, nullptr);
        EXPECT_FALSE(f.has_value());
        auto o = NewCompositeFontFromOTF(*doc, bytes);
        EXPECT_FALSE(o.has_value());
    }
    EXPECT_EQ(doc->creator.GetObjects().size(), before);
    EXPECT_TRUE(doc->fonts.empty());
    EXPECT_EQ(doc->toUnicode.Number, 0);
}

TEST(CompositeFont, EncodesFromEightTasksAtOnce) {
    auto doc = NewFile();
    auto f = NewCompositeFontFromTTF(*doc, FontBytes(kDejaVu), nullptr);
    ASSERT_TRUE(f.has_value());
    {
        std::vector<std::jthread> tasks;
        for (int t = 0; t < 8; ++t) {
            tasks.emplace_back([&, t] {
                std::string text(1, char('a' + t));
                for (int i = 0; i < 2000; ++i) {
                    (void)(*f)->Encode(text);
                    (void)(*f)->GetWidth(text, 10);
                }
            });
        }
    }
    ASSERT_FALSE((*f)->finish());
    EXPECT_EQ(Ints(Objects(*doc, **f).cid.W).size(), 8u * 3);
}

// The fallback is asked of its source only when a character the font lacks comes, once; each such
// character's font is looked up once; one that no font of the chain has is told to the document once.
TEST(CompositeFont, FallbackChainIsMadeOnFirstNeed) {
    auto doc = NewFile();
    std::vector<char32_t> missing;
    doc->OnMissingGlyph = [&](char32_t c) { missing.push_back(c); };
    int asked = 0;
    FontHandler* japanese = nullptr;
    auto font = NewCompositeFontFromTTF(*doc, FontBytes(kDejaVu), FallbackSource([&]() -> FontHandler* {
        ++asked;
        auto made = NewCompositeFontFromTTF(*doc, FontBytes(kIPAex), nullptr);
        EXPECT_TRUE(made.has_value()) << made.error().Text();  // its glyph names outnumber its indices
        return japanese = made ? *made : nullptr;
    }));
    ASSERT_TRUE(font.has_value()) << font.error().Text();
    CompositeFont& f = **font;

    std::size_t own = 0;
    EXPECT_EQ(f.GetOwnWidth("Αθήνα Київ", 10, &own), f.GetWidth("Αθήνα Київ", 10));
    EXPECT_EQ(own, std::string_view("Αθήνα Київ").size());
    EXPECT_EQ(f.FontFor(U'Ж'), &f);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(doc->fonts.size(), 1u);

    EXPECT_EQ(f.GetOwnWidth("AB山田", 10, &own), f.GetWidth("AB", 10));
    EXPECT_EQ(own, 2u);
    ASSERT_NE(f.FontFor(U'山'), nullptr);
    EXPECT_EQ(f.FontFor(U'山'), japanese);
    EXPECT_EQ(f.FontFor(U'田'), japanese);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(doc->fonts.size(), 2u);

    // Ethiopic: neither font has it.
    EXPECT_EQ(f.FontFor(U'\u1200'), nullptr);
    EXPECT_EQ(f.FontFor(U'\u1200'), nullptr);
    EXPECT_EQ(japanese->FontFor(U'\u1200'), nullptr);
    EXPECT_EQ(missing, std::vector<char32_t>{U'\u1200'});
    EXPECT_FALSE(f.finish());
}

TEST(CompositeFontOTF, CFFOutlinesUnderACIDFontType0) {
    auto doc = NewFile();
    const std::string otf = FontBytes(kNimbus);
    ASSERT_FALSE(otf.empty()) << "fonts-urw-base35 is not installed";
    auto f = NewCompositeFontFromOTF(*doc, otf);
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    CompositeFontOTF& font = **f;
    EXPECT_EQ(font.GetUnderlinePosition(10), -1);
    EXPECT_EQ(font.GetUnderlineThickness(10), 1);
    EXPECT_EQ(font.Encode("A\U0001F600"), std::string("\x00\x41\x00?", 4));
    EXPECT_EQ(font.HasGylph(std::u32string(U"A\u4E00")), (std::vector<bool>{true, false}));
    EXPECT_NEAR(font.GetWidth("A", 1000), 667, 1);  // Helvetica's A
    EXPECT_EQ(font.GetWidth("\u4E00", 10), 0);
    EXPECT_GT(font.GetAscent(10), 0);
    EXPECT_LT(font.GetBottom(10), 0);
    EXPECT_NEAR(font.GetHeight(10), font.GetTop(10) - font.GetBottom(10), 1e-9);
    ASSERT_FALSE(font.finish());

    const Fonts o = Objects(*doc, font);
    EXPECT_EQ(o.cid.Subtype, "CIDFontType0");
    EXPECT_EQ(o.descriptor.FontName, "Nimbus Sans");
    EXPECT_EQ(o.descriptor.Flags, 32);
    EXPECT_LT(o.descriptor.Descent, 0);
    EXPECT_EQ(o.descriptor.FontBBox.LLY, font.GetBottom(1000));
    EXPECT_EQ(o.descriptor.FontBBox.URY, font.GetTop(1000));
    const auto& program = ObjectOf<types::StreamObject>(*doc, o.descriptor.FontFile3);
    EXPECT_EQ(*program.Stream, otf);
    const auto* d = program.Dictionary.Get<types::Dictionary>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->size(), 3u);
    EXPECT_EQ(d->Find("Length3")->Get<types::Int>()->value, std::int64_t(otf.size()));
    EXPECT_EQ(d->Find("Subtype")->Get<types::Name>()->Text(), "OpenType");
    const std::vector<std::int64_t> w = Ints(o.cid.W);
    ASSERT_EQ(w.size(), 6u);  // ? and A
    EXPECT_EQ(w[3], 0x41);
    EXPECT_NEAR(double(w[5]), 667, 1);
}

// Runs a PDF reader; its exit status and output.
std::pair<int, std::string> RunPdfTool(const std::string& command) {
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    std::string out;
    char buf[4096];
    while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(CompositeFontDocument, RendersAndGivesTheTextBack) {
    auto doc = NewFile();
    auto serif = NewCompositeFontFromTTF(*doc, FontBytes(kDejaVu), nullptr);
    auto sans = NewCompositeFontFromOTF(*doc, FontBytes(kNimbus));
    ASSERT_TRUE(serif && sans);
    Page& page = doc->NewPage(400, 200);
    page.TextObjects_BT();
    page.TextState_Tf(**serif, 20);
    page.TextPosition_Td(20, 150);
    page.TextShowing_Tj("Zeit 12:03 \u00C1\u0416\u05D0 \U0001F600");
    page.TextState_Tf(**sans, 20);
    page.TextPosition_Td(0, -50);
    page.TextShowing_Tj("Nimbus Sans \u00E9t\u00E9");
    page.TextObjects_ET();
    std::string pdf;
    pdffile::StringWriter out(pdf);
    ASSERT_FALSE(doc->WriteTo(out).err);

    const auto dir = std::filesystem::temp_directory_path() / ("compositefont-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "fonts.pdf", std::ios::binary) << pdf;
    const auto text = RunPdfTool("pdftotext -enc UTF-8 " + (dir / "fonts.pdf").string() + " -");
    const auto render =
        RunPdfTool("pdftoppm -r 72 -gray -singlefile " + (dir / "fonts.pdf").string() + " " + (dir / "fonts").string());
    std::ifstream in(dir / "fonts.pgm", std::ios::binary);
    std::ostringstream pgm;
    pgm << in.rdbuf();
    if (std::getenv("KEEP_PDF") == nullptr) std::filesystem::remove_all(dir);

    EXPECT_EQ(text.first, 0) << text.second;
    EXPECT_NE(text.second.find("Zeit 12:03 \u00C1\u0416"), std::string::npos)
        << text.second;  // the reader reorders the Hebrew
    EXPECT_NE(text.second.find("? \u05D0"), std::string::npos) << text.second;
    EXPECT_NE(text.second.find("Nimbus Sans \u00E9t\u00E9"), std::string::npos) << text.second;
    ASSERT_EQ(render.first, 0) << render.second;
    EXPECT_EQ(render.second, "");  // no font complaints
    // Ink on both lines: dark pixels in the band of each.
    const std::string header = "P5\n400 200\n255\n";
    ASSERT_TRUE(pgm.str().starts_with(header));
    const std::string pixels = pgm.str().substr(header.size());
    auto inkIn = [&](int top, int bottom) {
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < 400; ++x) n += std::uint8_t(pixels[std::size_t(y * 400 + x)]) < 128;
        return n;
    };
    EXPECT_GT(inkIn(30, 52), 300);
    EXPECT_GT(inkIn(80, 102), 300);
}

}  // namespace
}  // namespace pdfcraft::pdf
