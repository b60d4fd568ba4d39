#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include <unicode/unistr.h>

#include "lib/helpers/text.h"
#include "lib/utf8/utf8.h"
#include "pdfcraft/pdf/unitype/unitype.h"
#include "tavro/pkg/event/gen/localfonts/internal/registry.h"

namespace tavro::event::gen::localfonts::internal {

namespace {

// How well a name record suits: Windows English, other Windows, Unicode, then Macintosh English;
// other records are not read.
int rank(const FT_SfntName& n) {
    if (n.platform_id == TT_PLATFORM_MICROSOFT) return n.language_id == 0x409 ? 0 : 1;
    if (n.platform_id == TT_PLATFORM_APPLE_UNICODE) return 2;
    if (n.platform_id == TT_PLATFORM_MACINTOSH && n.encoding_id == TT_MAC_ID_ROMAN &&
        n.language_id == TT_MAC_LANGID_ENGLISH)
        return 3;
    return -1;
}

std::string decode(const FT_SfntName& n) {
    const std::string_view bytes(reinterpret_cast<const char*>(n.string), n.string_len);
    std::string out;
    if (n.platform_id == TT_PLATFORM_MACINTOSH) {
        icu::UnicodeString(bytes.data(), int32_t(bytes.size()), "macintosh").toUTF8String(out);
    } else if (!lib::utf8::AppendFromUTF16BE(out, bytes)) {
        out.clear();
    }
    return out;
}

std::optional<FontNames> freeTypeNames(std::string_view data) {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return std::nullopt;
    FT_Face face = nullptr;
    std::optional<FontNames> out;
    if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(data.data()), FT_Long(data.size()), 0, &face) == 0) {
        // Only TrueType and OpenType files: bitmap and Type 1 fonts cannot be embedded.
        if (FT_IS_SFNT(face) && FT_IS_SCALABLE(face)) {
            struct Best {
                int rank = 99;
                std::string text;
            } best[4];  // full, compatible, family, subfamily
            const FT_UShort ids[4] = {4, 18, 1, 2};
            const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
            for (FT_UInt i = 0; i < count; ++i) {
                FT_SfntName n;
                if (FT_Get_Sfnt_Name(face, i, &n) != 0) continue;
                for (int k = 0; k < 4; ++k) {
                    const int r = rank(n);
                    if (n.name_id != ids[k] || r < 0 || r >= best[k].rank) continue;
                    std::string text = decode(n);
                    if (text.empty()) continue;
                    best[k] = {r, std::move(text)};
                }
            }
            out = FontNames{best[0].text, best[1].text, best[2].text, best[3].text};
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
    return out;
}

}  // namespace

std::optional<FontNames> ReadNames(std::string_view data) {
    if (auto names = freeTypeNames(data)) return names;
    auto font = pdfcraft::pdf::unitype::Parse(data);
    if (!font) return std::nullopt;
    return FontNames{font->GetNameByID(4), font->GetNameByID(18), font->GetNameByID(1), font->GetNameByID(2)};
}

std::string Normalize(std::string_view name) {
    std::string lower = lib::helpers::ToLower(name);
    std::string out;
    out.reserve(lower.size());
    for (std::size_t i = 0; i < lower.size(); ++i) {
        if (lower[i] == ' ' || lower[i] == '-') continue;
        out += lower[i];
    }
    for (std::size_t at = out.find("light"); at != std::string::npos; at = out.find("light", at + 2))
        out.replace(at, 5, "lt");
    return out;
}

}  // namespace tavro::event::gen::localfonts::internal
