// The OpenType composite font: FreeType reads the file once, at creation, into flat tables, so that
// measuring needs neither FreeType nor a lock.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include FT_ADVANCES_H

#include <fmt/format.h>

#include <cmath>

#include "lib/log/errors/errors.h"
#include "lib/utf8/utf8.h"
#include "pdfcraft/pdf/compositefont.h"

namespace pdfcraft::pdf {

namespace internal {

// What the font file gives, lengths at 1000 units per em in sixty-fourths, y axis down for bounds.
struct otfFace {
    std::string family;
    long ascent = 0, descent = 0, height = 0, xHeight = 0, capHeight = 0;
    long minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool cff = false;
    std::vector<std::uint16_t> glyphs;   // per code point up to U+FFFF
    std::vector<std::int32_t> advances;  // per code point, rounded to thousandths of an em
};

namespace {

// Sixty-fourths to whole thousandths: add 32, divide by 64, round down.
long Round64(long v) { return long(std::floor((double(v) + 32) / 64)); }

Error FreeTypeError(std::string_view what, FT_Error code) {
    const char* text = FT_Error_String(code);
    return lib::log::errors::New(
        fmt::format("{}: {}", what, text != nullptr ? text : fmt::format("freetype error {}", code)));
}

struct Library {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    ~Library() {
        if (face != nullptr) FT_Done_Face(face);
        if (lib != nullptr) FT_Done_FreeType(lib);
    }
};

Result<std::unique_ptr<otfFace>> Read(std::string_view data) {
    Library ft;
    if (FT_Error e = FT_Init_FreeType(&ft.lib)) return std::unexpected(FreeTypeError("freetype", e));
    if (FT_Error e = FT_New_Memory_Face(ft.lib, reinterpret_cast<const FT_Byte*>(data.data()), FT_Long(data.size()), 0,
                                        &ft.face)) {
        return std::unexpected(FreeTypeError("parse font", e));
    }
    FT_Face face = ft.face;
    if (!FT_IS_SCALABLE(face)) return std::unexpected(lib::log::errors::New("parse font: not a scalable font"));
    if (FT_Error e = FT_Set_Char_Size(face, 0, 1000 * 64, 72, 72))
        return std::unexpected(FreeTypeError("font metrics", e));
    auto out = std::make_unique<otfFace>();
    out->family = face->family_name != nullptr ? face->family_name : "";
    const FT_Size_Metrics& m = face->size->metrics;
    out->ascent = m.ascender;
    out->descent = -m.descender;
    out->height = m.height;
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        os2 != nullptr && os2->version >= 2) {
        out->xHeight = FT_MulFix(os2->sxHeight, m.y_scale);
        out->capHeight = FT_MulFix(os2->sCapHeight, m.y_scale);
    }
    out->minX = FT_MulFix(face->bbox.xMin, m.x_scale);
    out->maxX = FT_MulFix(face->bbox.xMax, m.x_scale);
    out->minY = -FT_MulFix(face->bbox.yMax, m.y_scale);
    out->maxY = -FT_MulFix(face->bbox.yMin, m.y_scale);
    FT_ULong cffLength = 0;
    out->cff = FT_Load_Sfnt_Table(face, TTAG_CFF, 0, nullptr, &cffLength) == 0 ||
               FT_Load_Sfnt_Table(face, TTAG_CFF2, 0, nullptr, &cffLength) == 0;

    std::vector<std::int32_t> perGlyph(std::size_t(face->num_glyphs), -1);
    out->glyphs.resize(0x10000);
    out->advances.resize(0x10000);
    for (char32_t c = 0; c < 0x10000; ++c) {
        const FT_UInt g = FT_Get_Char_Index(face, c);
        out->glyphs[c] = std::uint16_t(g);
        if (g == 0 || g >= perGlyph.size()) continue;  // no glyph: measured as nothing
        if (perGlyph[g] < 0) {
            FT_Fixed advance = 0;  // 16.16 when scaled
            perGlyph[g] =
                FT_Get_Advance(face, g, FT_LOAD_NO_HINTING, &advance) == 0 ? std::int32_t(Round64(advance >> 10)) : 0;
        }
        out->advances[c] = perGlyph[g];
    }
    return out;
}

}  // namespace

}  // namespace internal

CompositeFontOTF::CompositeFontOTF(std::unique_ptr<internal::otfFace> face, FallbackSource fallback,
                                   internal::compositeObjects objects, File& doc)
    : face_(std::move(face)), lacked_(std::move(fallback), doc), objects_(std::move(objects)), doc_(doc) {}
