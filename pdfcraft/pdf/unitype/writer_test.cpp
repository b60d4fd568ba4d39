// The TrueType writer: file layout, checksums, the 'name' layout, read-back of written fonts (DejaVu
// Sans subsets among them) and TableInfo.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pdfcraft/pdf/unitype/internal/tables.h"
#include "pdfcraft/pdf/unitype/internal/testfont.h"
#include "pdfcraft/pdf/unitype/unitype.h"

namespace pdfcraft::pdf::unitype {
namespace {

std::uint32_t U32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | std::uint8_t(s[at + i]);
    return v;
}
std::uint16_t U16(const std::string& s, std::size_t at) {
    return std::uint16_t(std::uint8_t(s[at]) << 8 | std::uint8_t(s[at + 1]));
}

std::uint32_t WordSum(const std::string& s) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < s.size(); i += 4) sum += U32(s + std::string(4, '\0'), i);
    return sum;
}

// The offset of a table in a written file, from its record.
std::size_t At(const std::string& file, std::string_view tag) {
    for (std::size_t i = 0; i < U16(file, 4); ++i) {
        if (file.compare(12 + 16 * i, 4, tag) == 0) return U32(file, 12 + 16 * i + 8);
    }
    return 0;
}

std::vector<testfont::Table> AllTables() {
    auto t = testfont::Minimal(3);
    testfont::Set(t, "prep", "\x01\x02\x03");
    testfont::Set(t, "cvt ", testfont::BE().u16(7).u16(0xFFFE));
    testfont::Set(t, "fpgm", "\xB0\x00");
    testfont::Set(t, "name", testfont::Name({{1, 0, 0, 1, "AB"}, {1, 0, 0, 2, "C"}}));
    testfont::Set(t, "OS/2", testfont::OS2(4, 400));
    testfont::Set(t, "post", testfont::Post(0x00030000, -12 << 16, -100, 50, 1));
    testfont::Set(
        t, "cmap",
        testfont::Cmap({{3, 1, testfont::CmapFormat4({{0x41, 0x42, 0x10000 - 0x40, 0}, {0xFFFF, 0xFFFF, 1, 0}})}}));
    testfont::Set(t, "kern", "dropped");
    return t;
}

std::string Written(Font& f) {
    std::ostringstream out;
    auto ok = f.Write(out);
    EXPECT_TRUE(ok.has_value()) << ok.error().Text();
    return out.str();
}

TEST(Write, LaysOutAllThirteenTables) {
    auto f = Parse(testfont::Assemble(AllTables()));
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    const std::string file = Written(*f);

    EXPECT_EQ(WordSum(file), 0xB1B0AFBAu);
    EXPECT_EQ(U16(file, 4), 13);   // numTables: 'kern' is not in the model
    EXPECT_EQ(U16(file, 6), 128);  // searchRange
    EXPECT_EQ(U16(file, 8), 3);    // entrySelector
    EXPECT_EQ(U16(file, 10), 80);  // rangeShift
    EXPECT_EQ(At(file, "head"), 220u);
    EXPECT_EQ(At(file, "maxp"), 276u);
    std::vector<std::string> tags;
    for (std::size_t i = 0; i < 13; ++i) tags.push_back(file.substr(12 + 16 * i, 4));
    EXPECT_EQ(tags, (std::vector<std::string>{"OS/2", "cmap", "cvt ", "fpgm", "glyf", "head", "hhea", "hmtx", "loca",
                                              "maxp", "name", "post", "prep"}));
    EXPECT_EQ(f->Internal().head->checksumAdjustment, 0u);
    EXPECT_EQ(f->Internal().ot->numTables, 13);
    for (std::size_t i = 0; i < 13; ++i) {
        SCOPED_TRACE(tags[i]);
        const std::size_t off = U32(file, 12 + 16 * i + 8), len = U32(file, 12 + 16 * i + 12);
        EXPECT_EQ(off % 4, 0u);
        std::string table = file.substr(off, len);
        if (tags[i] == "head") table.replace(8, 4, 4, '\0');
        EXPECT_EQ(U32(file, 12 + 16 * i + 4), WordSum(table));
    }

    // It reads back into the same tables.
    auto back = Parse(file);
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    const font& a = f->Internal();
    const font& b = back->Internal();
    EXPECT_EQ(b.maxp->numGlyphs, a.maxp->numGlyphs);
    EXPECT_EQ(b.hmtx->hMetrics.size(), a.hmtx->hMetrics.size());
    EXPECT_EQ(b.cvt->controlValues, a.cvt->controlValues);
    EXPECT_EQ(b.prep->instructions, a.prep->instructions);
    EXPECT_EQ(b.fpgm->instructions, a.fpgm->instructions);
    EXPECT_EQ(b.os2->usWeightClass, 400);
    EXPECT_EQ(b.os2->version, 4);
    EXPECT_EQ(back->GetMetrics(), f->GetMetrics());
    EXPECT_EQ(back->GetNameByID(2), "C");
    EXPECT_EQ(back->LookupRunes(U"ABC"), (std::vector<GlyphIndex>{1, 2, 0}));
    EXPECT_EQ(Written(*back), file);
}

