// The records of the 'cmap' table: formats 0, 4, 6 and 12 as stored, and per subtable the maps from
// character and from character code to glyph that the reader derives; only this package includes it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "pdfcraft/pdf/unitype/internal/bytes.h"
#include "pdfcraft/pdf/unitype/internal/strutils/strutils.h"
#include "pdfcraft/pdf/unitype/unitype.h"

namespace pdfcraft::pdf::unitype {

struct cmapSubtableFormat0 {
    std::uint16_t length = 0, language = 0;
    std::array<std::uint8_t, 256> glyphIDArray{};
};
struct cmapSubtableFormat4 {
    std::uint16_t length = 0, language = 0, segCountX2 = 0, searchRange = 0, entrySelector = 0, rangeShift = 0;
    std::vector<std::uint16_t> endCode;
    std::uint16_t reservedPad = 0;
    std::vector<std::uint16_t> startCode, idDelta, idRangeOffset, glyphIDArray;
};
struct cmapSubtableFormat6 {
    std::uint16_t length = 0, language = 0, firstCode = 0, entryCount = 0;
    std::vector<std::uint16_t> glyphIDArray;
};
struct sequentialMapGroup {
    std::uint32_t startCharCode = 0, endCharCode = 0, startGlyphID = 0;
};
struct cmapSubtableFormat12 {
    std::uint16_t reserved = 0;
    std::uint32_t length = 0, language = 0, numGroups = 0;
    std::vector<sequentialMapGroup> groups;
};

struct cmapSubtable {
    int format = 0, platformID = 0, encodingID = 0;
    std::variant<cmapSubtableFormat0, cmapSubtableFormat4, cmapSubtableFormat6, cmapSubtableFormat12> ctx;
    std::shared_ptr<const GlyphMap> cmap;  // rune -> glyph, the first code of a rune winning; shared by subsets
    GlyphMap charcodeToGID;
    std::vector<char32_t> runes;      // per position (entry index, or glyph for formats 4 and 12) ...
    std::vector<CharCode> charcodes;  // ... the code and its character
};

struct encodingRecord {
    std::uint16_t platformID = 0, encodingID = 0;
    std::uint32_t offset = 0;
};

struct cmapTable {
    std::uint16_t version = 0;
    std::uint16_t numTables = 0;  // as declared, skipped subtables counted
    std::vector<encodingRecord> encodingRecords;
    std::map<std::string, cmapSubtable> subtables;  // by "format,platform,encoding"
    std::vector<std::string> subtableKeys;          // in reading order

    // Returns the first subtable in reading order with these IDs, or nullptr.
    const cmapSubtable* Find(int platformID, int encodingID) const;
};

using runeDecoder = internal::strutils::Decoder;

// The character set of a platform and encoding.
struct cmapEncoding {
    std::uint16_t platformID = 0, encodingID = 0;
    // Returns the decoder and the number of bytes a character code is turned into before decoding.
    std::pair<runeDecoder, int> GetRuneDecoder() const;
};

// Returns the key of a subtable: format, platform and encoding joined by commas.
std::string cmapSubtableKey(int format, int platformID, int encodingID);

void writeCmapSubtableFormat0(const cmapSubtable& s, byteWriter& w);
void writeCmapSubtableFormat4(const cmapSubtable& s, byteWriter& w);
void writeCmapSubtableFormat6(const cmapSubtable& s, byteWriter& w);
void writeCmapSubtableFormat12(const cmapSubtable& s, byteWriter& w);

}  // namespace pdfcraft::pdf::unitype
