// The records of a TrueType font, one per table, field names and widths as OpenType gives them; only
// this package includes it (readers in tables.cpp and glyf.cpp, the character map in cmap.h).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "pdfcraft/pdf/unitype/internal/bytes.h"
#include "pdfcraft/pdf/unitype/internal/cmap.h"
#include "pdfcraft/pdf/unitype/unitype.h"

namespace pdfcraft::pdf::unitype {

struct offsetTable {
    static constexpr std::size_t Size = 12;
    std::uint32_t sfntVersion = 0;
    std::uint16_t numTables = 0, searchRange = 0, entrySelector = 0, rangeShift = 0;
};

struct tableRecord {
    tag tableTag;
    std::uint32_t checksum = 0, offset = 0, length = 0;
};

struct tableRecords {
    std::vector<tableRecord> list;  // in the order read
    std::map<std::string, tableRecord, std::less<>>
        trMap;  // by tag, blanks removed; a repeated tag keeps its last record
    // Returns whether the tag (blanks removed) has a record.
    bool HasTable(std::string_view t) const;
    // Returns the record of the tag, or nullptr.
    const tableRecord* Find(std::string_view t) const;
};

struct headTable {
    std::uint16_t majorVersion = 0, minorVersion = 0;
    fixed fontRevision;
    std::uint32_t checksumAdjustment = 0, magicNumber = 0;
    std::uint16_t flags = 0, unitsPerEm = 0;
    longdatetime created = 0, modified = 0;
    std::int16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    std::uint16_t macStyle = 0, lowestRecPPEM = 0;
    std::int16_t fontDirectionHint = 0, indexToLocFormat = 0, glyphDataFormat = 0;
};

struct hheaTable {
    std::uint16_t majorVersion = 0, minorVersion = 0;
    fword ascender = 0, descender = 0, lineGap = 0;
    ufword advanceWidthMax = 0;
    fword minLeftSideBearing = 0, minRightSideBearing = 0, xMaxExtent = 0;
    std::int16_t caretSlopeRise = 0, caretSlopeRun = 0, caretOffset = 0;
    std::int16_t metricDataFormat = 0;
    std::uint16_t numberOfHMetrics = 0;
};

struct maxpTable {
    fixed version;
    std::uint16_t numGlyphs = 0, maxPoints = 0, maxContours = 0, maxCompositePoints = 0, maxCompositeContours = 0,
                  maxZones = 0, maxTwilightPoints = 0, maxStorage = 0, maxFunctionDefs = 0, maxInstructionDefs = 0,
                  maxStackElements = 0, maxSizeOfInstructions = 0, maxComponentElements = 0, maxComponentDepth = 0;
};

struct os2Table {
    std::uint16_t version = 0;
    std::int16_t xAvgCharWidth = 0;
    std::uint16_t usWeightClass = 0, usWidthClass = 0, fsType = 0;
    std::int16_t ySubscriptXSize = 0, ySubscriptYSize = 0, ySubscriptXOffset = 0, ySubscriptYOffset = 0,
                 ySuperscriptXSize = 0, ySuperscriptYSize = 0, ySuperscriptXOffset = 0, ySuperscriptYOffset = 0,
                 yStrikeoutSize = 0, yStrikeoutPosition = 0, sFamilyClass = 0;
    std::array<std::uint8_t, 10> panose10{};
    std::uint32_t ulUnicodeRange1 = 0, ulUnicodeRange2 = 0, ulUnicodeRange3 = 0, ulUnicodeRange4 = 0;
    tag achVendID;
    std::uint16_t fsSelection = 0, usFirstCharIndex = 0, usLastCharIndex = 0;
    std::int16_t sTypoAscender = 0, sTypoDescender = 0, sTypoLineGap = 0;
    std::uint16_t usWinAscent = 0, usWinDescent = 0;
    std::uint32_t ulCodePageRange1 = 0, ulCodePageRange2 = 0;                // version 1
    std::int16_t sxHeight = 0, sCapHeight = 0;                               // version 2
    std::uint16_t usDefaultChar = 0, usBreakChar = 0, usMaxContext = 0;      // version 2
    std::uint16_t usLowerOpticalPointSize = 0, usUpperOpticalPointSize = 0;  // version 5
};

struct longHorMetric {
    std::uint16_t advanceWidth = 0;
    std::int16_t lsb = 0;
};
struct hmtxTable {
    std::vector<longHorMetric> hMetrics;
    std::vector<std::int16_t> leftSideBearings;  // glyphs past the last long metric
};

struct locaTable {
    std::vector<offset16> offsetsShort;  // halved offsets (indexToLocFormat 0)
    std::vector<offset32> offsetsLong;   // indexToLocFormat 1
};

struct glyphHeader {
    std::int16_t numberOfContours = 0, xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};
struct compositeComponent {
    std::uint16_t flags = 0, glyphIndex = 0, argument1 = 0, argument2 = 0;
    std::optional<f2dot14> scale, scaleX, scaleY, a, b, c, d;
};
struct compositeGlyph {
    std::vector<compositeComponent> components;
    Bytes instructions;
};

// One glyph's bytes as stored; header and components are parsed on first demand, which only
// subsetting asks for, on one task.
struct glyphDescription {
    Bytes raw;

    // Returns true for a simple glyph, or one whose header cannot be read.
    bool IsSimple() const;
    // Returns the header; the end-of-data error for fewer than 10 bytes.
    Result<glyphHeader> Header() const;
    // Returns the components of a composite glyph (nullptr for a simple one).
    Result<const compositeGlyph*> Composite() const;

