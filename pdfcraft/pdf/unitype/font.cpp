// Font: metrics in thousandths of an em, glyph advances, character lookup and the 'name' texts.
#include <algorithm>

#include "lib/gofmt/gofmt.h"
#include "lib/utf8/utf8.h"
#include "pdfcraft/pdf/unitype/internal/strutils/strutils.h"
#include "pdfcraft/pdf/unitype/internal/tables.h"

namespace pdfcraft::pdf::unitype {

Font::Font(std::unique_ptr<font> f) : f_(std::move(f)) {}
Font::~Font() = default;
Font::Font(Font&&) noexcept = default;
Font& Font::operator=(Font&&) noexcept = default;

Result<GlyphData> Font::GetGlyphDataOffset(GlyphIndex g) const { return f_->GetGlyphDataOffset(g); }

bool Font::HasTable(std::string_view tagText) const { return f_->trec && f_->trec->HasTable(tagText); }

namespace {

// value × 1000 / unitsPerEm truncated toward zero; 0 without a unit.
int Scaled(int value, int unitsPerEm) { return unitsPerEm == 0 ? 0 : value * 1000 / unitsPerEm; }

}  // namespace

Metrics Font::GetMetrics() const {
    const font& f = *f_;
    Metrics m;
    const int upem = f.head ? f.head->unitsPerEm : 0;
    if (f.head) {
        m.XMin = Scaled(f.head->xMin, upem);
        m.YMin = Scaled(f.head->yMin, upem);
        m.XMax = Scaled(f.head->xMax, upem);
        m.YMax = Scaled(f.head->yMax, upem);
        if (upem != 0) m.TextHeight = 1000.0 * (int(f.head->yMax) - int(f.head->yMin)) / upem;
    }
    if (f.hhea) {
        m.Ascent = Scaled(f.hhea->ascender, upem);
        m.Descent = Scaled(f.hhea->descender, upem);
        m.CapHeight = m.Ascent;
        m.XHeight = m.Ascent;
        m.DefaultWidth = Scaled(f.hhea->advanceWidthMax, upem);
        if (f.hhea->advanceWidthMax == 0 && f.hmtx && !f.hmtx->hMetrics.empty()) {
            m.DefaultWidth = Scaled(f.hmtx->hMetrics.front().advanceWidth, upem);
        }
    }
    if (f.post) {
        m.ItalicAngle = f.post->italicAngle.Float64();
        m.UnderlinePosition = Scaled(f.post->underlinePosition, upem);
        m.UnderlineThickness = Scaled(f.post->underlineThickness, upem);
        m.IsFixedPitch = f.post->isFixedPitch != 0;
    }
    if (f.os2) m.Weight = f.os2->usWeightClass;
    return m;
}

int Font::GetGlyphAdvance(GlyphIndex g) const {
    const font& f = *f_;
    if (!f.head || f.head->unitsPerEm == 0) return 0;
    unsigned advance = 0;
    if (f.hmtx && g < f.hmtx->hMetrics.size()) {
        advance = f.hmtx->hMetrics[g].advanceWidth;
    } else if (f.hmtx && !f.hmtx->hMetrics.empty()) {
        advance = f.hmtx->hMetrics.back().advanceWidth;  // glyphs past the long metrics share the last advance
    } else if (f.hmtx && f.hhea) {
        advance = f.hhea->advanceWidthMax;
    }
    return int(advance * 1000u / f.head->unitsPerEm);
}

const GlyphMap* Font::GetCmap(std::uint16_t platformID, std::uint16_t encodingID) const {
    if (!f_->cmap) return nullptr;
    const cmapSubtable* s = f_->cmap->Find(platformID, encodingID);
    return s == nullptr ? nullptr : s->cmap.get();
}

std::vector<GlyphIndex> Font::LookupRunes(std::u32string_view text) const {
    static constexpr std::pair<std::uint16_t, std::uint16_t> kOrder[] = {{3, 1}, {1, 0}, {0, 3}, {3, 10}};
    const GlyphMap* maps[4];
    std::size_t n = 0;
    for (const auto& [p, e] : kOrder) {
        const GlyphMap* m = GetCmap(p, e);
        // A map met before answers the same again.
        if (m != nullptr && std::find(maps, maps + n, m) == maps + n) maps[n++] = m;
    }
    std::vector<GlyphIndex> out(text.size(), 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        for (std::size_t k = 0; k < n; ++k) {
            if (const auto g = maps[k]->Find(std::uint32_t(text[i]))) {
                out[i] = *g;
                break;
            }
        }
    }
    return out;
}

std::string nameRecord::Decoded() const {
    std::vector<char32_t> runes;
    if (platformID == 0 || (platformID == 3 && (encodingID == 0 || encodingID == 1) && !data.empty())) {
        runes = internal::strutils::UTF16ToRunes(data);
    } else if (platformID == 1) {
        runes.reserve(data.size());
        for (std::uint8_t b : data) runes.push_back(internal::strutils::MacRomanRune(b));
    } else {
        const std::string_view s(reinterpret_cast<const char*>(data.data()), data.size());
        for (std::size_t i = 0; i < s.size();) {
            const lib::utf8::Rune r = lib::utf8::Decode(s, i);
            runes.push_back(r.cp);
            i += r.size;
        }
    }
    std::string out;
    out.reserve(runes.size());
    for (char32_t r : runes) {
        if (r == '\n' || lib::gofmt::IsPrint(r)) {
            lib::utf8::Append(out, r);
        } else {
            out += lib::gofmt::Sprintf("%q", std::uint32_t(r));  // '\x00', '\u200b', ...
        }
    }
    return out;
}

std::string Font::GetNameByID(std::uint16_t id) const {
    if (!f_->name) return {};
    for (const nameRecord& r : f_->name->nameRecords) {
        if (r.nameID == id) return r.Decoded();
    }
    return {};
}

std::vector<std::map<std::uint16_t, std::string>> Font::GetNameRecords() const {
    std::vector<std::map<std::uint16_t, std::string>> out;
    if (!f_->name) return out;
    out.reserve(f_->name->nameRecords.size());
    for (const nameRecord& r : f_->name->nameRecords) out.push_back({{r.nameID, r.Decoded()}});
    return out;
}

}  // namespace pdfcraft::pdf::unitype
