// The 'cmap' table: each format's mapping and errors, the character of each code, and writing back.
#include <gtest/gtest.h>

#include "pdfcraft/pdf/unitype/internal/tables.h"
#include "pdfcraft/pdf/unitype/internal/testfont.h"
#include "pdfcraft/pdf/unitype/unitype.h"

namespace pdfcraft::pdf::unitype {
namespace {

using testfont::BE;
using testfont::Subtable;

Result<Font> WithCmap(std::uint16_t glyphs, const std::vector<Subtable>& subtables) {
    std::vector<testfont::Table> t = testfont::Minimal(glyphs);
    testfont::Set(t, "cmap", testfont::Cmap(subtables));
    return Parse(testfont::Assemble(t));
}

const cmapSubtable& Only(const Font& f) {
    const cmapTable& c = *f.Internal().cmap;
    EXPECT_EQ(c.subtableKeys.size(), 1u);
    return c.subtables.at(c.subtableKeys.front());
}

std::optional<GlyphIndex> Rune(const cmapSubtable& s, char32_t r) { return s.cmap->Find(std::uint32_t(r)); }

constexpr std::uint16_t kLast = 0xFFFF;
const testfont::Segment kClosing{kLast, kLast, 1, 0};

TEST(Cmap, Format0MapsEveryByteGlyphZeroIncluded) {
    const Result<Font> f = WithCmap(40, {{1, 0, testfont::CmapFormat0({{65, 36}})}});
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    const cmapSubtable& s = Only(*f);
    EXPECT_EQ(f->Internal().cmap->subtableKeys.front(), "0,1,0");
    EXPECT_EQ(s.charcodeToGID.Find(65), GlyphIndex(36));
    EXPECT_EQ(Rune(s, U'A'), GlyphIndex(36));
    EXPECT_EQ(Rune(s, 0xE9), GlyphIndex(0));  // Mac Roman 0x8E, stored with glyph 0
    EXPECT_EQ(s.charcodeToGID.Size(), 256u);
    EXPECT_EQ(s.runes[0x8E], U'\u00E9');
    EXPECT_EQ(s.charcodes[0x8E], 0x8Eu);
    EXPECT_TRUE(f->Internal().incompatibilities.empty());
}

TEST(Cmap, Format0OddLengthIsOnlyRecorded) {
    const Result<Font> f = WithCmap(40, {{1, 0, testfont::CmapFormat0({{65, 36}}, 260)}});
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    EXPECT_EQ(f->Internal().incompatibilities, (std::vector<std::string>{"length != 262 (260)"}));
}

TEST(Cmap, Format4Segments) {
    // Segment 0 by delta (-29 stored as 65507), segment 1 through the glyph array (entries 5, 0, 7
    // plus delta 1), then the closing segment, which is never read even though it maps 0xFFFF.
    const std::vector<testfont::Segment> segs = {{32, 33, 65507, 0}, {65, 67, 1, 4}, kClosing};
    const Result<Font> f = WithCmap(40, {{3, 1, testfont::CmapFormat4(segs, {5, 0, 7})}});
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    const cmapSubtable& s = Only(*f);
    EXPECT_EQ(s.charcodeToGID.Sorted(),
              (std::vector<std::pair<std::uint32_t, GlyphIndex>>{{32, 3}, {33, 4}, {65, 6}, {67, 8}}));
    EXPECT_EQ(Rune(s, U' '), GlyphIndex(3));
    EXPECT_FALSE(Rune(s, U'B'));  // glyph 0 is skipped
    EXPECT_FALSE(s.charcodeToGID.Contains(kLast));
    ASSERT_EQ(s.runes.size(), 40u);  // one position per glyph
    EXPECT_EQ(s.runes[6], U'A');
    EXPECT_EQ(s.charcodes[8], 67u);
    EXPECT_EQ(s.charcodes[5], 0u);
}

TEST(Cmap, Format4Errors) {
    struct Case {
        const char* name;
        std::string subtable;
        const char* want;
    };
    std::string shortLength = testfont::CmapFormat4({{65, 65, 0, 0}, kClosing});
    shortLength[3] = 10;  // below the segments: the glyph array count wraps and runs past the data
    const std::vector<Case> cases = {
        {"glyph past the count", testfont::CmapFormat4({{65, 65, 500 - 65, 0}, kClosing}), "gid out of range"},
        {"array position past the end", testfont::CmapFormat4({{65, 66, 0, 4}, kClosing}, {9}), "outside bounds"},
        {"length too small", shortLength, "EOF"},
    };
    for (const Case& c : cases) {
        const Result<Font> f = WithCmap(400, {{3, 1, c.subtable}});
        ASSERT_FALSE(f.has_value()) << c.name;
        EXPECT_EQ(f.error().Text(), c.want) << c.name;
    }
}

TEST(Cmap, Format6CodesWrapAt16Bits) {
    const Result<Font> f = WithCmap(40, {{3, 1, testfont::CmapFormat6(0xFFFE, {7, 0, 9})}});
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    const cmapSubtable& s = Only(*f);
    EXPECT_EQ(s.charcodeToGID.Sorted(),
              (std::vector<std::pair<std::uint32_t, GlyphIndex>>{{0, 9}, {0xFFFE, 7}, {0xFFFF, 0}}));
    EXPECT_EQ(s.charcodes, (std::vector<CharCode>{0xFFFE, 0xFFFF, 0}));
    EXPECT_EQ(Rune(s, 0), GlyphIndex(9));
}

TEST(Cmap, Format12GroupsStopAtTheGlyphCount) {
    const Result<Font> f =
        WithCmap(400, {{3, 10, testfont::CmapFormat12({{0x1F600, 0x1F613, 390}, {0x41, 0x42, 0x10001}})}});
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    const cmapSubtable& s = Only(*f);
    EXPECT_EQ(s.charcodeToGID.Size(), 12u);  // 10 of the first group, the second from glyph 1 (low 16 bits)
    EXPECT_EQ(Rune(s, 0x1F609), GlyphIndex(399));
    EXPECT_FALSE(Rune(s, 0x1F60A));
    EXPECT_EQ(Rune(s, U'B'), GlyphIndex(2));
    EXPECT_EQ(s.runes[390], char32_t(0x1F600));

    const Result<Font> bad = WithCmap(400, {{3, 10, testfont::CmapFormat12({{0x41, 0x42, 400}})}});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().Text(), "range check error");
}

TEST(Cmap, CodesDecodedByPlatformAndEncoding) {
    struct Case {
        std::uint16_t platform, encoding;
        std::uint32_t code;
        char32_t want;
    };
    const std::vector<Case> cases = {
        {3, 1, 0x00E9, 0xE9},    {1, 0, 0x8E, 0xE9},     {3, 10, 0x1F600, 0x1F600}, {0, 3, 0x1F600, 0xF600},
        {0, 4, 0x1F600, 0xF600}, {3, 2, 0x0041, 0x0000}, {3, 2, 0x82A0, 0x3042},    {3, 3, 0xC4E3, 0x4F60},
        {3, 4, 0xA440, 0x4E00},  {3, 5, 0x41, U'A'},     {3, 1, 0xD800, 0xFFFD},    {7, 0, 0xC3, 0xFFFD},
    };
    for (const Case& c : cases) {
        const Result<Font> f = WithCmap(10, {{c.platform, c.encoding, testfont::CmapFormat12({{c.code, c.code, 5}})}});
        ASSERT_TRUE(f.has_value()) << f.error().Text();
        EXPECT_EQ(Rune(Only(*f), c.want), GlyphIndex(5)) << c.platform << "," << c.encoding << " " << c.code;
    }
}

TEST(Cmap, FirstCodeWinsPerRune) {
    // Two lone surrogates both decode to U+FFFD; charcodeToGID keeps both codes.
    const Result<Font> f =
        WithCmap(10, {{3, 1, testfont::CmapFormat4({{0xD800, 0xD801, 3 - 0xD800 + 0x10000, 0}, kClosing})}});
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    const cmapSubtable& s = Only(*f);
    EXPECT_EQ(Rune(s, 0xFFFD), GlyphIndex(3));
    EXPECT_EQ(s.charcodeToGID.Size(), 2u);
}

TEST(Cmap, UnknownFormatsAreSkippedOnReadAndWrite) {
    const std::string format14 = BE().u16(14).u32(10).u32(0);
    const Result<Font> f =
        WithCmap(40, {{0, 5, format14}, {3, 1, testfont::CmapFormat4({{65, 65, 5 - 65 + 0x10000, 0}, kClosing})}});
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    const cmapTable& c = *f->Internal().cmap;
    EXPECT_EQ(c.numTables, 2);
    EXPECT_EQ(c.encodingRecords.size(), 2u);
    EXPECT_EQ(c.subtableKeys, (std::vector<std::string>{"4,3,1"}));
    byteWriter w;
    ASSERT_TRUE(f->Internal().writeCmap(w).has_value());
    EXPECT_EQ(w.buffer.substr(0, 4), std::string("\0\0\0\1", 4));  // version 0, one subtable
    EXPECT_EQ(w.buffer, testfont::Cmap({{3, 1, testfont::CmapFormat4({{65, 65, 5 - 65 + 0x10000, 0}, kClosing})}}));
}

TEST(Cmap, WritesEveryFormatBackAsRead) {
    const std::string table = testfont::Cmap({
        {0, 3, testfont::CmapFormat4({{32, 33, 65507, 0}, {65, 67, 1, 4}, kClosing}, {5, 0, 7})},
        {1, 0, testfont::CmapFormat0({{65, 36}, {200, 3}})},
        {3, 1, testfont::CmapFormat6(60, {1, 2, 3})},
        {3, 10, testfont::CmapFormat12({{0x1F600, 0x1F602, 10}, {0x20, 0x20, 1}})},
    });
    std::vector<testfont::Table> t = testfont::Minimal(40);
    testfont::Set(t, "cmap", table);
    const Result<Font> f = Parse(testfont::Assemble(t));
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    std::string out;
    byteWriter w(&out);
    ASSERT_TRUE(f->Internal().writeCmap(w).has_value());
    w.flush();
    EXPECT_EQ(out, table);

    testfont::Set(t, "cmap", out);
    const Result<Font> again = Parse(testfont::Assemble(t));
    ASSERT_TRUE(again.has_value()) << again.error().Text();
    for (const std::string& key : f->Internal().cmap->subtableKeys) {
        const cmapSubtable& a = f->Internal().cmap->subtables.at(key);
        const cmapSubtable& b = again->Internal().cmap->subtables.at(key);
        EXPECT_EQ(*a.cmap, *b.cmap) << key;
        EXPECT_EQ(a.charcodeToGID, b.charcodeToGID) << key;
        EXPECT_EQ(a.runes, b.runes) << key;
    }
}

TEST(Cmap, NoTableWritesNothing) {
    const Result<Font> f = Parse(testfont::Assemble(testfont::Minimal(2)));
    ASSERT_TRUE(f.has_value());
    byteWriter w;
    ASSERT_TRUE(f->Internal().writeCmap(w).has_value());
    EXPECT_TRUE(w.buffer.empty());
}

}  // namespace
}  // namespace pdfcraft::pdf::unitype

