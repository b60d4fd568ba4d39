// Subsetting: the kept glyphs and their components, the cut character maps, the 'hmtx' compaction.
#include <gtest/gtest.h>

#include "pdfcraft/pdf/unitype/internal/tables.h"
#include "pdfcraft/pdf/unitype/internal/testfont.h"
#include "pdfcraft/pdf/unitype/unitype.h"

namespace pdfcraft::pdf::unitype {
namespace {

using testfont::BE;

std::string Simple(char fill) { return BE().u16(1).u16(0).u16(0).u16(10).u16(10).bytes(std::string(6, fill)); }

// A composite glyph made of the components, in order.
std::string Composite(const std::vector<std::uint16_t>& parts) {
    BE b;
    b.u16(0xFFFF).u16(0).u16(0).u16(10).u16(10);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::uint16_t more = i + 1 < parts.size() ? 0x20 : 0;
        b.u16(0x0001 | more).u16(parts[i]).u16(0).u16(0);  // word arguments
    }
    return b;
}

// A font of the glyphs, each 500 wide, with the character map given.
Font Make(const std::vector<std::string>& glyphs, std::string cmap = {}) {
    auto t = testfont::Minimal(std::uint16_t(glyphs.size()));
    const auto [loca, glyf] = testfont::Glyphs(glyphs);
    testfont::Set(t, "loca", loca);
    testfont::Set(t, "glyf", glyf);
    if (!cmap.empty()) testfont::Set(t, "cmap", std::move(cmap));
    auto f = Parse(testfont::Assemble(t));
    EXPECT_TRUE(f.has_value()) << f.error().Text();
    return std::move(*f);
}

std::vector<bool> Kept(const Font& f) {
    std::vector<bool> out;
    for (const auto& d : f.Internal().glyf->descs) out.push_back(!d.raw.empty());
    return out;
}

TEST(SubsetKeepIndices, KeepsListedGlyphsAndTheirComponents) {
    // Glyph 2 is made of 5, and 5 of 6: components of components stay.
    const Font f = Make(
        {Simple('a'), Simple('b'), Composite({5}), Simple('d'), Simple('e'), Composite({6}), Simple('g'), Simple('h')});
    struct Case {
        std::string name;
        std::vector<GlyphIndex> keep;
        std::vector<bool> kept;
    };
    const Case cases[] = {
        {"empty list keeps an empty glyph 0", {}, {false}},
        {"glyph 0 only when listed", {0, 1, 1}, {true, true}},
        {"component numbered above every listed glyph", {2}, {false, false, true, false, false, true, true}},
        {"an index past the glyph count keeps every glyph",
         {9, 1},
         {false, true, false, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sub = f.SubsetKeepIndices(c.keep);
        ASSERT_TRUE(sub.has_value()) << sub.error().Text();
        EXPECT_EQ(Kept(*sub), c.kept);
        EXPECT_EQ(sub->Internal().maxp->numGlyphs, c.kept.size());
        std::ostringstream out;
        ASSERT_TRUE(sub->Write(out).has_value());
    }
    // The source is unchanged.
    EXPECT_EQ(f.Internal().maxp->numGlyphs, 8);
    EXPECT_EQ(Kept(f), std::vector<bool>(8, true));
}

TEST(SubsetKeepIndices, FailsOnACompositeGlyphItCannotRead) {
    const Font f = Make({Simple('a'), Composite({0}).substr(0, 10) + BE().u16(0x20).s});
    auto sub = f.SubsetKeepIndices(std::vector<GlyphIndex>{1});
    ASSERT_FALSE(sub.has_value());
    EXPECT_EQ(sub.error().Text(), "unexpected EOF");
    EXPECT_EQ(f.Subset(std::vector<GlyphIndex>{1}).error().Text(), "not implemented yet");
}

TEST(SubsetFirst, AtOrAboveTheGlyphCountSharesEveryTable) {
    const Font f = Make({Simple('a'), Simple('b')});
    auto same = f.SubsetFirst(2);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->Internal().glyf, f.Internal().glyf);
    EXPECT_EQ(same->Internal().hmtx, f.Internal().hmtx);
    auto cut = f.SubsetFirst(1);
    EXPECT_NE(cut->Internal().glyf, f.Internal().glyf);
    EXPECT_EQ(cut->Internal().name, f.Internal().name);
}

const cmapSubtableFormat4& Format4(const Font& f) {
    return std::get<cmapSubtableFormat4>(f.Internal().cmap->subtables.at(cmapSubtableKey(4, 3, 1)).ctx);
}

TEST(SubsetFirst, CutsTheFormat4Map) {
    // 0x41..0x5A -> glyphs 36..61 (idDelta -29).
    const auto cmap =
        testfont::Cmap({{3, 1, testfont::CmapFormat4({{0x41, 0x5A, 0x10000 - 29, 0}, {0xFFFF, 0xFFFF, 1, 0}})}});
    const Font f = Make(std::vector<std::string>(70), cmap);

    auto sub = f.SubsetFirst(50);
    ASSERT_TRUE(sub.has_value());
    const auto& c = Format4(*sub);
    EXPECT_EQ(c.startCode, (std::vector<std::uint16_t>{0x41, 0xFFFF}));
    EXPECT_EQ(c.endCode, (std::vector<std::uint16_t>{0x4E, 0xFFFF}));
    EXPECT_EQ(c.idDelta, (std::vector<std::uint16_t>{0xFFE3, 1}));
    EXPECT_EQ(c.idRangeOffset, (std::vector<std::uint16_t>{0, 0}));
    EXPECT_EQ(std::tuple(c.segCountX2, c.searchRange, c.entrySelector, c.rangeShift, c.length),
              std::tuple(4, 4, 1, 0, 32));
    // Lookups still answer from the source's map.
    EXPECT_EQ(sub->LookupRunes(U"Z")[0], 61);

    auto none = f.SubsetFirst(10);
    const auto& e = Format4(*none);
    EXPECT_EQ(e.startCode, (std::vector<std::uint16_t>{0xFFFF}));
    EXPECT_EQ(std::tuple(e.segCountX2, e.searchRange, e.entrySelector, e.rangeShift, e.length),
              std::tuple(2, 2, 0, 0, 24));

    // The written subset reads back with the cut map.
    std::ostringstream out;
    ASSERT_TRUE(sub->Write(out).has_value());
    auto back = Parse(out.str());
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    EXPECT_EQ(back->LookupRunes(U"ANOZ"), (std::vector<GlyphIndex>{36, 49, 0, 0}));
}

TEST(SubsetFirst, AMapThatOutgrowsFormat4IsRefusedWhenWritten) {
    // 10,000 codes to scattered glyphs through the glyph array: one source segment, but one
    // segment per code once the subset's map is rebuilt from runs.
    constexpr std::uint16_t n = 10000;
    std::vector<std::uint16_t> glyphs(n);
    for (std::uint16_t i = 0; i < n; ++i) glyphs[i] = std::uint16_t((i * 2) % (n - 1) + 1);
    const auto cmap = testfont::Cmap(
        {{3, 1, testfont::CmapFormat4({{0x100, std::uint16_t(0x100 + n - 1), 0, 4}, {0xFFFF, 0xFFFF, 1, 0}}, glyphs)}});
    const Font f = Make(std::vector<std::string>(n), cmap);
    auto sub = f.SubsetFirst(n - 1);
    ASSERT_TRUE(sub.has_value()) << sub.error().Text();
    ASSERT_GT(Format4(*sub).endCode.size(), 8190u);
    std::ostringstream out;
    auto written = sub->Write(out);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().Text(), "character map too large for format 4");
    EXPECT_TRUE(out.str().empty()) << "nothing of the font is written";
}

TEST(SubsetFirst, CutsTheOtherFormats) {
    const auto cmap = testfont::Cmap({
        {1, 0, testfont::CmapFormat0({{0x41, 3}, {0x42, 8}})},
        {3, 10, testfont::CmapFormat12({{0x1F600, 0x1F603, 2}, {0x20000, 0x20000, 9}})},
        {2, 0, testfont::CmapFormat6(0x30, {1, 7, 4})},
    });
    const Font f = Make(std::vector<std::string>(12), cmap);
    auto sub = f.SubsetFirst(5);
    ASSERT_TRUE(sub.has_value());
    const auto& subs = sub->Internal().cmap->subtables;
    const auto& f0 = std::get<cmapSubtableFormat0>(subs.at(cmapSubtableKey(0, 1, 0)).ctx);
    EXPECT_EQ(f0.glyphIDArray[0x41], 3);
    EXPECT_EQ(f0.glyphIDArray[0x42], 0);
    const auto& f6 = std::get<cmapSubtableFormat6>(subs.at(cmapSubtableKey(6, 2, 0)).ctx);
    EXPECT_EQ(f6.glyphIDArray, (std::vector<std::uint16_t>{1, 0, 4}));
    const auto& f12 = std::get<cmapSubtableFormat12>(subs.at(cmapSubtableKey(12, 3, 10)).ctx);
    ASSERT_EQ(f12.groups.size(), 1u);
    EXPECT_EQ(std::tuple(f12.groups[0].startCharCode, f12.groups[0].endCharCode, f12.groups[0].startGlyphID),
              std::tuple(0x1F600u, 0x1F602u, 2u));
    EXPECT_EQ(std::tuple(f12.numGroups, f12.length), std::tuple(1u, 28u));
    EXPECT_EQ(sub->Internal().cmap->numTables, 3);
}

TEST(Optimize, MovesTheEqualAdvancesAtTheEndIntoTheLeftSideBearings) {
    auto t = testfont::Minimal(5);
    testfont::Set(t, "hhea", testfont::Hhea({.numberOfHMetrics = 4}));
    testfont::Set(t, "hmtx", testfont::Hmtx({{500, 10}, {600, 20}, {600, 30}, {600, 40}}, {50}));
    auto f = Parse(testfont::Assemble(t));
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    const auto before = f->Internal().hmtx;
    ASSERT_TRUE(f->Optimize().has_value());
    const hmtxTable& h = *f->Internal().hmtx;
    ASSERT_EQ(h.hMetrics.size(), 2u);
    EXPECT_EQ(std::tuple(h.hMetrics[1].advanceWidth, h.hMetrics[1].lsb), std::tuple(600, 20));
    EXPECT_EQ(h.leftSideBearings, (std::vector<std::int16_t>{30, 40, 50}));
    EXPECT_EQ(f->Internal().hhea->numberOfHMetrics, 2);
    EXPECT_EQ(before->hMetrics.size(), 4u);  // tables shared with other fonts stay as they were
    EXPECT_EQ(f->GetGlyphAdvance(4), 600);

    // A single long metric, or a last advance unlike the one before, stays.
    for (const auto& metrics : {std::vector<std::pair<std::uint16_t, std::int16_t>>{{500, 1}},
                                std::vector<std::pair<std::uint16_t, std::int16_t>>{{600, 1}, {500, 2}}}) {
        testfont::Set(t, "hhea", testfont::Hhea({.numberOfHMetrics = std::uint16_t(metrics.size())}));
        testfont::Set(t, "hmtx", testfont::Hmtx(metrics, std::vector<std::int16_t>(5 - metrics.size())));
        auto g = Parse(testfont::Assemble(t));
        ASSERT_TRUE(g->Optimize().has_value());
        EXPECT_EQ(g->Internal().hmtx->hMetrics.size(), metrics.size());
    }
}

TEST(PruneTables, DropsOnlyTheThreeNamedTables) {
    auto t = testfont::Minimal(2);
    testfont::Set(t, "name", testfont::Name({{3, 1, 0x409, 1, std::string("\0A", 2)}}));
    testfont::Set(t, "post", testfont::Post(0x00030000));
    testfont::Set(t, "cmap", testfont::Cmap({{3, 1, testfont::CmapFormat4({{0xFFFF, 0xFFFF, 1, 0}})}}));
    auto f = Parse(testfont::Assemble(t));
    ASSERT_TRUE(f.has_value());
    const std::string_view tags[] = {"cmap", "name ", "hmtx", "post"};
    ASSERT_TRUE(f->PruneTables(tags).has_value());
    EXPECT_FALSE(f->Internal().cmap);
    EXPECT_TRUE(f->Internal().name);
    EXPECT_FALSE(f->Internal().post);
    EXPECT_TRUE(f->Internal().hmtx);
}

}  // namespace
}  // namespace pdfcraft::pdf::unitype