TEST(Write, NameStringsLaidOutInRecordOrder) {
    auto f = Parse(testfont::Assemble(AllTables()));
    ASSERT_TRUE(f.has_value());
    const std::string file = Written(*f);
    const nameTable& n = *f->Internal().name;
    EXPECT_EQ(n.stringOffset, 30);
    EXPECT_EQ(
        std::tuple(n.nameRecords[0].offset, n.nameRecords[0].length, n.nameRecords[1].offset, n.nameRecords[1].length),
        std::tuple(0, 2, 2, 1));
    EXPECT_EQ(file.substr(At(file, "name") + 30, 3), "ABC");
}

TEST(Write, RefusesAFontItCannotWrite) {
    struct Case {
        std::string name;
        void (*change)(font&);
        std::string error;
    };
    const Case cases[] = {
        {"glyph count unlike the glyph list", [](font& f) { f.glyf->descs.pop_back(); }, "range check error"},
        {"no head", [](font& f) { f.head.reset(); }, "required field missing"},
        {"no maxp", [](font& f) { f.maxp.reset(); }, "required field missing"},
        {"maxp below 1.0", [](font& f) { f.maxp->version.v = 0x00005000; }, "min version 1.0 required"},
        {"glyf without loca", [](font& f) { f.loca.reset(); }, "required field missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = Parse(testfont::Assemble(testfont::Minimal(3)));
        ASSERT_TRUE(f.has_value());
        auto& in = f->Internal();
        in.glyf = std::make_shared<glyfTable>(*in.glyf);
        in.maxp = std::make_shared<maxpTable>(*in.maxp);
        c.change(in);
        std::ostringstream out;
        auto ok = f->Write(out);
        ASSERT_FALSE(ok.has_value());
        EXPECT_EQ(ok.error().Text(), c.error);
        EXPECT_TRUE(out.str().empty());
    }
}

TEST(WriteFile, WritesTheSameBytesAndReplacesAnOldFile) {
    auto f = Parse(testfont::Assemble(AllTables()));
    ASSERT_TRUE(f.has_value());
    const std::string bytes = Written(*f);
    const auto path = std::filesystem::temp_directory_path() / ("unitype-write-" + std::to_string(::getpid()) + ".ttf");
    { std::ofstream(path) << std::string(100000, 'x'); }
    ASSERT_TRUE(f->WriteFile(path.string()).has_value());
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), bytes);
    std::filesystem::remove(path);
    EXPECT_FALSE(f->WriteFile("/nonexistent-dir/x.ttf").has_value());
}

