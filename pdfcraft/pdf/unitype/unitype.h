// unitype: TrueType fonts read into one record per table, and what the PDF font layer asks of them:
// metrics in thousandths of an em, glyph advances, the glyphs of characters and the 'name' texts.
//
// Fonts come from uploads: every read is checked against the file's bytes, and a damaged file gives an
// error, never a font that reads past its data.
//
//   Result<unitype::Font> f = unitype::Parse(fileBytes);
//   if (!f) return std::unexpected(f.error());
//   const unitype::Metrics m = f->GetMetrics();                    // m.Ascent in 1/1000 em
//   std::vector<unitype::GlyphIndex> g = f->LookupRunes(U"Zeit");  // 0 for a missing character
//   const int w = f->GetGlyphAdvance(g[0]);
//   const std::string family = f->GetNameByID(1);
//
//   Result<unitype::Font> sub = f->SubsetKeepRunes(U"Zeit");          // glyph numbers unchanged
//   std::ostringstream out;
//   if (auto ok = sub->Write(out); !ok) return std::unexpected(ok.error());
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/log/errors/errors.h"

namespace pdfcraft::pdf::unitype {

using lib::log::errors::Error;
using lib::log::errors::Result;

using GlyphIndex = std::uint16_t;  // glyph number; 0 is the missing glyph
using CharCode = std::uint32_t;    // character code of a character map
using GlyphName = std::string;     // PostScript glyph name

// A map from a character (or a character code) to its glyph, as a character map holds it: an open
// hash table, so that looking up a text costs one probe or two per character.
class GlyphMap {
public:
    // Returns the glyph of key, or nothing when the map does not hold key.
    std::optional<GlyphIndex> Find(std::uint32_t key) const {
        if (slots_.empty()) return std::nullopt;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = Hash(key);; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (!s.used) return std::nullopt;
            if (s.key == key) return s.glyph;
        }
    }
    // Returns whether the map holds key.
    bool Contains(std::uint32_t key) const { return Find(key).has_value(); }

    // Maps key to g unless key is held already; returns whether it was added.
    bool TryInsert(std::uint32_t key, GlyphIndex g) { return Put(key, g, false); }
    // Maps key to g, replacing an earlier glyph.
    void Assign(std::uint32_t key, GlyphIndex g) { Put(key, g, true); }
    // Makes room for n entries.
    void Reserve(std::size_t n);

    // Returns the number of keys held.
    std::size_t Size() const { return size_; }
    // Returns the entries sorted by key.
    std::vector<std::pair<std::uint32_t, GlyphIndex>> Sorted() const;

    friend bool operator==(const GlyphMap& a, const GlyphMap& b);

private:
    struct Slot {
        std::uint32_t key = 0;
        GlyphIndex glyph = 0;
        bool used = false;
    };
    std::size_t Hash(std::uint32_t key) const { return (key * 0x9E3779B1u) >> shift_; }
    bool Put(std::uint32_t key, GlyphIndex g, bool replace);

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
    unsigned shift_ = 32;
};

// The font-wide metrics of the font descriptor, lengths in thousandths of an em (truncated toward 0).
struct Metrics {
    int XMin = 0, YMin = 0, XMax = 0, YMax = 0;
    int Ascent = 0;
    int Descent = 0;
    int CapHeight = 0;  // the 'hhea' ascender
    int XHeight = 0;    // the 'hhea' ascender
    double ItalicAngle = 0;
    int UnderlinePosition = 0;
    int UnderlineThickness = 0;
    int Weight = 0;
    bool IsFixedPitch = false;
    int DefaultWidth = 0;
    double TextHeight = 0;
    friend bool operator==(const Metrics&, const Metrics&) = default;
};

// Where a glyph's bytes lie within the 'glyf' table.
struct GlyphData {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

struct font;  // the records of the tables (internal/tables.h)

// One parsed TrueType font. Reading it (metrics, lookups, names) is safe from several tasks at once.
class Font {
public:
    explicit Font(std::unique_ptr<font> f);
    ~Font();
    Font(Font&&) noexcept;
    Font& operator=(Font&&) noexcept;

    // Returns the offset within 'glyf' and the length of glyph g's bytes; "range check error" for a
    // glyph past the count or 'loca' offsets running backwards.
    Result<GlyphData> GetGlyphDataOffset(GlyphIndex g) const;

    // Returns the metrics of the font descriptor; zeros where a table is missing or unitsPerEm is 0.
    Metrics GetMetrics() const;
    // Returns glyph g's advance width in thousandths of an em; a glyph past the long metrics takes the
    // advance of the last one, as TrueType defines it.
    int GetGlyphAdvance(GlyphIndex g) const;
    // Returns the glyph of each character, in order: the first of the maps (3,1), (1,0), (0,3) and
    // (3,10) that holds it decides; 0 when none does.
    std::vector<GlyphIndex> LookupRunes(std::u32string_view text) const;
    // Returns the character map of the first subtable with these IDs, or nullptr when there is none.
    const GlyphMap* GetCmap(std::uint16_t platformID, std::uint16_t encodingID) const;
    // Returns the text of the first name record with this name ID, whatever its platform; "" when none.
    std::string GetNameByID(std::uint16_t id) const;
    // Returns, per name record in table order, a map from its name ID to its text.
    std::vector<std::map<std::uint16_t, std::string>> GetNameRecords() const;
    // Returns whether the font file has a record for the table (surrounding blanks ignored: "cvt").
    bool HasTable(std::string_view tagText) const;

    // Returns a font keeping the listed glyphs and the glyphs they are composed of, at any depth; every
    // other glyph is empty and the glyph list ends after the highest kept one. This font is unchanged.
    Result<Font> SubsetKeepIndices(std::span<const GlyphIndex> keep) const;
    // Returns SubsetKeepIndices of the glyphs of the characters (LookupRunes).
    Result<Font> SubsetKeepRunes(std::u32string_view runes) const;
    // Returns a font of the glyphs 0 to n - 1, its character maps cut to them; with n at or above the
    // glyph count, a font sharing every table with this one.
    Result<Font> SubsetFirst(std::size_t n) const;
    // Always fails with "not implemented yet".
    Result<Font> Subset(std::span<const GlyphIndex> keep) const;
    // Drops the tables named "cmap", "name" and "post" from this font; other names are ignored.
    Result<void> PruneTables(std::span<const std::string_view> tags);
    // Compacts the horizontal metrics: the equal advances at the end become left side bearings.
    Result<void> Optimize();

    // Writes the font file (the tables this model holds, in TrueType's order, checksum adjusted) to
    // dest; nothing reaches dest when a table cannot be written. Records the counts and offsets written.
    Result<void> Write(std::ostream& dest);
    // Writes the font file to path, created or emptied (permissions 0666 before the process's mask).
    Result<void> WriteFile(const std::string& path);
    // Returns a diagnostic text about one table ("head", "cmap", "trec", ...).
    std::string TableInfo(std::string_view name) const;
    // Returns TableInfo("trec").
    std::string String() const;

    // The table records, for this package's own code.
    const font& Internal() const { return *f_; }
    font& Internal() { return *f_; }

private:
    std::unique_ptr<font> f_;
};

// Returns the font read from the bytes of a whole font file; the first error ends the reading.
Result<Font> Parse(std::string_view data);

}  // namespace pdfcraft::pdf::unitype
