// The TrueType reader on uploaded font files: any bytes parse or fail with an error, and a parsed font
// answers its metrics, advances, lookups and names without reading outside its records.
#include <string>

#include "fuzz/fuzz.h"
#include "pdfcraft/pdf/unitype/internal/testfont.h"
#include "pdfcraft/pdf/unitype/unitype.h"

namespace {

using namespace pdfcraft::pdf::unitype;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Result<Font> f = Parse(fuzz::Text(data, size));
    if (!f) {
        fuzz::Check(!f.error().Text().empty(), "parse failed without a text");
        return 0;
    }
    (void)f->GetMetrics();
    const std::u32string text = U"Az 09\u00E9\u3042\U0001F600\uFFFD";
    const std::vector<GlyphIndex> glyphs = f->LookupRunes(text);
    fuzz::Check(glyphs.size() == text.size(), "LookupRunes lost characters");
    const GlyphMap* maps[] = {f->GetCmap(3, 1), f->GetCmap(1, 0), f->GetCmap(0, 3), f->GetCmap(3, 10)};
    for (std::size_t i = 0; i < text.size(); ++i) {
        GlyphIndex want = 0;
        for (const GlyphMap* m : maps) {
            if (m == nullptr) continue;
            if (const auto g = m->Find(std::uint32_t(text[i]))) {
                want = *g;
                break;
            }
        }
        fuzz::Check(glyphs[i] == want, "LookupRunes differs from the maps in their order");
        (void)f->GetGlyphAdvance(glyphs[i]);
    }
    for (GlyphIndex g = 0; g < 64; ++g) (void)f->GetGlyphDataOffset(g);
    for (std::uint16_t id = 0; id < 8; ++id) (void)f->GetNameByID(id);
    (void)f->GetNameRecords();
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    namespace tf = pdfcraft::pdf::unitype::testfont;
    const tf::Segment closing{0xFFFF, 0xFFFF, 1, 0};
    std::vector<tf::Table> t = tf::Minimal(6);
    const auto [loca, glyf] = tf::Glyphs({"", std::string(10, '\0'),
                                          tf::BE()
                                              .u16(0xFFFF)
                                              .u16(0)
                                              .u16(0)
                                              .u16(9)
                                              .u16(9)
                                              .u16(0x0121)
                                              .u16(1)
                                              .u16(0)
                                              .u16(0)
                                              .u16(0x0100)
                                              .u16(2)
                                              .u8(1)
                                              .u8(2)
                                              .u16(1)
                                              .u8(0xB0)
                                              .s,
                                          "", "", ""});
    tf::Set(t, "loca", loca);
    tf::Set(t, "glyf", glyf);
    tf::Set(t, "cmap",
            tf::Cmap({{0, 3, tf::CmapFormat4({{65, 69, 65536 - 64, 0}, closing})},
                      {1, 0, tf::CmapFormat0({{0x8E, 3}})},
                      {3, 1, tf::CmapFormat6(0x3042, {4})},
                      {3, 10, tf::CmapFormat12({{0x1F600, 0x1F601, 5}})}}));
    tf::Set(t, "name",
            tf::Name({{1, 0, 0, 1, std::string("Fam\0", 4)}, {3, 1, 0x409, 4, std::string("\0F\xD8\x3D", 4)}}));
    tf::Set(
        t, "post",
        tf::Post(0x00020000, -15 << 16, -100, 50, 0,
                 tf::BE().u16(6).u16(0).u16(258).u16(3).u16(259).u16(0).u16(0).u8(1).bytes("a").u8(2).bytes("bc").s));
    tf::Set(t, "OS/2", tf::OS2(5, 400));
    std::vector<tf::Table> shortHmtx = tf::Minimal(4);
    tf::Set(shortHmtx, "hhea", tf::Hhea({.numberOfHMetrics = 1}));
    tf::Set(shortHmtx, "hmtx", tf::Hmtx({{700, 0}}, {0, 0, 0}));
    return {tf::Assemble(t), tf::Assemble(shortHmtx), tf::Assemble(tf::Minimal(1)), ""};
}
