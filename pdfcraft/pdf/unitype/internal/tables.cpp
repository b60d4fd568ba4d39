// The table readers and Parse.
#include <algorithm>

#include "pdfcraft/pdf/unitype/internal/tables.h"

namespace pdfcraft::pdf::unitype {

namespace internal {

Error Fail(std::string_view text) { return lib::log::errors::Foreign(std::string(text)); }

Error EndOfData(bool nothingLeft) { return lib::log::errors::Foreign(nothingLeft ? "EOF" : "unexpected EOF"); }

}  // namespace internal

using internal::Failed;
using internal::kRangeCheck;
using internal::kRequiredField;

bool tableRecords::HasTable(std::string_view t) const { return Find(t) != nullptr; }

const tableRecord* tableRecords::Find(std::string_view t) const {
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    const auto it = trMap.find(t);
    return it == trMap.end() ? nullptr : &it->second;
}

Result<void> font::parseOffsetTable(byteReader& r) {
    auto t = std::make_shared<offsetTable>();
    if (auto ok = r.read(t->sfntVersion, t->numTables, t->searchRange, t->entrySelector, t->rangeShift); !ok) return ok;
    ot = std::move(t);
    return {};
}

Result<void> font::parseTableRecords(byteReader& r) {
    auto t = std::make_shared<tableRecords>();
    t->list.reserve(ot->numTables);
    for (std::uint16_t i = 0; i < ot->numTables; ++i) {
        tableRecord rec;
        if (auto ok = r.read(rec.tableTag, rec.checksum, rec.offset, rec.length); !ok) return ok;
        t->list.push_back(rec);
        t->trMap.insert_or_assign(rec.tableTag.String(), rec);
    }
    trec = std::move(t);
    return {};
}

Result<void> font::parseHead(byteReader& r) {
    const tableRecord* rec = trec->Find("head");
    if (rec == nullptr) return {};
    r.SeekTo(rec->offset);
    auto t = std::make_shared<headTable>();
    auto ok = r.read(t->majorVersion, t->minorVersion, t->fontRevision, t->checksumAdjustment, t->magicNumber, t->flags,
                     t->unitsPerEm, t->created, t->modified, t->xMin, t->yMin, t->xMax, t->yMax, t->macStyle,
                     t->lowestRecPPEM, t->fontDirectionHint, t->indexToLocFormat, t->glyphDataFormat);
    if (!ok) return ok;
    if (t->magicNumber != 0x5F0F3CF5) return Failed("magic number mismatch");
    head = std::move(t);
    return {};
}

Result<void> font::parseMaxp(byteReader& r) {
    const tableRecord* rec = trec->Find("maxp");
    if (rec == nullptr) return {};
    r.SeekTo(rec->offset);
    auto t = std::make_shared<maxpTable>();
    if (auto ok = r.read(t->version, t->numGlyphs); !ok) return ok;
    if (std::uint32_t(t->version.v) < 0x00010000) return Failed("min version 1.0 required");
    auto ok = r.read(t->maxPoints, t->maxContours, t->maxCompositePoints, t->maxCompositeContours, t->maxZones,
                     t->maxTwilightPoints, t->maxStorage, t->maxFunctionDefs, t->maxInstructionDefs,
                     t->maxStackElements, t->maxSizeOfInstructions, t->maxComponentElements, t->maxComponentDepth);
    if (!ok) return ok;
    maxp = std::move(t);
    return {};
}

Result<void> font::parseHhea(byteReader& r) {
    const tableRecord* rec = trec->Find("hhea");
    if (rec == nullptr) return {};
    r.SeekTo(rec->offset);
    auto t = std::make_shared<hheaTable>();
    auto ok = r.read(t->majorVersion, t->minorVersion, t->ascender, t->descender, t->lineGap, t->advanceWidthMax,
                     t->minLeftSideBearing, t->minRightSideBearing, t->xMaxExtent, t->caretSlopeRise, t->caretSlopeRun,
                     t->caretOffset);
    if (!ok) return ok;
    if (ok = r.Skip(8); !ok) return ok;
    if (ok = r.read(t->metricDataFormat, t->numberOfHMetrics); !ok) return ok;
    hhea = std::move(t);
    return {};
}

Result<void> font::parseHmtx(byteReader& r) {
    if (!maxp || !hhea) return Failed(kRequiredField);
    const tableRecord* rec = trec->Find("hmtx");
    if (rec == nullptr) return {};
    r.SeekTo(rec->offset);
    auto t = std::make_shared<hmtxTable>();
    const std::size_t n = hhea->numberOfHMetrics;
    std::vector<std::uint16_t> pairs;
    if (auto ok = r.readSlice(pairs, 2 * n); !ok) return ok;
    t->hMetrics.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        t->hMetrics[i] = {pairs[2 * i], static_cast<std::int16_t>(pairs[2 * i + 1])};
    }
    if (maxp->numGlyphs > n) {
        if (auto ok = r.readSlice(t->leftSideBearings, maxp->numGlyphs - n); !ok) return ok;
    }
    hmtx = std::move(t);
    return {};
}