    mutable std::optional<glyphHeader> header;
    mutable std::optional<compositeGlyph> composite;
};

struct glyfTable {
    std::vector<glyphDescription> descs;
    // Returns the direct component glyphs of glyph i in stored order; none for a simple, empty or
    // unknown glyph.
    Result<std::vector<GlyphIndex>> GetComponents(GlyphIndex i) const;
};

struct cvtTable {
    std::vector<std::int16_t> controlValues;
};
struct fpgmTable {
    Bytes instructions;
};
struct prepTable {
    Bytes instructions;
};

struct nameRecord {
    std::uint16_t platformID = 0, encodingID = 0, languageID = 0, nameID = 0, length = 0, offset = 0;
    Bytes data;
    // Returns the text decoded by platform and encoding, non-printable characters escaped.
    std::string Decoded() const;
};
struct langTagRecord {
    std::uint16_t length = 0, offset = 0;
    Bytes data;
};
struct nameTable {
    std::uint16_t format = 0, count = 0, stringOffset = 0;
    std::vector<nameRecord> nameRecords;
    std::uint16_t langTagCount = 0;
    std::vector<langTagRecord> langTagRecords;
};

struct postTable {
    fixed version, italicAngle;
    fword underlinePosition = 0, underlineThickness = 0;
    std::uint32_t isFixedPitch = 0, minMemType42 = 0, maxMemType42 = 0, minMemType1 = 0, maxMemType1 = 0;
    std::uint16_t numGlyphs = 0;                // versions 2.0 and 2.5
    std::vector<std::uint16_t> glyphNameIndex;  // version 2.0
    std::vector<std::int8_t> offsets;           // version 2.5
    std::vector<GlyphName> glyphNames;          // one per glyph, derived while reading
};

// The 258 glyph names of the standard Macintosh order, ".notdef" first.
extern const std::array<std::string_view, 258> macGlyphNames;

// The tables of one font; each is absent when the font has none. Tables are shared, unchanged, with
// the fonts made from this one.
struct font {
    bool strict = false;
    std::vector<std::string> incompatibilities;
    std::shared_ptr<offsetTable> ot;
    std::shared_ptr<tableRecords> trec;
    std::shared_ptr<headTable> head;
    std::shared_ptr<hheaTable> hhea;
    std::shared_ptr<locaTable> loca;
    std::shared_ptr<maxpTable> maxp;
    std::shared_ptr<cvtTable> cvt;
    std::shared_ptr<fpgmTable> fpgm;
    std::shared_ptr<prepTable> prep;
    std::shared_ptr<glyfTable> glyf;
    std::shared_ptr<hmtxTable> hmtx;
    std::shared_ptr<nameTable> name;
    std::shared_ptr<os2Table> os2;
    std::shared_ptr<postTable> post;
    std::shared_ptr<cmapTable> cmap;

    // Character codes the character-map readers have gone through. A crafted table of overlapping
    // groups could otherwise make a small upload take minutes and gigabytes; real fonts stay far below.
    std::uint64_t cmapCodesSeen = 0;
    static constexpr std::uint64_t kMaxCmapCodes = std::uint64_t(1) << 22;
    // Counts codes about to be mapped; fails when the font's character map grows past the bound.
    Result<void> countCmapCodes(std::uint64_t n);

    // Appends a tolerated deviation from the format, its text formatted.
    template <class... A>
    void recordIncompatibilityf(fmt::format_string<A...> format, A&&... args) {
        incompatibilities.push_back(fmt::format(format, std::forward<A>(args)...));
    }

    Result<GlyphData> GetGlyphDataOffset(GlyphIndex i) const;

    // The table readers, called by Parse in its order; each checks the tables it needs, then reads its
    // own when the file has a record for it.
    Result<void> parseOffsetTable(byteReader& r);
    Result<void> parseTableRecords(byteReader& r);
    Result<void> parseHead(byteReader& r);
    Result<void> parseMaxp(byteReader& r);
    Result<void> parseHhea(byteReader& r);
    Result<void> parseHmtx(byteReader& r);
    Result<void> parseLoca(byteReader& r);
    Result<void> parseGlyf(byteReader& r);
    Result<void> parsePrep(byteReader& r);
    Result<void> parseName(byteReader& r);
    Result<void> parseOS2(byteReader& r);
    Result<void> parsePost(byteReader& r);
    Result<void> parseCmap(byteReader& r);
    Result<void> parseCvt(byteReader& r);
    Result<void> parseFpgm(byteReader& r);

    // The character-map readers of the four formats, the byte reader just past the format number.
    Result<cmapSubtable> parseCmapSubtableFormat0(byteReader& r, std::uint16_t platformID, std::uint16_t encodingID);
    Result<cmapSubtable> parseCmapSubtableFormat4(byteReader& r, std::uint16_t platformID, std::uint16_t encodingID);
    Result<cmapSubtable> parseCmapSubtableFormat6(byteReader& r, std::uint16_t platformID, std::uint16_t encodingID);
    Result<cmapSubtable> parseCmapSubtableFormat12(byteReader& r, std::uint16_t platformID, std::uint16_t encodingID);

    // Writes the character map (nothing when the font has none).
    Result<void> writeCmap(byteWriter& w) const;
};

namespace internal {
// The error texts of the readers.
inline constexpr std::string_view kRangeCheck = "range check error";
inline constexpr std::string_view kRequiredField = "required field missing";
// Name strings may share their bytes in the file but are copied per record: a bound on the copies.
inline constexpr std::size_t kMaxNameBytes = std::size_t(16) << 20;
Error Fail(std::string_view text);
inline std::unexpected<Error> Failed(std::string_view text) { return std::unexpected(Fail(text)); }
}  // namespace internal

}  // namespace pdfcraft::pdf::unitype
