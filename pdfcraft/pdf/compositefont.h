// compositefont: the text fonts of a document, written as composite fonts (Type 0, Identity-H) whose
// CIDs are the characters' code points. TrueType fonts are embedded as subsets of the characters
// encoded with them; OpenType files (read through FreeType) are embedded whole. All composite fonts of
// a document share one CIDSystemInfo and one ToUnicode map.
//
// Characters above U+FFFF cannot be CIDs under the shared map: they are encoded, measured and recorded
// as "?".
//
// A font may have a fallback for the characters it lacks, given as a source that is asked on first
// need (most documents never need one, and a font with all of CJK is large); each character it lacks
// is looked up in the chain once. A character no font of the chain has is told to the document.
//
//   Result<CompositeFont*> font = NewCompositeFontFromTTF(*doc, ttfBytes, nullptr);
//   if (!font) return std::unexpected(font.error());
//   page.TextState_Tf(**font, 10);
//   page.TextShowing_Tj("Zeit 12:03");            // Encode records the characters
//   double w = (*font)->GetWidth("Zeit 12:03", 10);
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdfcraft/pdf/pdf.h"
#include "pdfcraft/pdf/unitype/unitype.h"
#include "pdfcraft/types/font.h"

namespace pdfcraft::pdf {

namespace internal {
struct otfFace;  // the FreeType face (compositefont_otf.cpp)

// The fonts of the characters a composite font lacks: the fallback asked of the source once, and
// each such character's font looked up in the chain once (nullptr: no font has it; the document is
// told).
class lackedGlyphs {
public:
    lackedGlyphs(FallbackSource source, File& doc) : source_(std::move(source)), doc_(doc) {}
    // Returns the fallback font, asking the source on the first call.
    FontHandler* Fallback() const;
    // Returns the font of the chain that draws c, a character the font lacks, or nullptr.
    FontHandler* FontFor(char32_t c);

private:
    FallbackSource source_;
    mutable std::once_flag asked_;
    mutable FontHandler* fallback_ = nullptr;
    File& doc_;
    std::mutex mux_;
    std::unordered_map<char32_t, FontHandler*> fonts_;
};

// The characters encoded with one font, one bit per code point up to U+FFFF, under the font's lock.
class usedRuneSet {
public:
    // Records the characters of text (UTF-8), those above U+FFFF as "?", and returns the text as
    // two-byte big-endian codes.
    std::string Encode(std::string_view text);
    // Returns the characters recorded, ascending.
    std::vector<char32_t> Runes() const;

private:
    mutable std::mutex mux_;
    std::array<std::uint64_t, 1024> bits_{};
};

// The objects both kinds share: the CIDSystemInfo and ToUnicode of the document, made on first use,
// the CID font and the Type 0 font.
struct compositeObjects {
    std::shared_ptr<types::FontDescriptor> descriptor;
    std::shared_ptr<types::CIDFont> cidFont;
    types::Reference type0;
};
// Adds the descriptor (already added by the caller at descriptorRef), the shared dictionaries when
// missing, the CID font of subtype and the Type 0 font; in that order.
compositeObjects addCompositeObjects(File& doc, std::shared_ptr<types::FontDescriptor> descriptor,
                                     types::Reference descriptorRef, std::string_view subtype);
// Adds the CID-to-glyph map of the characters and sets it and the widths on the CID font.
void finishCIDFont(File& doc, types::CIDFont& cidFont, const std::vector<char32_t>& runes,
                   const std::vector<unitype::GlyphIndex>& glyphs, const std::vector<std::int64_t>& widths);
}  // namespace internal

// A TrueType font, embedded as the subset of the glyphs shown.
class CompositeFont final : public FontHandler {
public:
    CompositeFont(unitype::Font font, FallbackSource fallback, internal::compositeObjects objects, File& doc);

