// UTF-8 reading and writing shared by the text helpers: one character at a time, with a byte that does
// not start a valid sequence read as U+FFFD of width 1 (overlong forms, surrogates and code points
// above U+10FFFF are invalid).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lib::helpers::internal {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct Rune {
    char32_t cp;       // the character, or U+FFFD for a bad byte
    std::size_t size;  // bytes consumed, at least 1
    bool valid;        // false for a bad byte
};

// The character starting at s[i] (i < s.size()).
inline Rune DecodeRune(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1, true};
    const std::size_t left = s.size() - i;
    auto cont = [&](std::size_t k) { return (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
    auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (left >= 2 && cont(1)) return {((b0 & 0x1Fu) << 6) | byte(1), 2, true};
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left >= 3 && cont(1) && cont(2)) {
            const char32_t cp = ((b0 & 0x0Fu) << 12) | (byte(1) << 6) | byte(2);
            if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return {cp, 3, true};
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left >= 4 && cont(1) && cont(2) && cont(3)) {
            const char32_t cp = ((b0 & 0x07u) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
            if (cp >= 0x10000 && cp <= 0x10FFFF) return {cp, 4, true};
        }
    }
    return {kReplacementChar, 1, false};
}

// Writes cp (a valid code point) in UTF-8 to buf; returns the byte count (1 to 4).
inline std::size_t EncodeRune(char32_t cp, char* buf) {
    if (cp < 0x80) {
        buf[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        buf[0] = static_cast<char>(0xC0 | (cp >> 6));
        buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        buf[0] = static_cast<char>(0xE0 | (cp >> 12));
        buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Appends cp (a valid code point) in UTF-8.
inline void AppendRune(std::string& out, char32_t cp) {
    char buf[4];
    out.append(buf, EncodeRune(cp, buf));
}

// True for the ASCII white space: blank, tab, line feed, vertical tab, form feed, carriage return.
inline bool IsASCIISpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace lib::helpers::internal
