// The TrueType composite font and what both kinds share: the used characters, the document-wide
// dictionaries and the finishing of the CID font.
#include "pdfcraft/pdf/compositefont.h"

#include <bit>
#include <sstream>

#include "lib/utf8/utf8.h"
#include "pdfcraft/types/stream.h"

namespace pdfcraft::pdf {

namespace internal {

namespace {

constexpr std::string_view kToUnicode =
    "/CIDInit /ProcSet findresource begin\n"
    "12 dict begin\n"
    "begincmap\n"
    "/CIDSystemInfo\n"
    "<</Registry (Adobe)\n"
    "/Ordering (UCS)\n"
    "/Supplement 0\n"
    ">> def\n"
    "/CMapName /Adobe-Identity-UCS def\n"
    "/CMapType 2 def\n"
    "1 begincodespacerange\n"
    "<0000> <FFFF>\n"
    "endcodespacerange\n"
    "1 beginbfrange\n"
    "<0000> <FFFF> <0000>\n"
    "endbfrange\n"
    "endcmap\n"
    "CMapName currentdict /CMap defineresource pop\n"
    "end\n"
    "end";

// A stream of the bytes without filter.
types::Reference AddStream(File& doc, std::string bytes) {
    types::StreamDictionary d;
    d.Length = std::int64_t(bytes.size());
    return doc.creator.AddObject(types::StreamObject(d, std::move(bytes)));
}

}  // namespace

std::string usedRuneSet::Encode(std::string_view text) {
    std::string out;
    out.reserve(2 * text.size());
    std::lock_guard lock(mux_);
    for (std::size_t i = 0; i < text.size();) {
        const lib::utf8::Rune r = lib::utf8::Decode(text, i);
        i += r.size;
        const char32_t c = r.cp > 0xFFFF ? U'?' : r.cp;
        bits_[c >> 6] |= std::uint64_t(1) << (c & 63);
        out.push_back(char(c >> 8));
        out.push_back(char(c & 0xFF));
    }
    return out;
}

std::vector<char32_t> usedRuneSet::Runes() const {
    std::vector<char32_t> out;
    std::lock_guard lock(mux_);
    for (std::size_t w = 0; w < bits_.size(); ++w) {
        for (std::uint64_t b = bits_[w]; b != 0; b &= b - 1)
            out.push_back(char32_t(w * 64 + std::size_t(std::countr_zero(b))));
    }
    return out;
}

compositeObjects addCompositeObjects(File& doc, std::shared_ptr<types::FontDescriptor> descriptor,
                                     types::Reference descriptorRef, std::string_view subtype) {
    if (doc.cidSystemInfo.Number == 0) {
        types::CIDSystemInfoDictionary info;
        info.Registry = "Adobe";
        info.Ordering = "Identity";
        info.Supplement = 0;
        doc.cidSystemInfo = doc.creator.AddObject(std::move(info));
    }
    auto cid = std::make_shared<types::CIDFont>();
    cid->Subtype = subtype;
    cid->BaseFont = descriptor->FontName;
    cid->CIDSystemInfo = doc.cidSystemInfo;
    cid->FontDescriptor = descriptorRef;
    cid->DW = types::Int{750};
    const types::Reference cidRef = doc.creator.AddObject(std::shared_ptr<const types::Record>(cid));
    if (doc.toUnicode.Number == 0) doc.toUnicode = AddStream(doc, std::string(kToUnicode));
    types::Type0Font t0;
    t0.BaseFont = descriptor->FontName;
    t0.Encoding = types::Name("Identity-H");
    t0.DescendantFonts = types::Array{cidRef};
    t0.ToUnicode = doc.toUnicode;
    const types::Reference type0 = doc.creator.AddObject(std::move(t0));
    return {std::move(descriptor), std::move(cid), type0};
}

void finishCIDFont(File& doc, types::CIDFont& cidFont, const std::vector<char32_t>& runes,
                   const std::vector<unitype::GlyphIndex>& glyphs, const std::vector<std::int64_t>& widths) {
    const std::size_t highest = runes.empty() ? 0 : runes.back();
    std::string map(2 * (highest + 1), '\0');
    types::Array w;
    for (std::size_t i = 0; i < runes.size(); ++i) {
        const std::size_t c = runes[i];
        map[2 * c] = char(glyphs[i] >> 8);
        map[2 * c + 1] = char(glyphs[i] & 0xFF);
        w.push_back(types::Int{std::int64_t(c)});
        w.push_back(types::Int{std::int64_t(c)});
        w.push_back(types::Int{widths[i]});
    }
    cidFont.CIDToGIDMap = AddStream(doc, std::move(map));
    cidFont.W = std::move(w);
}

FontHandler* lackedGlyphs::Fallback() const {
    std::call_once(asked_, [this] {
        if (source_) fallback_ = source_();
    });
    return fallback_;
}

FontHandler* lackedGlyphs::FontFor(char32_t c) {
    // Control characters are drawn by no font: nothing to look for, nothing to tell.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return nullptr;
    std::lock_guard lock(mux_);
    if (const auto it = fonts_.find(c); it != fonts_.end()) return it->second;
    // Under the lock: the chain's fonts come after this one, so their locks never wait for it.
    FontHandler* fallback = Fallback();
    FontHandler* font = fallback != nullptr ? fallback->FontFor(c) : nullptr;
    fonts_.emplace(c, font);
    if (font == nullptr) doc_.missingGlyph(c);
    return font;
}

}  // namespace internal

// The defaults for fonts that keep no table per character: one HasGylph of the whole text, a
// character it answers nothing for counting as had.
double FontHandler::GetOwnWidth(std::string_view text, double size, std::size_t* own) const {
    std::u32string chars;
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size();) {
        const lib::utf8::Rune r = lib::utf8::Decode(text, i);
        chars.push_back(r.cp);
        starts.push_back(i);
        i += r.size;
    }
    const std::vector<bool> has = HasGylph(chars);
    std::size_t n = 0;
    while (n < chars.size() && (n >= has.size() || has[n])) ++n;
    *own = n < starts.size() ? starts[n] : text.size();
    return GetWidth(text.substr(0, *own), size);
}