Result<void> font::parseLoca(byteReader& r) {
    if (!head || !maxp) return Failed(kRequiredField);
    const tableRecord* rec = trec->Find("loca");
    if (rec == nullptr) return {};
    r.SeekTo(rec->offset);
    auto t = std::make_shared<locaTable>();
    const std::size_t n = std::size_t(maxp->numGlyphs) + 1;
    switch (static_cast<std::uint16_t>(head->indexToLocFormat)) {
        case 0:
            if (auto ok = r.readSlice(t->offsetsShort, n); !ok) return ok;
            break;
        case 1:
            if (auto ok = r.readSlice(t->offsetsLong, n); !ok) return ok;
            break;
        default:
            return Failed(kRangeCheck);
    }
    loca = std::move(t);
    return {};
}

Result<GlyphData> font::GetGlyphDataOffset(GlyphIndex i) const {
    if (!loca || !head || !maxp) return Failed(kRequiredField);
    if (i >= maxp->numGlyphs) return Failed(kRangeCheck);
    std::uint64_t offset = 0, next = 0;
    if (head->indexToLocFormat == 0) {
        if (std::size_t(i) + 1 >= loca->offsetsShort.size()) return Failed(kRangeCheck);
        offset = 2 * std::uint64_t(loca->offsetsShort[i]);
        next = 2 * std::uint64_t(loca->offsetsShort[i + 1]);
    } else {
        if (std::size_t(i) + 1 >= loca->offsetsLong.size()) return Failed(kRangeCheck);
        offset = loca->offsetsLong[i];
        next = loca->offsetsLong[i + 1];
    }
    if (next < offset) return Failed(kRangeCheck);
    return GlyphData{std::uint32_t(offset), std::uint32_t(next - offset)};
}

Result<void> font::parseGlyf(byteReader& r) {
    if (!maxp || !loca) return Failed(kRequiredField);
    const tableRecord* rec = trec->Find("glyf");
    if (rec == nullptr) return {};
    auto t = std::make_shared<glyfTable>();
    t->descs.resize(maxp->numGlyphs);
    for (GlyphIndex i = 0; i < maxp->numGlyphs; ++i) {
        auto at = GetGlyphDataOffset(i);
        if (!at) return std::unexpected(at.error());
        if (at->offset > rec->length) return Failed(kRangeCheck);
        r.SeekTo(std::size_t(rec->offset) + at->offset);
        auto raw = r.readBytes(at->length);
        if (!raw) return std::unexpected(raw.error());
        t->descs[i].raw = std::move(*raw);
    }
    glyf = std::move(t);
    return {};
}

Result<void> font::parsePrep(byteReader& r) {
    const tableRecord* rec = trec->Find("prep");
    if (rec == nullptr) return {};
    r.SeekTo(rec->offset);
    auto b = r.readBytes(rec->length);
    if (!b) return std::unexpected(b.error());
    prep = std::make_shared<prepTable>(prepTable{std::move(*b)});
    return {};
}

Result<void> font::parseFpgm(byteReader& r) {
    const tableRecord* rec = trec->Find("fpgm");
    if (rec == nullptr) return {};
    r.SeekTo(rec->offset);
    auto b = r.readBytes(rec->length);
    if (!b) return std::unexpected(b.error());
    fpgm = std::make_shared<fpgmTable>(fpgmTable{std::move(*b)});
    return {};
}