CompositeFontOTF::~CompositeFontOTF() = default;

using internal::Round64;

double CompositeFontOTF::GetAscent(double size) const { return double(Round64(face_->ascent)) * size / 1000; }
double CompositeFontOTF::GetTop(double size) const { return double(-Round64(face_->minY)) * size / 1000; }
double CompositeFontOTF::GetBottom(double size) const { return double(-Round64(face_->maxY)) * size / 1000; }
double CompositeFontOTF::GetHeight(double size) const {
    return double(Round64(face_->maxY) - Round64(face_->minY)) * size / 1000;
}

double CompositeFontOTF::GetWidth(std::string_view text, double size) const {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < text.size();) {
        const lib::utf8::Rune r = lib::utf8::Decode(text, i);
        i += r.size;
        sum += face_->advances[r.cp > 0xFFFF ? U'?' : r.cp];
    }
    return double(sum) * size / 1000;
}

std::vector<bool> CompositeFontOTF::HasGylph(std::span<const char32_t> chars) const {
    std::vector<bool> out(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) out[i] = chars[i] <= 0xFFFF && face_->glyphs[chars[i]] != 0;
    return out;
}

double CompositeFontOTF::GetOwnWidth(std::string_view text, double size, std::size_t* own) const {
    std::int64_t sum = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const lib::utf8::Rune r = lib::utf8::Decode(text, i);
        if (r.cp > 0xFFFF || face_->glyphs[r.cp] == 0) break;
        sum += face_->advances[r.cp];
        i += r.size;
    }
    *own = i;
    return double(sum) * size / 1000;
}

FontHandler* CompositeFontOTF::FontFor(char32_t c) {
    if (c <= 0xFFFF && face_->glyphs[c] != 0) return this;
    return lacked_.FontFor(c);
}

Error CompositeFontOTF::finish() {
    const std::vector<char32_t> runes = usedRunes_.Runes();
    std::vector<unitype::GlyphIndex> glyphs(runes.size());
    std::vector<std::int64_t> widths(runes.size());
    for (std::size_t i = 0; i < runes.size(); ++i) {
        glyphs[i] = face_->glyphs[runes[i]];
        widths[i] = face_->advances[runes[i]];
    }
    internal::finishCIDFont(doc_, *objects_.cidFont, runes, glyphs, widths);
    return {};
}

Result<CompositeFontOTF*> NewCompositeFontFromOTF(File& doc, std::string_view otf, FallbackSource fallback) {
    auto face = internal::Read(otf);
    if (!face) return std::unexpected(face.error());
    const internal::otfFace& f = **face;

    types::StreamDictionary program;
    program.Length = std::int64_t(otf.size());
    types::Dictionary d{{"Length", types::Int{std::int64_t(otf.size())}},
                        {"Length3", types::Int{std::int64_t(otf.size())}},
                        {"Subtype", types::Name("OpenType")}};
    const types::Reference programRef = doc.creator.AddObject(types::StreamObject(std::move(d), std::string(otf)));

    using internal::Round64;
    auto descriptor = std::make_shared<types::FontDescriptor>();
    descriptor->FontName = f.family;
    descriptor->Flags = 32;
    descriptor->FontBBox = types::Rectangle(double(Round64(f.minX)), double(-Round64(f.maxY)), double(Round64(f.maxX)),
                                            double(-Round64(f.minY)));
    descriptor->Ascent = double(Round64(f.ascent));
    descriptor->Descent = double(-Round64(f.descent));
    descriptor->CapHeight = double(Round64(f.capHeight));
    descriptor->XHeight = double(Round64(f.xHeight));
    descriptor->FontFile3 = programRef;
    const types::Reference ref = doc.creator.AddObject(std::shared_ptr<const types::Record>(descriptor));
    // ISO 32000 puts CFF outlines under a CIDFontType0; TrueType outlines stay CIDFontType2.
    auto objects =
        internal::addCompositeObjects(doc, std::move(descriptor), ref, f.cff ? "CIDFontType0" : "CIDFontType2");
    auto handler = std::make_unique<CompositeFontOTF>(std::move(*face), std::move(fallback), std::move(objects), doc);
    CompositeFontOTF* out = handler.get();
    doc.fonts.push_back(std::move(handler));
    return out;
}

}  // namespace pdfcraft::pdf
