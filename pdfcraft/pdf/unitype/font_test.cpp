// Font: metrics, advances, character lookup and names.
#include <gtest/gtest.h>

#include "pdfcraft/pdf/unitype/internal/tables.h"
#include "pdfcraft/pdf/unitype/internal/testfont.h"
#include "pdfcraft/pdf/unitype/unitype.h"

namespace pdfcraft::pdf::unitype {
namespace {

using testfont::BE;
using testfont::Table;

Font MustParse(const std::vector<Table>& t) {
    Result<Font> f = Parse(testfont::Assemble(t));
    if (!f) throw std::runtime_error(f.error().Text());
    return std::move(*f);
}

// Four glyphs at 2048 units per em, two long metrics.
std::vector<Table> MetricsFont() {
    std::vector<Table> t = testfont::Minimal(4);
    testfont::Set(t, "head",
                  testfont::Head({.unitsPerEm = 2048, .xMin = -1000, .yMin = -500, .xMax = 2000, .yMax = 1900}));
    testfont::Set(
        t, "hhea",
        testfont::Hhea({.ascender = 1901, .descender = -483, .advanceWidthMax = 2100, .numberOfHMetrics = 2}));
    testfont::Set(t, "hmtx", testfont::Hmtx({{1229, 0}, {1000, 0}}, {0, 0}));
    const std::int32_t italic = -15 * 65536 + 32768;  // high half -15, low half 32768
    testfont::Set(t, "post", testfont::Post(0x00030000, italic, -150, 100, 1));
    testfont::Set(t, "OS/2", testfont::OS2(4, 700));
    return t;
}

TEST(Metrics, ScaledAndTruncatedTowardZero) {
    const Font f = MustParse(MetricsFont());
    const Metrics m = f.GetMetrics();
    EXPECT_EQ(m.XMin, -488);  // not -489
    EXPECT_EQ(m.YMin, -244);
    EXPECT_EQ(m.XMax, 976);
    EXPECT_EQ(m.YMax, 927);
    EXPECT_EQ(m.Ascent, 928);
    EXPECT_EQ(m.Descent, -235);
    EXPECT_EQ(m.CapHeight, 928);
    EXPECT_EQ(m.XHeight, 928);
    EXPECT_DOUBLE_EQ(m.ItalicAngle, -14.5);
    EXPECT_EQ(m.UnderlinePosition, -73);
    EXPECT_EQ(m.UnderlineThickness, 48);
    EXPECT_EQ(m.Weight, 700);
    EXPECT_TRUE(m.IsFixedPitch);
    EXPECT_EQ(m.DefaultWidth, 1025);
    EXPECT_DOUBLE_EQ(m.TextHeight, 1171.875);
}

TEST(Metrics, DefaultWidthFallsBackToTheFirstMetric) {
    std::vector<Table> t = MetricsFont();
    testfont::Set(t, "hhea", testfont::Hhea({.advanceWidthMax = 0, .numberOfHMetrics = 2}));
    EXPECT_EQ(MustParse(t).GetMetrics().DefaultWidth, 600);
}

TEST(Metrics, GlyphAdvances) {
    const Font f = MustParse(MetricsFont());
    EXPECT_EQ(f.GetGlyphAdvance(0), 600);  // 1229 units at 2048 per em
    EXPECT_EQ(f.GetGlyphAdvance(1), 488);
    // Past the long metrics the last advance holds, not advanceWidthMax (which would give 1025).
    EXPECT_EQ(f.GetGlyphAdvance(2), 488);
    EXPECT_EQ(f.GetGlyphAdvance(3), 488);
    EXPECT_EQ(f.GetGlyphAdvance(60000), 488);
}

TEST(Metrics, MissingTablesAndZeroUnitsGiveZeros) {
    std::vector<Table> t = MetricsFont();
    testfont::Set(t, "head", testfont::Head({.unitsPerEm = 0, .yMin = -500, .yMax = 1900}));
    const Font zeroUnits = MustParse(t);
    EXPECT_EQ(zeroUnits.GetGlyphAdvance(0), 0);
    const Metrics m = zeroUnits.GetMetrics();
    EXPECT_EQ(m.Ascent, 0);
    EXPECT_EQ(m.DefaultWidth, 0);
    EXPECT_EQ(m.TextHeight, 0);
    EXPECT_EQ(m.Weight, 700);

    std::vector<Table> bare = testfont::Minimal(2);
    testfont::Drop(bare, "hmtx");
    const Font f = MustParse(bare);
    EXPECT_EQ(f.GetGlyphAdvance(1), 0);
    EXPECT_EQ(f.GetMetrics().Weight, 0);
    EXPECT_EQ(f.GetMetrics().ItalicAngle, 0);
}

// A font whose (3,1) map sends 'A' to 36, whose (1,0) map sends it to 5 and holds every byte (format 0
// stores glyph 0 too), and whose (0,3) and (3,10) maps add characters of their own.
Font LookupFont() {
    constexpr testfont::Segment kClosing{0xFFFF, 0xFFFF, 1, 0};
    std::vector<Table> t = testfont::Minimal(60);
    testfont::Set(t, "cmap",
                  testfont::Cmap({
                      {1, 0, testfont::CmapFormat0({{65, 5}, {66, 6}})},
                      {3, 1, testfont::CmapFormat4({{65, 65, 36 - 65 + 0x10000, 0}, kClosing})},
                      {0, 3, testfont::CmapFormat4({{0x3042, 0x3042, 40 - 0x3042 + 0x10000, 0}, kClosing})},
                      {3, 10, testfont::CmapFormat12({{0x1F600, 0x1F600, 50}, {0x3042, 0x3042, 51}})},
                  }));
    return MustParse(t);
}

TEST(LookupRunes, FirstMapHoldingTheCharacterDecides) {
    const Font f = LookupFont();
    EXPECT_EQ(f.LookupRunes(U"AB\u3042\U0001F600\u4E00"), (std::vector<GlyphIndex>{36, 6, 40, 50, 0}));
    // The Mac Roman map holds U+00E9 (code 0x8E) with glyph 0, so the maps after it are not asked.
    EXPECT_EQ(f.LookupRunes(U"\u00E9"), (std::vector<GlyphIndex>{0}));
    EXPECT_TRUE(f.LookupRunes(U"").empty());
    EXPECT_EQ(f.LookupRunes(U"xyz").size(), 3u);
}

TEST(LookupRunes, GetCmapAndFontsWithoutMaps) {
    const Font f = LookupFont();
    ASSERT_NE(f.GetCmap(3, 1), nullptr);
    EXPECT_EQ(f.GetCmap(3, 1)->Find(U'A'), GlyphIndex(36));
    EXPECT_EQ(f.GetCmap(3, 3), nullptr);
    const Font bare = MustParse(testfont::Minimal(2));
    EXPECT_EQ(bare.GetCmap(3, 1), nullptr);
    EXPECT_EQ(bare.LookupRunes(U"ab"), (std::vector<GlyphIndex>{0, 0}));
}

TEST(Names, DecodedByPlatformWithNonPrintablesEscaped) {
    struct Case {
        std::uint16_t platform, encoding;
        std::string data;
        std::string want;
    };
    const std::vector<Case> cases = {
        {1, 0, std::string("Zeit\0", 5), "Zeit'\\x00'"},
        {1, 0, "Caf\x8E", "Caf\u00E9"},
        {0, 3, std::string("\0Z\0\xE9", 4), "Z\u00E9"},
        {3, 1, std::string("\xD8\x3D\xDE\x00", 4), "\U0001F600"},
        {3, 1, std::string("\0a\0\n\0\t\0\r\0\x07\0\x7F\x20\x0B", 14), "a\n'\\t''\\r''\\a''\\x7f''\\u200b'"},
        {3, 0, std::string("\xDB\x40\xDC\x01", 4), "'\\U000e0001'"},
        {3, 1, "", ""},
        {3, 10, "UTF-8 \xC3\xA9\xFF", "UTF-8 \u00E9\uFFFD"},
        {7, 1, "\x08\x0B\x0C", "'\\b''\\v''\\f'"},
    };
    for (const Case& c : cases) {
        nameRecord r;
        r.platformID = c.platform;
        r.encodingID = c.encoding;
        r.data.assign(c.data.begin(), c.data.end());
        EXPECT_EQ(r.Decoded(), c.want) << c.platform << "," << c.encoding;
    }
}

TEST(Names, ByIDIgnoresThePlatform) {
    std::vector<Table> t = testfont::Minimal(2);
    testfont::Set(t, "name",
                  testfont::Name({
                      {1, 0, 0, 1, "Mac Family"},
                      {3, 1, 0x409, 1, std::string("\0W\0i\0n", 6)},
                      {3, 1, 0x409, 4, std::string("\0F\0u\0l\0l", 8)},
                  }));
    const Font f = MustParse(t);
    EXPECT_EQ(f.GetNameByID(1), "Mac Family");
    EXPECT_EQ(f.GetNameByID(4), "Full");
    EXPECT_EQ(f.GetNameByID(2), "");
    using Names = std::vector<std::map<std::uint16_t, std::string>>;
    EXPECT_EQ(f.GetNameRecords(), (Names{{{1, "Mac Family"}}, {{1, "Win"}}, {{4, "Full"}}}));
    const Font bare = MustParse(testfont::Minimal(2));
    EXPECT_EQ(bare.GetNameByID(1), "");
    EXPECT_TRUE(bare.GetNameRecords().empty());
}

TEST(Names, LanguageTagRecordsOfFormat1) {
    BE n;
    n.u16(1).u16(1).u16(6 + 12 + 2 + 4);
    n.u16(0).u16(4).u16(0x8000).u16(1).u16(2).u16(0);
    n.u16(1).u16(4).u16(2);
    n.bytes(std::string("\0X\0d\0e", 6));
    std::vector<Table> t = testfont::Minimal(2);
    testfont::Set(t, "name", n);
    const Font f = MustParse(t);
    ASSERT_EQ(f.Internal().name->langTagRecords.size(), 1u);
    EXPECT_EQ(f.Internal().name->langTagRecords[0].data, (Bytes{0, 'd', 0, 'e'}));
    EXPECT_EQ(f.GetNameByID(1), "X");
}

}  // namespace
}  // namespace pdfcraft::pdf::unitype