namespace pdfcraft::pdf::unitype {
namespace {

// Groups that each run over the whole glyph range: a few hundred bytes asking for millions of mappings.
std::string OverlappingGroups(int n) {
    std::vector<testfont::Group> groups(std::size_t(n), testfont::Group{0x10000, 0x1FFFF, 0});
    return testfont::CmapFormat12(groups);
}

TEST(Cmap, CraftedTablesCannotAskForMillionsOfMappings) {
    const Result<Font> one = WithCmap(65535, {{3, 10, OverlappingGroups(70)}});
    ASSERT_FALSE(one.has_value());
    EXPECT_EQ(one.error().Text(), "character map too large");
    // The bound holds for the whole font, not per subtable.
    const Result<Font> two = WithCmap(65535, {{3, 10, OverlappingGroups(33)}, {0, 4, OverlappingGroups(33)}});
    ASSERT_FALSE(two.has_value());
    EXPECT_EQ(two.error().Text(), "character map too large");
    const Result<Font> fine = WithCmap(65535, {{3, 10, OverlappingGroups(33)}});
    ASSERT_TRUE(fine.has_value()) << fine.error().Text();
    EXPECT_EQ(Only(*fine).charcodeToGID.Size(), 65535u);
}

}  // namespace
}  // namespace pdfcraft::pdf::unitype
