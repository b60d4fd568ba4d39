// testfont: small TrueType files built table by table, for the tests of this package.
//
//   std::vector<testfont::Table> t = testfont::Minimal(4);        // head, maxp, hhea, hmtx, loca, glyf
//   testfont::Set(t, "cmap", testfont::Cmap({{3, 1, testfont::CmapFormat4({{65, 66, 65536 - 62, 0}})}}));
//   Result<Font> f = Parse(testfont::Assemble(t));
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pdfcraft::pdf::unitype::testfont {

// Big-endian bytes.
struct BE {
    std::string s;
    BE& u8(std::uint32_t v) {
        s.push_back(char(v & 0xFF));
        return *this;
    }
    BE& u16(std::uint32_t v) { return u8(v >> 8).u8(v); }
    BE& u32(std::uint32_t v) { return u16(v >> 16).u16(v); }
    BE& u64(std::uint64_t v) { return u32(std::uint32_t(v >> 32)).u32(std::uint32_t(v)); }
    BE& bytes(std::string_view b) {
        s.append(b);
        return *this;
    }
    operator std::string() const { return s; }
};

struct Table {
    std::string tag;  // up to four characters, filled up with blanks
    std::string data;
};

// Returns the font file: offset table, one record per table in the given order, the tables 4-aligned.
inline std::string Assemble(const std::vector<Table>& tables) {
    BE out;
    out.u32(0x00010000).u16(std::uint32_t(tables.size())).u16(0).u16(0).u16(0);
    std::size_t at = 12 + 16 * tables.size();
    for (const Table& t : tables) {
        std::string tag = t.tag;
        tag.resize(4, ' ');
        out.bytes(tag).u32(0).u32(std::uint32_t(at)).u32(std::uint32_t(t.data.size()));
        at += (t.data.size() + 3) / 4 * 4;
    }
    for (const Table& t : tables) {
        out.bytes(t.data);
        out.s.resize((out.s.size() + 3) / 4 * 4, '\0');
    }
    return out;
}

// Replaces the table with the tag, or appends it.
inline void Set(std::vector<Table>& tables, std::string tag, std::string data) {
    for (Table& t : tables) {
        if (t.tag == tag) {
            t.data = std::move(data);
            return;
        }
    }
    tables.push_back({std::move(tag), std::move(data)});
}
// Removes the table with the tag.
inline void Drop(std::vector<Table>& tables, std::string_view tag) {
    std::erase_if(tables, [&](const Table& t) { return t.tag == tag; });
}

struct HeadFields {
    std::uint16_t unitsPerEm = 1000;
    std::int16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    std::int16_t indexToLocFormat = 0;
    std::uint32_t magicNumber = 0x5F0F3CF5;
};
inline std::string Head(const HeadFields& h = {}) {
    BE b;
    b.u16(1).u16(0).u32(0x00010000).u32(0).u32(h.magicNumber).u16(0).u16(h.unitsPerEm).u64(0).u64(0);
    b.u16(std::uint16_t(h.xMin)).u16(std::uint16_t(h.yMin)).u16(std::uint16_t(h.xMax)).u16(std::uint16_t(h.yMax));
    b.u16(0).u16(8).u16(2).u16(std::uint16_t(h.indexToLocFormat)).u16(0);
    return b;
}

inline std::string Maxp(std::uint16_t numGlyphs, std::uint32_t version = 0x00010000) {
    BE b;
    b.u32(version).u16(numGlyphs);
    for (int i = 0; i < 13; ++i) b.u16(0);
    return b;
}

struct HheaFields {
    std::int16_t ascender = 800, descender = -200;
    std::uint16_t advanceWidthMax = 1000;
    std::uint16_t numberOfHMetrics = 0;
};
inline std::string Hhea(const HheaFields& h) {
    BE b;
    b.u16(1).u16(0).u16(std::uint16_t(h.ascender)).u16(std::uint16_t(h.descender)).u16(0).u16(h.advanceWidthMax);
    for (int i = 0; i < 6; ++i) b.u16(0);  // side bearings, extent, caret
    for (int i = 0; i < 4; ++i) b.u16(0);  // reserved
    b.u16(0).u16(h.numberOfHMetrics);
    return b;
}

inline std::string Hmtx(const std::vector<std::pair<std::uint16_t, std::int16_t>>& metrics,
                        const std::vector<std::int16_t>& lsbs = {}) {
    BE b;
    for (const auto& [adv, lsb] : metrics) b.u16(adv).u16(std::uint16_t(lsb));
    for (std::int16_t l : lsbs) b.u16(std::uint16_t(l));
    return b;
}

// Offsets in bytes; the short form stores them halved.
inline std::string Loca(const std::vector<std::uint32_t>& offsets, bool longForm) {
    BE b;
    for (std::uint32_t o : offsets) longForm ? b.u32(o) : b.u16(o / 2);
    return b;
}

// The 'loca' and 'glyf' tables of the glyphs' bytes (each padded to an even length).
inline std::pair<std::string, std::string> Glyphs(const std::vector<std::string>& glyphs, bool longForm = false) {
    std::vector<std::uint32_t> offsets{0};
    std::string glyf;
    for (const std::string& g : glyphs) {
        glyf += g;
        if (glyf.size() % 2 != 0) glyf.push_back('\0');
        offsets.push_back(std::uint32_t(glyf.size()));
    }
    return {Loca(offsets, longForm), glyf};
}

// A post table header of the version, followed by tail bytes.
inline std::string Post(std::uint32_t version, std::int32_t italicAngle = 0, std::int16_t underlinePosition = 0,
                        std::int16_t underlineThickness = 0, std::uint32_t isFixedPitch = 0,
                        std::string_view tail = {}) {
    BE b;
    b.u32(version)
        .u32(std::uint32_t(italicAngle))
        .u16(std::uint16_t(underlinePosition))
        .u16(std::uint16_t(underlineThickness));
    b.u32(isFixedPitch).u32(0).u32(0).u32(0).u32(0).bytes(tail);
    return b;
}

// An 'OS/2' table of the version with every field 0 but the weight.
inline std::string OS2(std::uint16_t version, std::uint16_t weight) {
    BE b;
    b.u16(version).u16(0).u16(weight).u16(5).u16(0);
    std::size_t rest = 78 - 10;
    if (version >= 1) rest += 8;
    if (version >= 2) rest += 10;
    if (version >= 5) rest += 4;
    b.s.append(rest, '\0');
    return b;
}

struct NameRec {
    std::uint16_t platformID, encodingID, languageID, nameID;
    std::string data;
};
inline std::string Name(const std::vector<NameRec>& records) {
    BE b;
    b.u16(0).u16(std::uint16_t(records.size())).u16(std::uint16_t(6 + 12 * records.size()));
    std::string strings;
    for (const NameRec& r : records) {
        b.u16(r.platformID).u16(r.encodingID).u16(r.languageID).u16(r.nameID);
        b.u16(std::uint16_t(r.data.size())).u16(std::uint16_t(strings.size()));
        strings += r.data;
    }
    return b.bytes(strings);
}

struct Subtable {
    std::uint16_t platformID, encodingID;
    std::string data;
};
inline std::string Cmap(const std::vector<Subtable>& subtables) {
    BE b;
    b.u16(0).u16(std::uint16_t(subtables.size()));
    std::size_t at = 4 + 8 * subtables.size();
    for (const Subtable& s : subtables) {
        b.u16(s.platformID).u16(s.encodingID).u32(std::uint32_t(at));
        at += s.data.size();
    }
    for (const Subtable& s : subtables) b.bytes(s.data);
    return b;
}

inline std::string CmapFormat0(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& codeToGlyph,
                               std::uint16_t length = 262) {
    std::string glyphs(256, '\0');
    for (const auto& [c, g] : codeToGlyph) glyphs[c] = char(g);
    return BE().u16(0).u16(length).u16(0).bytes(glyphs);
}

struct Segment {
    std::uint16_t startCode, endCode, idDelta, idRangeOffset;
};
// A format-4 subtable of the segments as given (add the closing 0xFFFF segment yourself).
inline std::string CmapFormat4(const std::vector<Segment>& segs, const std::vector<std::uint16_t>& glyphIDArray = {}) {
    const std::size_t n = segs.size();
    BE b;
    b.u16(4)
        .u16(std::uint16_t(16 + 8 * n + 2 * glyphIDArray.size()))
        .u16(0)
        .u16(std::uint16_t(2 * n))
        .u16(0)
        .u16(0)
        .u16(0);
    for (const Segment& s : segs) b.u16(s.endCode);
    b.u16(0);
    for (const Segment& s : segs) b.u16(s.startCode);
    for (const Segment& s : segs) b.u16(s.idDelta);
    for (const Segment& s : segs) b.u16(s.idRangeOffset);
    for (std::uint16_t g : glyphIDArray) b.u16(g);
    return b;
}

inline std::string CmapFormat6(std::uint16_t firstCode, const std::vector<std::uint16_t>& glyphs) {
    BE b;
    b.u16(6).u16(std::uint16_t(10 + 2 * glyphs.size())).u16(0).u16(firstCode).u16(std::uint16_t(glyphs.size()));
    for (std::uint16_t g : glyphs) b.u16(g);
    return b;
}

struct Group {
    std::uint32_t startCharCode, endCharCode, startGlyphID;
};
inline std::string CmapFormat12(const std::vector<Group>& groups) {
    BE b;
    b.u16(12).u16(0).u32(std::uint32_t(16 + 12 * groups.size())).u32(0).u32(std::uint32_t(groups.size()));
    for (const Group& g : groups) b.u32(g.startCharCode).u32(g.endCharCode).u32(g.startGlyphID);
    return b;
}

// A font of n empty glyphs: head (1000 units per em), maxp, hhea, hmtx (every glyph 500 wide), loca, glyf.
inline std::vector<Table> Minimal(std::uint16_t n) {
    const auto [loca, glyf] = Glyphs(std::vector<std::string>(n));
    return {
        {"head", Head()},
        {"maxp", Maxp(n)},
        {"hhea", Hhea({.numberOfHMetrics = n})},
        {"hmtx", Hmtx(std::vector<std::pair<std::uint16_t, std::int16_t>>(n, {500, 0}))},
        {"loca", loca},
        {"glyf", glyf},
    };
}

// The bytes of DejaVu Sans (fonts-dejavu-core), the real fixture, read once; empty when not installed.
inline const std::string& DejaVuSans() {
    static const std::string data = [] {
        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }();
    return data;
}

}  // namespace pdfcraft::pdf::unitype::testfont