Result<void> font::parseCvt(byteReader& r) {
    const tableRecord* rec = trec->Find("cvt");
    if (rec == nullptr) return {};
    r.SeekTo(rec->offset);
    auto t = std::make_shared<cvtTable>();
    if (auto ok = r.readSlice(t->controlValues, rec->length / 2); !ok) return ok;
    cvt = std::move(t);
    return {};
}

Result<void> font::parseName(byteReader& r) {
    const tableRecord* rec = trec->Find("name");
    if (rec == nullptr) return {};
    r.SeekTo(rec->offset);
    auto t = std::make_shared<nameTable>();
    if (auto ok = r.read(t->format, t->count, t->stringOffset); !ok) return ok;
    if (t->format > 1) return Failed(kRangeCheck);
    t->nameRecords.resize(t->count);
    for (nameRecord& n : t->nameRecords) {
        auto ok = r.read(n.platformID, n.encodingID, n.languageID, n.nameID, n.length, n.offset);
        if (!ok) return ok;
    }
    if (t->format == 1) {
        if (auto ok = r.read(t->langTagCount); !ok) return ok;
        t->langTagRecords.resize(t->langTagCount);
        for (langTagRecord& l : t->langTagRecords) {
            if (auto ok = r.read(l.length, l.offset); !ok) return ok;
        }
    }
    std::size_t copied = 0;
    const auto readString = [&](std::uint16_t length, std::uint16_t offset, Bytes& data) -> Result<void> {
        const std::size_t start = std::size_t(t->stringOffset) + offset;
        if (start + length > rec->length) return Failed(kRangeCheck);
        copied += length;
        if (copied > internal::kMaxNameBytes) return Failed("name strings too large");
        r.SeekTo(std::size_t(rec->offset) + start);
        auto b = r.readBytes(length);
        if (!b) return std::unexpected(b.error());
        data = std::move(*b);
        return {};
    };
    for (nameRecord& n : t->nameRecords) {
        if (auto ok = readString(n.length, n.offset, n.data); !ok) return ok;
    }
    for (langTagRecord& l : t->langTagRecords) {
        if (auto ok = readString(l.length, l.offset, l.data); !ok) return ok;
    }
    name = std::move(t);
    return {};
}

Result<void> font::parseOS2(byteReader& r) {
    const tableRecord* rec = trec->Find("OS/2");
    if (rec == nullptr) return {};
    r.SeekTo(rec->offset);
    auto t = std::make_shared<os2Table>();
    if (auto ok = r.read(t->version, t->xAvgCharWidth, t->usWeightClass, t->usWidthClass, t->fsType); !ok) return ok;
    if (t->version > 10) return Failed(kRangeCheck);
    auto ok = r.read(t->ySubscriptXSize, t->ySubscriptYSize, t->ySubscriptXOffset, t->ySubscriptYOffset,
                     t->ySuperscriptXSize, t->ySuperscriptYSize, t->ySuperscriptXOffset, t->ySuperscriptYOffset,
                     t->yStrikeoutSize, t->yStrikeoutPosition, t->sFamilyClass, t->panose10, t->ulUnicodeRange1,
                     t->ulUnicodeRange2, t->ulUnicodeRange3, t->ulUnicodeRange4, t->achVendID, t->fsSelection,
                     t->usFirstCharIndex, t->usLastCharIndex, t->sTypoAscender, t->sTypoDescender, t->sTypoLineGap,
                     t->usWinAscent, t->usWinDescent);
    if (!ok) return ok;
    if (t->version >= 1) {
        if (ok = r.read(t->ulCodePageRange1, t->ulCodePageRange2); !ok) return ok;
    }
    if (t->version >= 2) {
        ok = r.read(t->sxHeight, t->sCapHeight, t->usDefaultChar, t->usBreakChar, t->usMaxContext);
        if (!ok) return ok;
    }
    if (t->version >= 5) {
        if (ok = r.read(t->usLowerOpticalPointSize, t->usUpperOpticalPointSize); !ok) return ok;
    }
    os2 = std::move(t);
    return {};
}

