// The 'cmap' table: reading formats 0, 4, 6 and 12 with the character of each code, and writing them.
#include "pdfcraft/pdf/unitype/internal/cmap.h"

#include <fmt/format.h>

#include <algorithm>

#include <tuple>

#include "pdfcraft/pdf/unitype/internal/tables.h"

namespace pdfcraft::pdf::unitype {

namespace {

using internal::strutils::Charset;

using internal::Failed;

std::pair<Charset, int> CharsetOf(std::uint16_t platformID, std::uint16_t encodingID) {
    switch (platformID) {
        case 0:
            return {Charset::UTF16BE, 2};
        case 1:
            return {Charset::MacRoman, 1};
        case 3:
            switch (encodingID) {
                case 0:
                case 1:
                    return {Charset::UTF16BE, 2};
                case 2:
                    return {Charset::ShiftJIS, 2};
                case 3:
                    return {Charset::GBK, 2};
                case 4:
                    return {Charset::Big5, 2};
                case 10:
                    return {Charset::UTF32BE, 4};
                default:
                    return {Charset::UTF8, 1};
            }
        default:
            return {Charset::UTF8, 1};
    }
}

// Turns character codes into characters through the subtable's character set.
class CodeDecoder {
public:
    CodeDecoder(std::uint16_t platformID, std::uint16_t encodingID)
        : CodeDecoder(cmapEncoding{platformID, encodingID}.GetRuneDecoder()) {}

    char32_t operator()(CharCode c) {
        std::uint8_t b[4];
        switch (width_) {
            case 1:
                b[0] = std::uint8_t(c);
                break;
            case 2:
                b[0] = std::uint8_t(c >> 8);
                b[1] = std::uint8_t(c);
                break;
            default:
                b[0] = std::uint8_t(c >> 24);
                b[1] = std::uint8_t(c >> 16);
                b[2] = std::uint8_t(c >> 8);
                b[3] = std::uint8_t(c);
                break;
        }
        return decoder_.DecodeRune(std::span<const std::uint8_t>(b, std::size_t(width_)));
    }

private:
    explicit CodeDecoder(std::pair<runeDecoder, int> d) : decoder_(std::move(d.first)), width_(d.second) {}
    runeDecoder decoder_;
    int width_;
};

// Collects the maps of one subtable while it is read.
struct Collector {
    cmapSubtable& sub;
    CodeDecoder decode;
    GlyphMap runeMap;

