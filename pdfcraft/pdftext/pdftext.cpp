// Visual order: right-to-left segments reversed, the runs of ASCII letters and digits left as they are.
#include "pdfcraft/pdftext/pdftext.h"

#include <algorithm>

#include "lib/utf8/utf8.h"
#include "pdfcraft/pdftext/arabic/arabic.h"

namespace pdfcraft::pdftext {

namespace {

bool RightToLeft(char32_t c) { return c >= 0x0591 && c <= 0x06EF; }
bool AsciiAlnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::u32string reverseRTLString(std::u32string_view text) {
    if (text.empty() || !RightToLeft(text.front())) return std::u32string(text);
    std::u32string out;
    out.reserve(text.size());
    const auto append = [&](std::size_t from, std::size_t to, bool reversed) {
        const std::u32string_view seg = text.substr(from, to - from);
        if (reversed) {
            out.append(seg.rbegin(), seg.rend());
        } else {
            out.append(seg);
        }
    };
    bool rtl = true;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (RightToLeft(c) && !rtl) {
            append(start, i, false);
            rtl = true;
            start = i;
        } else if (AsciiAlnum(c) && rtl) {
            append(start, i, true);
            rtl = false;
            start = i;
        }
        if (i + 1 == text.size()) append(start, text.size(), RightToLeft(c));
    }
    return out;
}

std::string StringModifications(std::string_view text, const pdf::FontHandler& font) {
    // ASCII holds neither Arabic letters nor right-to-left characters: most lines end here.
    if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(text);
    std::string shaped = arabic::Shape(text, font);
    if (shaped.empty()) return shaped;
    // Latin text ends here after one look at its first character.
    if (!RightToLeft(lib::utf8::Decode(shaped, 0).cp)) return shaped;
    return lib::utf8::FromRunes(reverseRTLString(lib::utf8::ToRunes(shaped)));
}

}  // namespace pdfcraft::pdftext