Result<void> font::parsePost(byteReader& r) {
    if (!maxp) return Failed(kRequiredField);
    const tableRecord* rec = trec->Find("post");
    if (rec == nullptr) return {};
    r.SeekTo(rec->offset);
    auto t = std::make_shared<postTable>();
    auto ok = r.read(t->version, t->italicAngle, t->underlinePosition, t->underlineThickness, t->isFixedPitch,
                     t->minMemType42, t->maxMemType42, t->minMemType1, t->maxMemType1);
    if (!ok) return ok;
    const std::uint16_t glyphs = maxp->numGlyphs;
    switch (std::uint32_t(t->version.v)) {
        case 0x00010000:
            if (glyphs != macGlyphNames.size()) return Failed(kRangeCheck);
            t->glyphNames.assign(macGlyphNames.begin(), macGlyphNames.end());
            break;
        case 0x00020000: {
            if (ok = r.read(t->numGlyphs); !ok) return ok;
            if (t->numGlyphs != glyphs) return Failed(kRangeCheck);
            if (ok = r.readSlice(t->glyphNameIndex, t->numGlyphs); !ok) return ok;
            const auto own = [](std::uint16_t idx) { return idx >= 258 && idx <= 32767; };
            const std::size_t count = std::size_t(std::ranges::count_if(t->glyphNameIndex, own));
            // The names run up to the highest index, which may lie past their count when some name
            // is no glyph's (IPAex Gothic has 12 such): those up to the table's end are read too.
            std::size_t highest = 0;
            for (const std::uint16_t idx : t->glyphNameIndex) {
                if (own(idx)) highest = std::max<std::size_t>(highest, idx - 257u);
            }
            std::vector<GlyphName> names;
            names.reserve(std::min<std::size_t>(highest, rec->length));
            for (std::size_t i = 0; i < highest; ++i) {
                if (r.Offset() - rec->offset >= rec->length) {
                    if (i >= count) break;
                    return Failed("reading outside table");
                }
                std::uint8_t len = 0;
                if (ok = r.read(len); !ok) return ok;
                auto b = r.view(len);
                if (!b) return std::unexpected(b.error());
                names.emplace_back(*b);
            }
            t->glyphNames.resize(glyphs);
            for (std::size_t j = 0; j < glyphs; ++j) {
                const std::uint16_t idx = t->glyphNameIndex[j];
                if (idx < 258) {
                    t->glyphNames[j] = macGlyphNames[idx];
                } else if (own(idx)) {
                    if (std::size_t(idx - 258) >= names.size()) return Failed(kRangeCheck);
                    t->glyphNames[j] = names[idx - 258];
                }
            }
            break;
        }
        case 0x00025000: {
            if (ok = r.read(t->numGlyphs); !ok) return ok;
            if (t->numGlyphs != glyphs) return Failed(kRangeCheck);
            if (ok = r.readSlice(t->offsets, t->numGlyphs); !ok) return ok;
            t->glyphNames.resize(glyphs);
            for (std::size_t j = 0; j < glyphs; ++j) {
                const long k = long(j) + t->offsets[j];
                if (k >= 0 && k < 258) t->glyphNames[j] = macGlyphNames[std::size_t(k)];
            }
            break;
        }
        default:
            break;  // 3.0 and others carry no names
    }
    post = std::move(t);
    return {};
}

Result<Font> Parse(std::string_view data) {
    byteReader r(data);
    auto f = std::make_unique<font>();
    using Step = Result<void> (font::*)(byteReader&);
    static constexpr Step kSteps[] = {
        &font::parseOffsetTable, &font::parseTableRecords, &font::parseHead, &font::parseMaxp, &font::parseHhea,
        &font::parseHmtx,        &font::parseLoca,         &font::parseGlyf, &font::parsePrep, &font::parseName,
        &font::parseOS2,         &font::parsePost,         &font::parseCmap, &font::parseCvt,  &font::parseFpgm,
    };
    for (Step step : kSteps) {
        if (auto ok = (f.get()->*step)(r); !ok) return std::unexpected(ok.error());
    }
    return Font(std::move(f));
}

}  // namespace pdfcraft::pdf::unitype
