// DejaVu Sans (fonts-dejavu-core) as a real font: its tables, and every cut of the file at a table
// boundary parsing or failing cleanly.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "pdfcraft/pdf/unitype/internal/tables.h"
#include "pdfcraft/pdf/unitype/internal/testfont.h"
#include "pdfcraft/pdf/unitype/unitype.h"

namespace pdfcraft::pdf::unitype {
namespace {

// Uses every reading operation of a parsed font.
void Exercise(const Font& f) {
    (void)f.GetMetrics();
    const std::vector<GlyphIndex> g = f.LookupRunes(U"Zeit 12:03,4 \u00C1\u0416\u05D0\U0001F600");
    for (GlyphIndex i : g) (void)f.GetGlyphAdvance(i);
    (void)f.GetNameRecords();
    const font& in = f.Internal();
    if (in.glyf) {
        for (std::size_t i = 0; i < in.glyf->descs.size(); ++i) (void)in.glyf->GetComponents(GlyphIndex(i));
    }
}

TEST(DejaVuSans, Parses) {
    ASSERT_FALSE(testfont::DejaVuSans().empty()) << "fonts-dejavu-core is not installed";
    const Result<Font> f = Parse(testfont::DejaVuSans());
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    const font& in = f->Internal();
    EXPECT_EQ(in.maxp->numGlyphs, 6253);
    EXPECT_EQ(in.glyf->descs.size(), 6253u);
    EXPECT_EQ(in.post->glyphNames.size(), 6253u);
    EXPECT_EQ(f->GetNameByID(1), "DejaVu Sans");
    EXPECT_EQ(f->GetNameByID(2), "Book");

    const std::vector<GlyphIndex> g = f->LookupRunes(U"A\u00C1\U0001F600\u4E00");
    EXPECT_EQ(in.post->glyphNames[g[0]], "A");
    EXPECT_EQ(in.post->glyphNames[g[1]], "Aacute");
    EXPECT_NE(g[2], 0);
    EXPECT_EQ(g[3], 0);
    EXPECT_EQ(f->GetGlyphAdvance(g[0]), 1401 * 1000 / 2048);
    const Result<std::vector<GlyphIndex>> parts = in.glyf->GetComponents(g[1]);
    ASSERT_TRUE(parts.has_value()) << parts.error().Text();
    EXPECT_NE(std::find(parts->begin(), parts->end(), g[0]), parts->end());

    // 6238 long metrics for 6253 glyphs: the last 15 share the last advance.
    ASSERT_EQ(in.hmtx->hMetrics.size(), 6238u);
    EXPECT_EQ(f->GetGlyphAdvance(6252), in.hmtx->hMetrics.back().advanceWidth * 1000 / 2048);

    const Metrics m = f->GetMetrics();
    EXPECT_EQ(m.Ascent, 928);
    EXPECT_EQ(m.Descent, -235);
    EXPECT_EQ(m.Weight, 400);
    EXPECT_FALSE(m.IsFixedPitch);
    // The Unicode and Windows maps share their subtable; the full-repertoire one decodes as UTF-32.
    EXPECT_EQ(f->GetCmap(0, 3)->Size(), f->GetCmap(3, 1)->Size());
    EXPECT_EQ(f->GetCmap(3, 10)->Find(0x1F600), g[2]);
    EXPECT_FALSE(f->GetCmap(0, 4)->Contains(0x1F600));
}

TEST(DejaVuSans, WritesItsCharacterMapBackAsRead) {
    const Result<Font> f = Parse(testfont::DejaVuSans());
    ASSERT_TRUE(f.has_value());
    const tableRecord* rec = f->Internal().trec->Find("cmap");
    byteWriter w;
    ASSERT_TRUE(f->Internal().writeCmap(w).has_value());
    // The file's subtables overlap (two records share one); written out each gets its own copy, so
    // compare what reads back.
    EXPECT_GE(w.buffer.size(), rec->length);
    font again;
    again.maxp = f->Internal().maxp;
    again.trec = std::make_shared<tableRecords>();
    again.trec->trMap["cmap"] = tableRecord{tag::Of("cmap"), 0, 0, std::uint32_t(w.buffer.size())};
    byteReader r(w.buffer);
    ASSERT_TRUE(again.parseCmap(r).has_value());
    EXPECT_EQ(again.cmap->subtableKeys, f->Internal().cmap->subtableKeys);
    for (const std::string& key : again.cmap->subtableKeys) {
        EXPECT_EQ(*again.cmap->subtables.at(key).cmap, *f->Internal().cmap->subtables.at(key).cmap) << key;
    }
}

TEST(DejaVuSans, EveryCutAtATableBoundaryParsesOrFails) {
    const std::string& file = testfont::DejaVuSans();
    const Result<Font> whole = Parse(file);
    ASSERT_TRUE(whole.has_value());
    std::set<std::size_t> cuts = {0, 1, 4, 11, 12, 13};
    for (const tableRecord& rec : whole->Internal().trec->list) {
        for (std::size_t at : {std::size_t(rec.offset), std::size_t(rec.offset) + rec.length}) {
            for (std::size_t d : {0, 1, 2, 3, 5, 17}) cuts.insert(at + d), cuts.insert(at >= d ? at - d : 0);
        }
    }
    int parsed = 0, failed = 0;
    for (std::size_t cut : cuts) {
        if (cut > file.size()) continue;
        // A copy of exactly the cut length, so that the sanitizer sees any read past it.
        const std::string part = file.substr(0, cut);
        const Result<Font> f = Parse(part);
        if (f) {
            ++parsed;
            Exercise(*f);
        } else {
            ++failed;
            EXPECT_FALSE(f.error().Text().empty());
        }
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(parsed, 0);  // cuts after the last table read keep a whole font
}

TEST(DejaVuSans, DamagedHeadersParseOrFail) {
    // Bytes of the table directory and of the tables' headers changed at random (fixed seed).
    const std::string& file = testfont::DejaVuSans();
    const Result<Font> whole = Parse(file);
    ASSERT_TRUE(whole.has_value());
    std::vector<std::size_t> spots;
    for (std::size_t i = 0; i < 12 + 16 * whole->Internal().trec->list.size(); ++i) spots.push_back(i);
    for (const tableRecord& rec : whole->Internal().trec->list) {
        if (rec.tableTag.String() == "glyf") continue;
        for (std::size_t i = 0; i < 64 && i < rec.length; ++i) spots.push_back(rec.offset + i);
    }
    std::mt19937 rng(7);
    for (int n = 0; n < 100; ++n) {
        std::string damaged = file;
        for (int k = 0; k < 3; ++k) damaged[spots[rng() % spots.size()]] = char(rng());
        const Result<Font> f = Parse(damaged);
        if (f) Exercise(*f);
    }
}

}  // namespace
}  // namespace pdfcraft::pdf::unitype