FontHandler* FontHandler::FontFor(char32_t c) {
    const char32_t one[1] = {c};
    if (const std::vector<bool> has = HasGylph(one); has.empty() || has[0]) return this;
    FontHandler* fallback = FallbackFont();
    return fallback != nullptr ? fallback->FontFor(c) : nullptr;
}

void File::missingGlyph(char32_t c) {
    {
        std::lock_guard lock(missingMux_);
        if (!missing_.insert(c).second) return;
    }
    if (OnMissingGlyph) OnMissingGlyph(c);
}

CompositeFont::CompositeFont(unitype::Font font, FallbackSource fallback, internal::compositeObjects objects, File& doc)
    : font_(std::move(font)),
      metrics_(font_.GetMetrics()),
      lacked_(std::move(fallback), doc),
      objects_(std::move(objects)),
      doc_(doc) {
    // One lookup of the whole plane makes measuring a table read per character.
    std::u32string plane(0x10000, U'\0');
    for (char32_t c = 0; c < 0x10000; ++c) plane[c] = c;
    glyphs_ = font_.LookupRunes(plane);
    advances_.resize(glyphs_.size());
    for (std::size_t c = 0; c < glyphs_.size(); ++c) advances_[c] = font_.GetGlyphAdvance(glyphs_[c]);
}

std::string CompositeFont::Encode(std::string_view text) { return usedRunes_.Encode(text); }

double CompositeFont::GetWidth(std::string_view text, double size) const {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            sum += advances_[b];
            ++i;
            continue;
        }
        const lib::utf8::Rune r = lib::utf8::Decode(text, i);
        i += r.size;
        sum += advances_[r.cp > 0xFFFF ? U'?' : r.cp];
    }
    return double(sum) * size / 1000;
}

std::vector<bool> CompositeFont::HasGylph(std::span<const char32_t> chars) const {
    std::vector<bool> out(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) out[i] = chars[i] <= 0xFFFF && glyphs_[chars[i]] != 0;
    return out;
}

double CompositeFont::GetOwnWidth(std::string_view text, double size, std::size_t* own) const {
    std::int64_t sum = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (glyphs_[b] == 0) break;
            sum += advances_[b];
            ++i;
            continue;
        }
        const lib::utf8::Rune r = lib::utf8::Decode(text, i);
        if (r.cp > 0xFFFF || glyphs_[r.cp] == 0) break;
        sum += advances_[r.cp];
        i += r.size;
    }
    *own = i;
    return double(sum) * size / 1000;
}

FontHandler* CompositeFont::FontFor(char32_t c) {
    if (c <= 0xFFFF && glyphs_[c] != 0) return this;
    return lacked_.FontFor(c);
}

Error CompositeFont::finish() {
    const std::vector<char32_t> runes = usedRunes_.Runes();
    std::vector<unitype::GlyphIndex> glyphs(runes.size());
    std::vector<std::int64_t> widths(runes.size());
    for (std::size_t i = 0; i < runes.size(); ++i) {
        glyphs[i] = glyphs_[runes[i]];
        widths[i] = advances_[runes[i]];
    }
    auto subset = font_.SubsetKeepIndices(glyphs);
    if (!subset) return subset.error();
    std::ostringstream program;
    if (auto ok = subset->Write(program); !ok) return ok.error();
    objects_.descriptor->FontFile2 = internal::AddStream(doc_, std::move(program).str());
    internal::finishCIDFont(doc_, *objects_.cidFont, runes, glyphs, widths);
    return {};
}

Result<CompositeFont*> NewCompositeFontFromTTF(File& doc, std::string_view ttf, FontHandler* fallback) {
    FallbackSource source;
    if (fallback != nullptr) source = [fallback] { return fallback; };
    return NewCompositeFontFromTTF(doc, ttf, std::move(source));
}

Result<CompositeFont*> NewCompositeFontFromTTF(File& doc, std::string_view ttf, FallbackSource fallback) {
    auto font = unitype::Parse(ttf);
    if (!font) return std::unexpected(font.error());
    const unitype::Metrics m = font->GetMetrics();
    auto descriptor = std::make_shared<types::FontDescriptor>();
    descriptor->FontName = font->GetNameByID(1);
    descriptor->Flags = 32 | (m.ItalicAngle != 0 ? 64 : 0) | (m.IsFixedPitch ? 1 : 0);
    descriptor->FontBBox = types::Rectangle(m.XMin, m.YMin, m.XMax, m.YMax);
    descriptor->ItalicAngle = m.ItalicAngle;
    descriptor->Ascent = m.Ascent;
    descriptor->Descent = m.Descent;
    descriptor->CapHeight = m.CapHeight;
    descriptor->XHeight = m.XHeight;
    const double stem = m.Weight / 65.0;
    descriptor->StemV = double(std::int64_t(50 + stem * stem + 0.5));
    descriptor->MissingWidth = m.DefaultWidth;
    const types::Reference ref = doc.creator.AddObject(std::shared_ptr<const types::Record>(descriptor));
    auto objects = internal::addCompositeObjects(doc, std::move(descriptor), ref, "CIDFontType2");
    auto handler = std::make_unique<CompositeFont>(std::move(*font), std::move(fallback), std::move(objects), doc);
    CompositeFont* out = handler.get();
    doc.fonts.push_back(std::move(handler));
    return out;
}

}  // namespace pdfcraft::pdf