    std::string Encode(std::string_view text) override;
    FontHandler* FallbackFont() const override { return lacked_.Fallback(); }
    double GetAscent(double size) const override { return metrics_.Ascent * size / 1000; }
    double GetBottom(double size) const override { return metrics_.YMin * size / 1000; }
    double GetHeight(double size) const override { return metrics_.TextHeight * size / 1000; }
    double GetTop(double size) const override { return metrics_.YMax * size / 1000; }
    double GetUnderlinePosition(double size) const override { return metrics_.UnderlinePosition * size / 1000; }
    double GetUnderlineThickness(double size) const override { return metrics_.UnderlineThickness * size / 1000; }
    // Sums the glyph advances without taking a lock: the layout's hottest call.
    double GetWidth(std::string_view text, double size) const override;
    std::vector<bool> HasGylph(std::span<const char32_t> chars) const override;
    // One pass that also sums the advances, without a lock.
    double GetOwnWidth(std::string_view text, double size, std::size_t* own) const override;
    FontHandler* FontFor(char32_t c) override;
    types::Reference Reference() const override { return objects_.type0; }
    // Embeds the subset of the characters encoded so far, the CID-to-glyph map and the widths.
    Error finish() override;

    const unitype::Metrics& Metrics() const { return metrics_; }

private:
    internal::usedRuneSet usedRunes_;
    unitype::Font font_;
    unitype::Metrics metrics_;
    internal::lackedGlyphs lacked_;
    internal::compositeObjects objects_;
    File& doc_;
    std::vector<unitype::GlyphIndex> glyphs_;  // per code point up to U+FFFF
    std::vector<std::int32_t> advances_;       // per code point, thousandths of an em
};

// An OpenType font file, embedded whole; metrics from FreeType at 1000 units per em.
class CompositeFontOTF final : public FontHandler {
public:
    CompositeFontOTF(std::unique_ptr<internal::otfFace> face, FallbackSource fallback,
                     internal::compositeObjects objects, File& doc);
    ~CompositeFontOTF() override;

    std::string Encode(std::string_view text) override { return usedRunes_.Encode(text); }
    FontHandler* FallbackFont() const override { return lacked_.Fallback(); }
    double GetAscent(double size) const override;
    double GetBottom(double size) const override;
    double GetHeight(double size) const override;
    double GetTop(double size) const override;
    double GetUnderlinePosition(double size) const override { return -100 * size / 1000; }
    double GetUnderlineThickness(double size) const override { return 100 * size / 1000; }
    double GetWidth(std::string_view text, double size) const override;
    std::vector<bool> HasGylph(std::span<const char32_t> chars) const override;
    double GetOwnWidth(std::string_view text, double size, std::size_t* own) const override;
    FontHandler* FontFor(char32_t c) override;
    types::Reference Reference() const override { return objects_.type0; }
    // Adds the CID-to-glyph map and the widths of the characters encoded so far.
    Error finish() override;

private:
    internal::usedRuneSet usedRunes_;
    std::unique_ptr<internal::otfFace> face_;
    internal::lackedGlyphs lacked_;
    internal::compositeObjects objects_;
    File& doc_;
};

// Adds a composite font of the TrueType file to the document and its list of fonts; a file that does
// not parse gives the reader's error and leaves the document unchanged.
Result<CompositeFont*> NewCompositeFontFromTTF(File& doc, std::string_view ttf, FontHandler* fallback);
// The same with a fallback asked of the source on first need (an empty source: none).
Result<CompositeFont*> NewCompositeFontFromTTF(File& doc, std::string_view ttf, FallbackSource fallback);
// Adds a composite font of the OpenType file (CFF outlines under a CIDFontType0, TrueType outlines
// under a CIDFontType2); FreeType's error leaves the document unchanged.
Result<CompositeFontOTF*> NewCompositeFontFromOTF(File& doc, std::string_view otf, FallbackSource fallback = {});

}  // namespace pdfcraft::pdf
