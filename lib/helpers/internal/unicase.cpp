#include "lib/helpers/internal/unicase.h"

#include <unicode/uchar.h>

#include "lib/utf8/utf8.h"

namespace lib::helpers::internal {

namespace {

// Room for one encoded character.
struct UpperBytes {
    char bytes[4];
    std::size_t size = 0;
    void push_back(char c) { bytes[size++] = c; }
};

bool IsASCIISpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

template <class MapASCII, class MapRune>
void MapCaseInto(std::string_view text, std::string& out, MapASCII ascii, MapRune rune) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(ascii(text[i]));
            ++i;
            continue;
        }
        const lib::utf8::Rune r = lib::utf8::Decode(text, i);
        lib::utf8::Append(out,
                          r.valid ? static_cast<char32_t>(rune(static_cast<UChar32>(r.cp))) : lib::utf8::kRuneError);
        i += r.size;
    }
}

char UpperASCII(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

template <class MapASCII, class MapRune>
std::string MapCase(std::string_view text, MapASCII ascii, MapRune rune) {
    std::string out;
    MapCaseInto(text, out, ascii, rune);
    return out;
}

}  // namespace

std::string UnicodeLower(std::string_view text) {
    return MapCase(
        text, [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }, u_tolower);
}

std::string UnicodeUpper(std::string_view text) { return MapCase(text, UpperASCII, u_toupper); }

void UnicodeUpperInto(std::string_view text, std::string& out) { MapCaseInto(text, out, UpperASCII, u_toupper); }

bool UpperEquals(std::string_view text, std::string_view upper) {
    std::size_t j = 0;  // bytes of upper matched so far
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            const char c = b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : static_cast<char>(b);
            if (j >= upper.size() || upper[j] != c) return false;
            ++j;
            ++i;
            continue;
        }
        const lib::utf8::Rune r = lib::utf8::Decode(text, i);
        const char32_t cp =
            r.valid ? static_cast<char32_t>(u_toupper(static_cast<UChar32>(r.cp))) : lib::utf8::kRuneError;
        UpperBytes enc;
        lib::utf8::Append(enc, cp);
        if (upper.substr(j, enc.size) != std::string_view(enc.bytes, enc.size)) return false;
        j += enc.size;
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
        const lib::utf8::Rune r = lib::utf8::Decode(text, 0);
        if (!r.valid || !u_isUWhiteSpace(static_cast<UChar32>(r.cp))) break;
        text.remove_prefix(r.size);
    }
    while (!text.empty()) {
        if (static_cast<unsigned char>(text.back()) < 0x80) {
            if (!IsASCIISpace(text.back())) break;
            text.remove_suffix(1);
            continue;
        }
        const std::size_t start = lib::utf8::CutAtBoundary(text, text.size() - 1);
        const lib::utf8::Rune r = lib::utf8::Decode(text, start);
        if (!r.valid || start + r.size != text.size() || !u_isUWhiteSpace(static_cast<UChar32>(r.cp))) break;
        text.remove_suffix(r.size);
    }
    return text;
}

}  // namespace lib::helpers::internal
