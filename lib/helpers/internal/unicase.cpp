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

bool UpperEquals(std::string_view text, std::string_view upper) {
    std::size_t j = 0;  // bytes of upper matched so far
    char buf[4];
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            const char c = b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : static_cast<char>(b);
            if (j >= upper.size() || upper[j] != c) return false;
            ++j;
            ++i;
            continue;
        }
        const Rune r = DecodeRune(text, i);
        const char32_t cp = r.valid ? static_cast<char32_t>(u_toupper(static_cast<UChar32>(r.cp))) : kReplacementChar;
        const std::size_t n = EncodeRune(cp, buf);
        if (upper.substr(j, n) != std::string_view(buf, n)) return false;
        j += n;
        i += r.size;
    }
    return j == upper.size();
}

std::string_view TrimSpace(std::string_view text) {
    while (!text.empty()) {
        if (static_cast<unsigned char>(text.front()) < 0x80) {
            if (!IsASCIISpace(text.front())) break;
            text.remove_prefix(1);
            continue;
        }
        const Rune r = DecodeRune(text, 0);
        if (!r.valid || !u_isUWhiteSpace(static_cast<UChar32>(r.cp))) break;
        text.remove_prefix(r.size);
    }
    while (!text.empty()) {
        if (static_cast<unsigned char>(text.back()) < 0x80) {
            if (!IsASCIISpace(text.back())) break;
            text.remove_suffix(1);
            continue;
        }
        std::size_t start = text.size() - 1;
        for (int k = 0; k < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++k) --start;
        const Rune r = DecodeRune(text, start);
        if (!r.valid || start + r.size != text.size() || !u_isUWhiteSpace(static_cast<UChar32>(r.cp))) break;
        text.remove_suffix(r.size);
    }
    return text;
}

}  // namespace lib::helpers::internal