    Collector(cmapSubtable& s, std::size_t positions, std::size_t expected)
        : sub(s), decode(std::uint16_t(s.platformID), std::uint16_t(s.encodingID)) {
        sub.runes.assign(positions, 0);
        sub.charcodes.assign(positions, 0);
        sub.charcodeToGID.Reserve(expected);
        runeMap.Reserve(expected);
    }
    void Add(CharCode code, GlyphIndex g, std::size_t position) {
        const char32_t r = decode(code);
        if (position < sub.runes.size()) {
            sub.runes[position] = r;
            sub.charcodes[position] = code;
        }
        sub.charcodeToGID.Assign(code, g);
        runeMap.TryInsert(r, g);
    }
    void Finish() { sub.cmap = std::make_shared<const GlyphMap>(std::move(runeMap)); }
};

cmapSubtable NewSubtable(int format, std::uint16_t platformID, std::uint16_t encodingID) {
    cmapSubtable s;
    s.format = format;
    s.platformID = platformID;
    s.encodingID = encodingID;
    return s;
}

}  // namespace

std::pair<runeDecoder, int> cmapEncoding::GetRuneDecoder() const {
    const auto [cs, width] = CharsetOf(platformID, encodingID);
    return {runeDecoder(cs), width};
}

std::string cmapSubtableKey(int format, int platformID, int encodingID) {
    return fmt::format("{},{},{}", format, platformID, encodingID);
}

const cmapSubtable* cmapTable::Find(int platformID, int encodingID) const {
    for (const std::string& key : subtableKeys) {
        const auto it = subtables.find(key);
        if (it != subtables.end() && it->second.platformID == platformID && it->second.encodingID == encodingID) {
            return &it->second;
        }
    }
    return nullptr;
}

Result<void> font::countCmapCodes(std::uint64_t n) {
    cmapCodesSeen += n;
    if (cmapCodesSeen > kMaxCmapCodes) return Failed("character map too large");
    return {};
}

Result<void> font::parseCmap(byteReader& r) {
    if (!maxp) return Failed(internal::kRequiredField);
    const tableRecord* rec = trec->Find("cmap");
    if (rec == nullptr) return {};
    r.SeekTo(rec->offset);
    auto t = std::make_shared<cmapTable>();
    if (auto ok = r.read(t->version, t->numTables); !ok) return ok;
    t->encodingRecords.resize(t->numTables);
    for (encodingRecord& e : t->encodingRecords) {
        if (auto ok = r.read(e.platformID, e.encodingID, e.offset); !ok) return ok;
    }
    // Records that point at the same subtable and decode codes alike share one reading (the Unicode and
    // the Windows records usually do), so a table of repeated records costs one reading of each subtable.
    std::map<std::tuple<std::uint32_t, Charset, int>, const cmapSubtable*> read;
    for (const encodingRecord& e : t->encodingRecords) {
        r.SeekTo(std::size_t(rec->offset) + e.offset);
        std::uint16_t format = 0;
        if (auto ok = r.read(format); !ok) return ok;
        const auto [cs, width] = CharsetOf(e.platformID, e.encodingID);
        const auto seen = read.find({e.offset, cs, width});
        Result<cmapSubtable> sub;
        if (seen != read.end() && seen->second->format == format) {
            sub = *seen->second;
            sub->platformID = e.platformID;
            sub->encodingID = e.encodingID;
        } else {
            switch (format) {
                case 0:
                    sub = parseCmapSubtableFormat0(r, e.platformID, e.encodingID);
                    break;
                case 4:
                    sub = parseCmapSubtableFormat4(r, e.platformID, e.encodingID);
                    break;
                case 6:
                    sub = parseCmapSubtableFormat6(r, e.platformID, e.encodingID);
                    break;
                case 12:
                    sub = parseCmapSubtableFormat12(r, e.platformID, e.encodingID);
                    break;
                default:
                    continue;
            }
            if (!sub) return std::unexpected(sub.error());
        }
        std::string key = cmapSubtableKey(format, e.platformID, e.encodingID);
        if (const auto old = t->subtables.find(key); old != t->subtables.end()) {
            std::erase_if(read, [&](const auto& entry) { return entry.second == &old->second; });
        }
        auto [it, _] = t->subtables.insert_or_assign(key, std::move(*sub));
        t->subtableKeys.push_back(std::move(key));
        read[{e.offset, cs, width}] = &it->second;
    }
    cmap = std::move(t);
    return {};
}

Result<cmapSubtable> font::parseCmapSubtableFormat0(byteReader& r, std::uint16_t platformID, std::uint16_t encodingID) {
    cmapSubtable sub = NewSubtable(0, platformID, encodingID);
    cmapSubtableFormat0 f;
    if (auto ok = r.read(f.length, f.language); !ok) return std::unexpected(ok.error());
    if (f.length != 262) recordIncompatibilityf("length != 262 ({})", f.length);
    if (auto ok = r.read(f.glyphIDArray); !ok) return std::unexpected(ok.error());
    if (auto ok = countCmapCodes(256); !ok) return std::unexpected(ok.error());
    Collector c(sub, 256, 256);
    for (CharCode code = 0; code < 256; ++code) c.Add(code, f.glyphIDArray[code], code);
    c.Finish();
    sub.ctx = std::move(f);
    return sub;
}

Result<cmapSubtable> font::parseCmapSubtableFormat4(byteReader& r, std::uint16_t platformID, std::uint16_t encodingID) {
    cmapSubtable sub = NewSubtable(4, platformID, encodingID);
    cmapSubtableFormat4 f;
    auto ok = r.read(f.length, f.language, f.segCountX2, f.searchRange, f.entrySelector, f.rangeShift);
    if (!ok) return std::unexpected(ok.error());
    const std::size_t segCount = f.segCountX2 / 2;
    if (ok = r.readSlice(f.endCode, segCount); !ok) return std::unexpected(ok.error());
    if (ok = r.read(f.reservedPad); !ok) return std::unexpected(ok.error());
    if (ok = r.readSlice(f.startCode, segCount); !ok) return std::unexpected(ok.error());
    if (ok = r.readSlice(f.idDelta, segCount); !ok) return std::unexpected(ok.error());
    if (ok = r.readSlice(f.idRangeOffset, segCount); !ok) return std::unexpected(ok.error());
    // 16-bit arithmetic as stored: a length too small for its segments asks for more than the data has.
    const std::uint16_t glyphCount = std::uint16_t(f.length - 16 - 8 * segCount) / 2;
    if (ok = r.readSlice(f.glyphIDArray, glyphCount); !ok) return std::unexpected(ok.error());

    const std::size_t numGlyphs = maxp->numGlyphs;
    std::size_t codes = 0;
    for (std::size_t i = 0; i + 1 < segCount; ++i) {
        if (f.endCode[i] >= f.startCode[i]) codes += std::size_t(f.endCode[i]) - f.startCode[i] + 1;
    }
    if (auto ok = countCmapCodes(codes); !ok) return std::unexpected(ok.error());
    Collector c(sub, numGlyphs, std::min<std::size_t>(codes, 1 << 16));
    // The last segment, the closing 0xFFFF one of a valid table, is not read.
    for (std::size_t i = 0; i + 1 < segCount; ++i) {
        for (std::uint32_t code = f.startCode[i]; code <= f.endCode[i]; ++code) {
            std::uint32_t g = 0;
            if (f.idRangeOffset[i] == 0) {
                g = (f.idDelta[i] + code) & 0xFFFF;
            } else {
                const std::size_t pos = (i + (code - f.startCode[i]) + f.idRangeOffset[i] / 2 - segCount) & 0xFFFF;
                if (pos >= f.glyphIDArray.size()) return Failed("outside bounds");
                g = f.glyphIDArray[pos];
                if (g != 0) g = (g + f.idDelta[i]) & 0xFFFF;
            }
            if (g == 0) continue;
            if (g >= numGlyphs) return Failed("gid out of range");
            c.Add(code, GlyphIndex(g), g);
        }
    }
    c.Finish();
    sub.ctx = std::move(f);
    return sub;
}

Result<cmapSubtable> font::parseCmapSubtableFormat6(byteReader& r, std::uint16_t platformID, std::uint16_t encodingID) {
    cmapSubtable sub = NewSubtable(6, platformID, encodingID);
    cmapSubtableFormat6 f;
    if (auto ok = r.read(f.length, f.language, f.firstCode, f.entryCount); !ok) return std::unexpected(ok.error());
    if (auto ok = r.readSlice(f.glyphIDArray, f.entryCount); !ok) return std::unexpected(ok.error());
    if (auto ok = countCmapCodes(f.entryCount); !ok) return std::unexpected(ok.error());
    Collector c(sub, f.entryCount, f.entryCount);
    for (std::size_t i = 0; i < f.entryCount; ++i) {
        c.Add(CharCode((f.firstCode + i) & 0xFFFF), f.glyphIDArray[i], i);
    }
    c.Finish();
    sub.ctx = std::move(f);
    return sub;
}

Result<cmapSubtable> font::parseCmapSubtableFormat12(byteReader& r, std::uint16_t platformID,
                                                     std::uint16_t encodingID) {
    cmapSubtable sub = NewSubtable(12, platformID, encodingID);
    cmapSubtableFormat12 f;
    if (auto ok = r.read(f.reserved, f.length, f.language, f.numGroups); !ok) return std::unexpected(ok.error());
    std::vector<std::uint32_t> words;
    if (auto ok = r.readSlice(words, 3 * std::size_t(f.numGroups)); !ok) return std::unexpected(ok.error());
    f.groups.resize(f.numGroups);
    for (std::size_t i = 0; i < f.numGroups; ++i) f.groups[i] = {words[3 * i], words[3 * i + 1], words[3 * i + 2]};

    const std::uint32_t numGlyphs = maxp->numGlyphs;
    std::uint64_t codes = 0;
    for (const sequentialMapGroup& grp : f.groups) {
        const std::uint32_t g = grp.startGlyphID & 0xFFFF;
        if (g < numGlyphs && grp.endCharCode >= grp.startCharCode) {
            codes += std::min<std::uint64_t>(std::uint64_t(grp.endCharCode) - grp.startCharCode + 1, numGlyphs - g);
        }
    }
    if (auto ok = countCmapCodes(codes); !ok) return std::unexpected(ok.error());
    Collector c(sub, numGlyphs, numGlyphs);
    for (const sequentialMapGroup& grp : f.groups) {
        std::uint32_t g = grp.startGlyphID & 0xFFFF;
        if (g >= numGlyphs) return Failed(internal::kRangeCheck);
        // A group that runs past the last glyph stops there.
        for (std::uint64_t code = grp.startCharCode; code <= grp.endCharCode && g < numGlyphs; ++code, ++g) {
            c.Add(CharCode(code), GlyphIndex(g), g);
        }
    }
    c.Finish();
    sub.ctx = std::move(f);
    return sub;
}

void writeCmapSubtableFormat0(const cmapSubtable& s, byteWriter& w) {
    const auto& f = std::get<cmapSubtableFormat0>(s.ctx);
    w.write(std::uint16_t{0}, std::uint16_t{262}, f.language);
    w.writeSlice(f.glyphIDArray);
}

void writeCmapSubtableFormat4(const cmapSubtable& s, byteWriter& w) {
    const auto& f = std::get<cmapSubtableFormat4>(s.ctx);
    const auto length = std::uint16_t(16 + 4 * f.segCountX2 + 2 * f.glyphIDArray.size());
    w.write(std::uint16_t{4}, length, f.language, f.segCountX2, f.searchRange, f.entrySelector, f.rangeShift);
    w.writeSlice(f.endCode);
    w.write(f.reservedPad);
    w.writeSlice(f.startCode);
    w.writeSlice(f.idDelta);
    w.writeSlice(f.idRangeOffset);
    w.writeSlice(f.glyphIDArray);
}

void writeCmapSubtableFormat6(const cmapSubtable& s, byteWriter& w) {
    const auto& f = std::get<cmapSubtableFormat6>(s.ctx);
    const auto length = std::uint16_t(10 + 2 * f.glyphIDArray.size());
    w.write(std::uint16_t{6}, length, f.language, f.firstCode, f.entryCount);
    w.writeSlice(f.glyphIDArray);
}

void writeCmapSubtableFormat12(const cmapSubtable& s, byteWriter& w) {
    const auto& f = std::get<cmapSubtableFormat12>(s.ctx);
    const auto length = std::uint32_t(16 + 12 * f.groups.size());
    w.write(std::uint16_t{12}, f.reserved, length, f.language, f.numGroups);
    for (const sequentialMapGroup& g : f.groups) w.write(g.startCharCode, g.endCharCode, g.startGlyphID);
}

Result<void> font::writeCmap(byteWriter& w) const {
    if (!cmap) return {};
    byteWriter subtablesOut;
    std::vector<std::pair<const cmapSubtable*, std::size_t>> written;
    for (const std::string& key : cmap->subtableKeys) {
        const auto it = cmap->subtables.find(key);
        if (it == cmap->subtables.end()) continue;
        const cmapSubtable& s = it->second;
        // A map rebuilt for a subset can outgrow its format's 16-bit length (scattered glyphs make
        // one segment per code): refuse it rather than write a table that readers misread.
        if (s.format == 4) {
            const auto& f = std::get<cmapSubtableFormat4>(s.ctx);
            if (16 + 8 * f.endCode.size() + 2 * f.glyphIDArray.size() > 0xFFFF) {
                return Failed("character map too large for format 4");
            }
        } else if (s.format == 6 && 10 + 2 * std::get<cmapSubtableFormat6>(s.ctx).glyphIDArray.size() > 0xFFFF) {
            return Failed("character map too large for format 6");
        }
        const std::size_t at = subtablesOut.buffer.size();
        switch (s.format) {
            case 0:
                writeCmapSubtableFormat0(s, subtablesOut);
                break;
            case 4:
                writeCmapSubtableFormat4(s, subtablesOut);
                break;
            case 6:
                writeCmapSubtableFormat6(s, subtablesOut);
                break;
            case 12:
                writeCmapSubtableFormat12(s, subtablesOut);
                break;
            default:
                continue;
        }
        written.emplace_back(&s, at);
    }
    w.write(cmap->version, std::uint16_t(written.size()));
    for (const auto& [s, at] : written) {
        w.write(std::uint16_t(s->platformID), std::uint16_t(s->encodingID), std::uint32_t(4 + 8 * written.size() + at));
    }
    w.writeBytes(subtablesOut.buffer);
    return {};
}

}  // namespace pdfcraft::pdf::unitype
