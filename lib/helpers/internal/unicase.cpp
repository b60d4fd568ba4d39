#include "lib/helpers/internal/unicase.h"

#include <unicode/uchar.h>

#include "lib/helpers/internal/utf8.h"

namespace lib::helpers::internal {

namespace {

template <class MapASCII, class MapRune>
std::string MapCase(std::string_view text, MapASCII ascii, MapRune rune) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(ascii(text[i]));
            ++i;
            continue;
        }
        const Rune r = DecodeRune(text, i);
        AppendRune(out, r.valid ? static_cast<char32_t>(rune(static_cast<UChar32>(r.cp))) : kReplacementChar);
        i += r.size;
    }
    return out;
}

}  // namespace

std::string UnicodeLower(std::string_view text) {
    return MapCase(
        text, [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }, u_tolower);
}

std::string UnicodeUpper(std::string_view text) {
    return MapCase(
        text, [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }, u_toupper);
}

}  // namespace lib::helpers::internal
