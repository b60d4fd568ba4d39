// Parse: the table readers, their errors and the glyph descriptions.
#include "pdfcraft/pdf/unitype/unitype.h"

#include <gtest/gtest.h>

#include <functional>

#include "pdfcraft/pdf/unitype/internal/tables.h"
#include "pdfcraft/pdf/unitype/internal/testfont.h"

namespace pdfcraft::pdf::unitype {
namespace {

using testfont::BE;
using testfont::Table;

Result<Font> ParseTables(const std::vector<Table>& t) { return Parse(testfont::Assemble(t)); }

// A post 2.0 table for glyph name indices and Pascal names.
std::string Post2(const std::vector<std::uint16_t>& indices, const std::vector<std::string>& names) {
    BE tail;
    tail.u16(std::uint16_t(indices.size()));
    for (std::uint16_t i : indices) tail.u16(i);
    for (const std::string& n : names) tail.u8(std::uint32_t(n.size())).bytes(n);
    return testfont::Post(0x00020000, 0, 0, 0, 0, tail.s);
}

TEST(Parse, ErrorsOfTheTableReaders) {
    using Edit = std::function<void(std::vector<Table>&)>;
    struct Case {
        const char* name;
        Edit edit;
        const char* want;
    };
    const auto set = [](std::string tag, std::string data) -> Edit {
        return [=](std::vector<Table>& t) { testfont::Set(t, tag, data); };
    };
    const auto drop = [](std::string tag) -> Edit { return [=](std::vector<Table>& t) { testfont::Drop(t, tag); }; };
    const std::vector<Case> cases = {
        {"head magic", set("head", testfont::Head({.magicNumber = 0x5F0F3CF6})), "magic number mismatch"},
        {"maxp 0.5", set("maxp", testfont::Maxp(4, 0x00005000)), "min version 1.0 required"},
        {"no maxp", drop("maxp"), "required field missing"},
        {"no hhea", drop("hhea"), "required field missing"},
        {"no head", drop("head"), "required field missing"},
        {"no loca (CFF outlines)", drop("loca"), "required field missing"},
        {"loca format 2", set("head", testfont::Head({.indexToLocFormat = 2})), "range check error"},
        {"loca format -1", set("head", testfont::Head({.indexToLocFormat = -1})), "range check error"},
        {"loca backwards",
         [](std::vector<Table>& t) {
             testfont::Set(t, "loca", testfont::Loca({0, 8, 4, 8, 8}, false));
             testfont::Set(t, "glyf", std::string(8, '\0'));
         },
         "range check error"},
        {"glyph offset past glyf",
         [](std::vector<Table>& t) {
             testfont::Set(t, "loca", testfont::Loca({0, 4, 4, 100, 100}, false));
             testfont::Set(t, "glyf", std::string(4, '\0'));
             testfont::Set(t, "zzzz", std::string(100, '\0'));  // so that glyph 2 reads within the file
         },
         "range check error"},
        {"glyph bytes past the file", set("loca", testfont::Loca({0, 0, 0, 0, 60000}, false)), "EOF"},
        {"name format 2", set("name", BE().u16(2).u16(0).u16(6)), "range check error"},
        {"name string one byte past the table",
         [](std::vector<Table>& t) {
             std::string n = testfont::Name({{3, 1, 0x409, 1, std::string("\0A", 2)}});
             n.pop_back();
             testfont::Set(t, "name", n);
         },
         "range check error"},
        {"OS/2 version 11", set("OS/2", testfont::OS2(11, 400)), "range check error"},
        {"post 1.0 without 258 glyphs", set("post", testfont::Post(0x00010000)), "range check error"},
        {"post 2.0 count differs", set("post", Post2({0, 0, 0}, {})), "range check error"},
        {"post 2.0 names past the table", set("post", Post2({0, 258, 259, 0}, {"a"})), "reading outside table"},
        {"post 2.0 index without name", set("post", Post2({0, 259, 0, 0}, {"a"})), "range check error"},
        {"post 2.5 count differs", set("post", testfont::Post(0x00025000, 0, 0, 0, 0, BE().u16(3).u8(0).u8(0).u8(0).s)),
         "range check error"},
        {"hmtx longer than the file", set("hhea", testfont::Hhea({.numberOfHMetrics = 60000})), "unexpected EOF"},
    };
    for (const Case& c : cases) {
        std::vector<Table> t = testfont::Minimal(4);
        c.edit(t);
        const Result<Font> f = ParseTables(t);
        ASSERT_FALSE(f.has_value()) << c.name;
        EXPECT_EQ(f.error().Text(), c.want) << c.name;
    }
}

TEST(Parse, NameRecordsSharingOneStringAreBounded) {
    // 1500 records over one 12 KiB string would copy 18 MiB out of a 30 KiB table.
    std::vector<testfont::NameRec> records(1500, {3, 1, 0x409, 1, ""});
    const std::string big(12 << 10, 'x');
    BE n;
    n.u16(0).u16(std::uint16_t(records.size())).u16(std::uint16_t(6 + 12 * records.size()));
    for (std::size_t i = 0; i < records.size(); ++i)
        n.u16(3).u16(1).u16(0x409).u16(1).u16(std::uint16_t(big.size())).u16(0);
    n.bytes(big);
    std::vector<Table> t = testfont::Minimal(2);
    testfont::Set(t, "name", n);
    const Result<Font> f = ParseTables(t);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().Text(), "name strings too large");
}

TEST(Parse, FileEndingEarlyGivesTheEndOfDataError) {
    EXPECT_EQ(Parse("").error().Text(), "EOF");
    EXPECT_EQ(Parse(std::string(5, '\0')).error().Text(), "unexpected EOF");
    std::string file = testfont::Assemble(testfont::Minimal(2));
    file.resize(12 + 16 * 3);  // records of head, maxp and hhea kept
    EXPECT_EQ(Parse(file).error().Text(), "EOF");
    file.resize(12 + 16 * 3 + 5);
    EXPECT_EQ(Parse(file).error().Text(), "unexpected EOF");
}

TEST(Parse, ReadsTheTablesItKnows) {
    std::vector<Table> t = testfont::Minimal(3);
    testfont::Set(t, "cvt ", BE().u16(7).u16(0xFFFE).u8(9));  // the odd last byte is ignored
    testfont::Set(t, "fpgm", "\x01\x02\x03");
    testfont::Set(t, "prep", "\x04");
    testfont::Set(t, "OS/2", testfont::OS2(5, 700));
    testfont::Set(t, "kern", "ignored");
    const Result<Font> f = ParseTables(t);
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    const font& in = f->Internal();
    EXPECT_TRUE(f->HasTable("cvt"));
    EXPECT_TRUE(f->HasTable("cvt "));
    EXPECT_TRUE(f->HasTable("kern"));
    ASSERT_TRUE(in.cvt);
    EXPECT_EQ(in.cvt->controlValues, (std::vector<std::int16_t>{7, -2}));
    EXPECT_EQ(in.fpgm->instructions, (Bytes{1, 2, 3}));
    EXPECT_EQ(in.prep->instructions, (Bytes{4}));
    EXPECT_EQ(in.os2->usWeightClass, 700);
    EXPECT_EQ(in.hmtx->hMetrics.size(), 3u);
    EXPECT_FALSE(in.post);
    EXPECT_FALSE(in.name);
    EXPECT_FALSE(in.cmap);
    EXPECT_EQ(in.glyf->descs.size(), 3u);
}

TEST(Parse, LocaWithoutGlyfHasNoGlyphs) {
    std::vector<Table> t = testfont::Minimal(2);
    testfont::Drop(t, "glyf");
    const Result<Font> f = ParseTables(t);
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    EXPECT_FALSE(f->Internal().glyf);
}

TEST(Parse, HmtxShorterThanTheGlyphsKeepsTheSideBearings) {
    std::vector<Table> t = testfont::Minimal(4);
    testfont::Set(t, "hhea", testfont::Hhea({.numberOfHMetrics = 2}));
    testfont::Set(t, "hmtx", testfont::Hmtx({{600, 10}, {700, -20}}, {30, -40}));
    const Result<Font> f = ParseTables(t);
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    EXPECT_EQ(f->Internal().hmtx->hMetrics[1].lsb, -20);
    EXPECT_EQ(f->Internal().hmtx->leftSideBearings, (std::vector<std::int16_t>{30, -40}));
}

TEST(Parse, GlyphNamesOfEachPostVersion) {
    const auto names = [](std::uint16_t glyphs, std::string post) -> std::vector<GlyphName> {
        std::vector<Table> t = testfont::Minimal(glyphs);
        testfont::Set(t, "post", post);
        const Result<Font> f = ParseTables(t);
        if (!f) return {"error: " + f.error().Text()};
        return f->Internal().post->glyphNames;
    };
    EXPECT_TRUE(names(3, testfont::Post(0x00030000)).empty());
    const std::vector<GlyphName> mac = names(258, testfont::Post(0x00010000));
    ASSERT_EQ(mac.size(), 258u);
    EXPECT_EQ(mac[0], ".notdef");
    EXPECT_EQ(mac[36], "A");
    EXPECT_EQ(mac[257], "dcroat");
    const std::string longName(200, 'x');  // the length byte is unsigned
    EXPECT_EQ(names(4, Post2({3, 259, 258, 40000}, {"first", longName})),
              (std::vector<GlyphName>{"space", longName, "first", ""}));
    // A name no glyph uses before one that a glyph does (as IPAex Gothic has them).
    EXPECT_EQ(names(3, Post2({0, 260, 258}, {"first", "unused", "third"})),
              (std::vector<GlyphName>{".notdef", "third", "first"}));
    EXPECT_EQ(names(3, testfont::Post(0x00025000, 0, 0, 0, 0, BE().u16(3).u8(3).u8(0).u8(std::uint8_t(-5)).s)),
              (std::vector<GlyphName>{"space", ".null", ""}));
}

// A composite glyph: a word-argument component with a scale, a byte-argument one with x and y scales
// announcing instructions.
std::string CompositeGlyph(bool withInstructions) {
    BE g;
    g.u16(0xFFFF).u16(0).u16(0).u16(100).u16(100);
    g.u16(0x0001 | 0x0008 | 0x0020).u16(1).u16(0xFF00).u16(7).u16(0x4000);
    g.u16(0x0040 | 0x0100).u16(2).u8(0xF0).u8(3).u16(0x2000).u16(0x1000);
    if (withInstructions) g.u16(2).u8(0xB0).u8(0x01);
    return g;
}

TEST(Glyphs, DescriptionsAndComponents) {
    std::vector<Table> t = testfont::Minimal(6);
    const auto [loca, glyf] = testfont::Glyphs({"", BE().u16(1).u16(0).u16(0).u16(0).u16(0).u16(0),
                                                CompositeGlyph(true), CompositeGlyph(false), "\x01\x02\x03", ""});
    testfont::Set(t, "loca", loca);
    testfont::Set(t, "glyf", glyf);
    const Result<Font> f = ParseTables(t);
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    const glyfTable& g = *f->Internal().glyf;

    EXPECT_TRUE(g.descs[0].raw.empty());
    EXPECT_TRUE(g.descs[0].IsSimple());
    EXPECT_TRUE(g.GetComponents(0)->empty());
    EXPECT_TRUE(g.descs[1].IsSimple());
    EXPECT_TRUE(g.GetComponents(1)->empty());
    EXPECT_TRUE(g.GetComponents(60)->empty());  // past the glyph list

    EXPECT_FALSE(g.descs[2].IsSimple());
    EXPECT_EQ(*g.GetComponents(2), (std::vector<GlyphIndex>{1, 2}));
    const compositeGlyph* c = *g.descs[2].Composite();
    ASSERT_EQ(c->components.size(), 2u);
    EXPECT_EQ(c->components[0].argument1, 0xFF00);
    EXPECT_EQ(c->components[0].scale, std::optional<f2dot14>(0x4000));
    EXPECT_FALSE(c->components[0].scaleX);
    EXPECT_EQ(c->components[1].argument1, 0xF0);  // a byte widened without sign
    EXPECT_EQ(c->components[1].scaleX, std::optional<f2dot14>(0x2000));
    EXPECT_EQ(c->components[1].scaleY, std::optional<f2dot14>(0x1000));
    EXPECT_EQ(c->instructions, (Bytes{0, 2, 0xB0, 0x01}));

    EXPECT_EQ(g.GetComponents(3).error().Text(), "no room for instructions");
    EXPECT_TRUE(g.descs[4].IsSimple());  // a header that cannot be read
    EXPECT_EQ(g.GetComponents(4).error().Text(), "unexpected EOF");

    const Result<GlyphData> at = f->GetGlyphDataOffset(2);
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(at->offset, 12u);
    EXPECT_EQ(at->length, CompositeGlyph(true).size());
    EXPECT_EQ(f->GetGlyphDataOffset(6).error().Text(), "range check error");
}

TEST(Glyphs, LongLocaForm) {
    std::vector<Table> t = testfont::Minimal(2);
    const auto [loca, glyf] = testfont::Glyphs({"abc", "defghi"}, true);
    testfont::Set(t, "head", testfont::Head({.indexToLocFormat = 1}));
    testfont::Set(t, "loca", loca);
    testfont::Set(t, "glyf", glyf);
    const Result<Font> f = ParseTables(t);
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    EXPECT_EQ(f->Internal().glyf->descs[1].raw, (Bytes{'d', 'e', 'f', 'g', 'h', 'i'}));
    EXPECT_EQ(f->GetGlyphDataOffset(1)->offset, 4u);
}

TEST(ByteWriter, ChecksumFillsTheLastWord) {
    byteWriter w;
    w.write(std::uint32_t{0x01020304}, std::uint16_t{0x0506}, std::uint8_t{7});
    EXPECT_EQ(w.checksum(), 0x01020304u + 0x05060700u);
    EXPECT_EQ(w.len, 7u);
    std::string out;
    byteWriter d(&out);
    d.write(tag::Of("OS/2"), fixed{-0x10000});
    d.flush();
    d.write(std::int16_t{-2});
    EXPECT_EQ(out, std::string("OS/2\xFF\xFF\x00\x00", 8));
    EXPECT_EQ(d.flushedLen, 8u);
    EXPECT_EQ(d.len, 10u);
}

}  // namespace
}  // namespace pdfcraft::pdf::unitype