TEST(TableInfo, ListsTableSizesAndMissingTables) {
    std::vector<std::string> glyphs{std::string(1024, 'a'), std::string(1024, 'b')};
    auto t = testfont::Minimal(2);
    const auto [loca, glyf] = testfont::Glyphs(glyphs);
    testfont::Set(t, "loca", loca);
    testfont::Set(t, "glyf", glyf);
    testfont::Set(t, "prep", std::string(1024, '\0'));
    auto f = Parse(testfont::Assemble(t));
    ASSERT_TRUE(f.has_value());
    const std::string trec = f->String();
    EXPECT_NE(trec.find("trec: present with 7 table records\n"), std::string::npos) << trec;
    EXPECT_NE(trec.find("glyf: 2.00 kB\n"), std::string::npos) << trec;
    EXPECT_NE(trec.find("prep: 1024 B\n"), std::string::npos) << trec;
    EXPECT_TRUE(trec.ends_with("--\n"));
    EXPECT_EQ(f->TableInfo("os2"), "os2: missing\n");
    EXPECT_EQ(f->TableInfo("cmap"), "cmap: missing\n");
    EXPECT_EQ(f->TableInfo("hhea"), "hhea table: numHMetrics: 2\n");
    EXPECT_EQ(f->TableInfo("hmtx"), "hmtx: hmetrics: 2, leftSideBearings: 0\n");
    EXPECT_EQ(f->TableInfo("loca"), "Loca table\n- Short offsets: 3\n- Long offsets: 0\n");
    EXPECT_EQ(f->TableInfo("glyf"), "glyf table present: 2 descriptions (2.00 kB)\n");
    EXPECT_EQ(f->TableInfo("kern"), "kern: unsupported table for info\n");
    EXPECT_TRUE(f->TableInfo("head").starts_with("head table: &unitype.headTable{majorVersion:0x1, "));
}

TEST(DejaVuSansSubset, WritesAndReadsBack) {
    auto full = Parse(testfont::DejaVuSans());
    ASSERT_TRUE(full.has_value());
    for (const std::u32string& text :
         {std::u32string(), std::u32string(U"Zeit 12:03 \u00C1\u0416\u05D0"), std::u32string(U"\u01FA\uFB01")}) {
        const std::vector<GlyphIndex> glyphs = full->LookupRunes(text);
        auto sub = full->SubsetKeepRunes(text);
        ASSERT_TRUE(sub.has_value()) << sub.error().Text();
        const std::string file = Written(*sub);
        EXPECT_EQ(WordSum(file), 0xB1B0AFBAu);
        auto back = Parse(file);
        ASSERT_TRUE(back.has_value()) << back.error().Text();
        const font& b = back->Internal();
        std::size_t highest = 0;
        for (GlyphIndex g : glyphs) highest = std::max<std::size_t>(highest, g);
        // Components may lie above the characters' glyphs; the list ends with a kept one.
        EXPECT_GE(b.maxp->numGlyphs, highest + 1);
        EXPECT_EQ(b.glyf->descs.size(), b.maxp->numGlyphs);
        EXPECT_FALSE(b.glyf->descs.back().raw.empty() && b.maxp->numGlyphs > 1);
        EXPECT_TRUE(b.post->glyphNames.empty() || std::uint32_t(b.post->version.v) == 0x00010000);
        EXPECT_EQ(back->LookupRunes(text), glyphs);
        for (GlyphIndex g : glyphs) {
            EXPECT_EQ(b.glyf->descs[g].raw, full->Internal().glyf->descs[g].raw);
            EXPECT_EQ(back->GetGlyphAdvance(g), full->GetGlyphAdvance(g));
            auto parts = b.glyf->GetComponents(g);
            ASSERT_TRUE(parts.has_value());
            for (GlyphIndex c : *parts) EXPECT_FALSE(b.glyf->descs[c].raw.empty());
        }
        EXPECT_EQ(back->GetNameByID(1), "DejaVu Sans");
        EXPECT_EQ(back->GetMetrics(), full->GetMetrics());
        EXPECT_LT(file.size(), 200000u);
    }
}

}  // namespace
}  // namespace pdfcraft::pdf::unitype
