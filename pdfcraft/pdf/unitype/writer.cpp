// The TrueType writer: every table of the model built in memory, the records sorted by tag, the
// checksum adjustment set before anything reaches the destination.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "pdfcraft/pdf/unitype/internal/tables.h"

namespace pdfcraft::pdf::unitype {

using internal::Failed;
using internal::kRangeCheck;
using internal::kRequiredField;

namespace {

void writeHead(const headTable& h, byteWriter& w) {
    w.write(h.majorVersion, h.minorVersion, h.fontRevision, h.checksumAdjustment, h.magicNumber, h.flags, h.unitsPerEm,
            h.created, h.modified, h.xMin, h.yMin, h.xMax, h.yMax, h.macStyle, h.lowestRecPPEM, h.fontDirectionHint,
            h.indexToLocFormat, h.glyphDataFormat);
}

void writeMaxp(const maxpTable& m, byteWriter& w) {
    w.write(m.version, m.numGlyphs, m.maxPoints, m.maxContours, m.maxCompositePoints, m.maxCompositeContours,
            m.maxZones, m.maxTwilightPoints, m.maxStorage, m.maxFunctionDefs, m.maxInstructionDefs, m.maxStackElements,
            m.maxSizeOfInstructions, m.maxComponentElements, m.maxComponentDepth);
}

void writeHhea(const hheaTable& h, byteWriter& w) {
    w.write(h.majorVersion, h.minorVersion, h.ascender, h.descender, h.lineGap, h.advanceWidthMax, h.minLeftSideBearing,
            h.minRightSideBearing, h.xMaxExtent, h.caretSlopeRise, h.caretSlopeRun, h.caretOffset, std::int16_t{0},
            std::int16_t{0}, std::int16_t{0}, std::int16_t{0}, h.metricDataFormat, h.numberOfHMetrics);
}

void writeOS2(const os2Table& t, byteWriter& w) {
    w.write(t.version, t.xAvgCharWidth, t.usWeightClass, t.usWidthClass, t.fsType, t.ySubscriptXSize, t.ySubscriptYSize,
            t.ySubscriptXOffset, t.ySubscriptYOffset, t.ySuperscriptXSize, t.ySuperscriptYSize, t.ySuperscriptXOffset,
            t.ySuperscriptYOffset, t.yStrikeoutSize, t.yStrikeoutPosition, t.sFamilyClass, t.panose10,
            t.ulUnicodeRange1, t.ulUnicodeRange2, t.ulUnicodeRange3, t.ulUnicodeRange4, t.achVendID, t.fsSelection,
            t.usFirstCharIndex, t.usLastCharIndex, t.sTypoAscender, t.sTypoDescender, t.sTypoLineGap, t.usWinAscent,
            t.usWinDescent);
    if (t.version >= 1) w.write(t.ulCodePageRange1, t.ulCodePageRange2);
    if (t.version >= 2) w.write(t.sxHeight, t.sCapHeight, t.usDefaultChar, t.usBreakChar, t.usMaxContext);
    if (t.version >= 5) w.write(t.usLowerOpticalPointSize, t.usUpperOpticalPointSize);
}

// Lays the strings out in record order, then the language tags, and sets each record's place.
void writeName(nameTable& t, byteWriter& w) {
    t.count = std::uint16_t(t.nameRecords.size());
    t.langTagCount = std::uint16_t(t.langTagRecords.size());
    t.stringOffset =
        t.format == 0 ? std::uint16_t(6 + 12 * t.count) : std::uint16_t(8 + 12 * t.count + 4 * t.langTagCount);
    std::size_t at = 0;
    const auto place = [&at](auto& rec) {
        rec.offset = std::uint16_t(at);
        rec.length = std::uint16_t(rec.data.size());
        at += rec.data.size();
    };
    for (auto& r : t.nameRecords) place(r);
    for (auto& l : t.langTagRecords) place(l);
    w.write(t.format, t.count, t.stringOffset);
    for (const auto& r : t.nameRecords) w.write(r.platformID, r.encodingID, r.languageID, r.nameID, r.length, r.offset);
    if (t.format == 1) {
        w.write(t.langTagCount);
        for (const auto& l : t.langTagRecords) w.write(l.length, l.offset);
    }
    for (const auto& r : t.nameRecords) w.writeSlice(r.data);
    for (const auto& l : t.langTagRecords) w.writeSlice(l.data);
}

void writePost(postTable& p, byteWriter& w) {
    if (std::uint32_t(p.version.v) != 0x00010000) p.version.v = 0x00030000;
    w.write(p.version, p.italicAngle, p.underlinePosition, p.underlineThickness, p.isFixedPitch, p.minMemType42,
            p.maxMemType42, p.minMemType1, p.maxMemType1);
}

// Replaces a table shared with other fonts by this font's own copy before it is changed.
template <class T>
T& Own(std::shared_ptr<T>& p) {
    p = std::make_shared<T>(*p);
    return *p;
}

}  // namespace

Result<void> Font::Write(std::ostream& dest) {
    font& f = *f_;
    if (!f.head || !f.maxp) return Failed(kRequiredField);
    if (std::uint32_t(f.maxp->version.v) < 0x00010000) return Failed("min version 1.0 required");

    struct Built {
        std::string_view tag;
        std::string bytes;
        std::uint32_t checksum = 0;
    };
    std::vector<Built> tables;
    tables.reserve(13);
    const auto add = [&tables](std::string_view tag, auto&& build) -> Result<void> {
        byteWriter w;
        if constexpr (std::is_same_v<decltype(build(w)), Result<void>>) {
            if (auto ok = build(w); !ok) return ok;
        } else {
            build(w);
        }
        const std::uint32_t sum = w.checksum();
        tables.push_back({tag, std::move(w.buffer), sum});
        return {};
    };

    Own(f.head).checksumAdjustment = 0;
    (void)add("head", [&](byteWriter& w) { writeHead(*f.head, w); });
    (void)add("maxp", [&](byteWriter& w) { writeMaxp(*f.maxp, w); });
    if (f.hhea) (void)add("hhea", [&](byteWriter& w) { writeHhea(*f.hhea, w); });
    if (f.hmtx) {
        (void)add("hmtx", [&](byteWriter& w) {
            if (!f.hhea) return;
            for (const auto& m : f.hmtx->hMetrics) w.write(m.advanceWidth, m.lsb);
            w.writeSlice(f.hmtx->leftSideBearings);
        });
    }
    if (f.loca) {
        (void)add("loca", [&](byteWriter& w) {
            if (f.head->indexToLocFormat == 0) {
                w.writeSlice(f.loca->offsetsShort);
            } else {
                w.writeSlice(f.loca->offsetsLong);
            }
        });
    }
    if (f.glyf) {
        auto ok = add("glyf", [&](byteWriter& w) -> Result<void> {
            if (!f.loca) return Failed(kRequiredField);
            if (f.maxp->numGlyphs != f.glyf->descs.size()) return Failed(kRangeCheck);
            for (const auto& d : f.glyf->descs) w.writeSlice(d.raw);
            return {};
        });
        if (!ok) return ok;
    }
    if (f.prep) (void)add("prep", [&](byteWriter& w) { w.writeSlice(f.prep->instructions); });
    if (f.cvt) (void)add("cvt ", [&](byteWriter& w) { w.writeSlice(f.cvt->controlValues); });
    if (f.fpgm) (void)add("fpgm", [&](byteWriter& w) { w.writeSlice(f.fpgm->instructions); });
    if (f.name) (void)add("name", [&](byteWriter& w) { writeName(Own(f.name), w); });
    if (f.os2) (void)add("OS/2", [&](byteWriter& w) { writeOS2(*f.os2, w); });
    if (f.post) (void)add("post", [&](byteWriter& w) { writePost(Own(f.post), w); });
    if (f.cmap) {
        if (auto ok = add("cmap", [&](byteWriter& w) { return f.writeCmap(w); }); !ok) return ok;
    }

    const auto numTables = std::uint16_t(tables.size());
    auto& ot = f.ot ? Own(f.ot) : *(f.ot = std::make_shared<offsetTable>());
    if (ot.sfntVersion == 0) ot.sfntVersion = 0x00010000;
    const unsigned power = std::bit_floor(unsigned(numTables));
    ot.numTables = numTables;
    ot.searchRange = std::uint16_t(16 * power);
    ot.entrySelector = std::uint16_t(std::bit_width(power) - 1);
    ot.rangeShift = std::uint16_t(16 * numTables - ot.searchRange);

    std::vector<tableRecord> records;
    records.reserve(tables.size());
    std::uint32_t at = std::uint32_t(offsetTable::Size + 16 * tables.size());
    for (const Built& t : tables) {
        records.push_back({tag::Of(t.tag), t.checksum, at, std::uint32_t(t.bytes.size())});
        at += std::uint32_t((t.bytes.size() + 3) / 4 * 4);
    }
    std::vector<tableRecord> sorted = records;
    std::ranges::sort(sorted, [](const tableRecord& a, const tableRecord& b) { return a.tableTag.b < b.tableTag.b; });

    byteWriter file;
    file.buffer.reserve(at);
    file.write(ot.sfntVersion, ot.numTables, ot.searchRange, ot.entrySelector, ot.rangeShift);
    for (const tableRecord& r : sorted) file.write(r.tableTag, r.checksum, r.offset, r.length);
    for (const Built& t : tables) {
        file.writeBytes(t.bytes);
        file.buffer.resize((file.buffer.size() + 3) / 4 * 4, '\0');
    }
    const std::uint32_t adjustment = 0xB1B0AFBAu - file.checksum();
    std::string& out = file.buffer;
    const std::size_t pos = offsetTable::Size + 16 * tables.size() + 8;
    for (int i = 0; i < 4; ++i) out[pos + std::size_t(i)] = char(adjustment >> (24 - 8 * i));

    dest.write(out.data(), std::streamsize(out.size()));
    if (!dest) return Failed("write error");
    return {};
}

Result<void> Font::WriteFile(const std::string& path) {
    std::ostringstream buffer;
    if (auto ok = Write(buffer); !ok) return ok;
    const std::string data = std::move(buffer).str();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Failed(fmt::format("open {}: {}", path, std::strerror(errno)));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return Failed(fmt::format("write {}: {}", path, std::strerror(err)));
        }
        done += std::size_t(n);
    }
    ::close(fd);  // an error on closing is not reported
    return {};
}

}  // namespace pdfcraft::pdf::unitype
