// utf8: reading and writing UTF-8 one character at a time, the one place every package does it.
//
// A byte that does not start a valid sequence (overlong forms, surrogates, code points above U+10FFFF,
// cut sequences) reads as U+FFFD of width 1, as the standard readers of the programs' peers do.
//
//   for (std::size_t i = 0; i < s.size();) {
//       const lib::utf8::Rune r = lib::utf8::Decode(s, i);
//       ... r.cp ...
//       i += r.size;
//   }
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lib::utf8 {

inline constexpr char32_t kRuneError = 0xFFFD;

struct Rune {
    char32_t cp;       // the character, or kRuneError for a bad byte
    std::size_t size;  // bytes consumed, at least 1
    bool valid;        // false for a bad byte
};

// Returns the length (1 to 4) of the valid sequence starting at s[i] (i < s.size()) and stores its code
// point in *cp when given; returns 0 when the bytes there are not valid UTF-8.
inline std::size_t ValidLength(std::string_view s, std::size_t i, char32_t* cp = nullptr) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    if (c < 0x80) {
        if (cp != nullptr) *cp = c;
        return 1;
    }
    std::size_t n = 0;
    char32_t r = 0;
    char32_t min = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, r = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, r = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, r = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (n > s.size() - i) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        r = (r << 6) | (b(k) & 0x3F);
    }
    if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
    if (cp != nullptr) *cp = r;
    return n;
}

// Returns the character starting at s[i] (i < s.size()); a bad byte gives {kRuneError, 1, false}.
inline Rune Decode(std::string_view s, std::size_t i) {
    char32_t cp = 0;
    const std::size_t n = ValidLength(s, i, &cp);
    if (n == 0) return {kRuneError, 1, false};
    return {cp, n, true};
}

// Appends the UTF-8 form of cp (a valid code point) to out (any container of char with push_back).
template <class Out>
void Append(Out& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Appends the UTF-16 big-endian form of cp (a valid code point): two bytes, or four for a surrogate pair.
template <class Out>
void AppendUTF16BE(Out& out, char32_t cp) {
    const auto unit = [&](char32_t u) {
        out.push_back(static_cast<char>(u >> 8));
        out.push_back(static_cast<char>(u & 0xFF));
    };
    if (cp < 0x10000) {
        unit(cp);
    } else {
        unit(0xD800 + ((cp - 0x10000) >> 10));
        unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
}

// Appends the UTF-8 form of the UTF-16 bytes s (big-endian unless told otherwise) to out. Returns
// false, leaving out as it was, when s is not UTF-16 (an odd length or a surrogate without its partner).
inline bool AppendFromUTF16(std::string& out, std::string_view s, bool bigEndian) {
    if (s.size() % 2 != 0) return false;
    const std::size_t start = out.size();
    const std::size_t hi = bigEndian ? 0 : 1;
    const auto unit = [&](std::size_t i) {
        return static_cast<char32_t>((static_cast<unsigned char>(s[i + hi]) << 8) |
                                     static_cast<unsigned char>(s[i + 1 - hi]));
    };
    for (std::size_t i = 0; i < s.size(); i += 2) {
        char32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            const char32_t low = i + 2 < s.size() ? unit(i + 2) : 0;
            if (cp > 0xDBFF || low < 0xDC00 || low > 0xDFFF) {
                out.resize(start);
                return false;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        Append(out, cp);
    }
    return true;
}
inline bool AppendFromUTF16BE(std::string& out, std::string_view s) { return AppendFromUTF16(out, s, true); }

// Where Advance stopped: the byte offset, the characters stepped over and whether all were valid.
struct Step {
    std::size_t offset;
    std::size_t chars;
    bool valid;
};

// Steps over up to n characters of s from byte i (a bad byte is one character); stops at the end.
// Returns the offset reached, the count stepped over and whether no bad byte was met.
inline Step Advance(std::string_view s, std::size_t i, std::size_t n) {
    Step st{i, 0, true};
    while (st.chars < n && st.offset < s.size()) {
        if (static_cast<unsigned char>(s[st.offset]) < 0x80) {
            ++st.offset;
        } else {
            const std::size_t w = ValidLength(s, st.offset);
            st.valid = st.valid && w != 0;
            st.offset += w == 0 ? 1 : w;
        }
        ++st.chars;
    }
    return st;
}

// Returns the number of characters of s, a bad byte counting as one.
inline std::size_t Count(std::string_view s) { return Advance(s, 0, s.size()).chars; }

// Appends s to out with every bad byte written as U+FFFD; valid tells that s has none (as Advance
// found), so it is copied whole.
template <class Out>
void AppendValid(Out& out, std::string_view s, bool valid = false) {
    if (valid) {
        out.append(s);
        return;
    }
    std::size_t from = 0;  // start of the valid run not yet copied
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t w = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : ValidLength(s, i);
        if (w != 0) {
            i += w;
            continue;
        }
        out.append(s.substr(from, i - from));
        Append(out, kRuneError);
        from = ++i;
    }
    out.append(s.substr(from));
}

// Returns the longest prefix length of s, at most max, that does not end inside a character.
inline std::size_t CutAtBoundary(std::string_view s, std::size_t max) {
    if (s.size() <= max) return s.size();
    std::size_t n = max;
    // Step back over continuation bytes; at most three belong to one character.
    for (int k = 0; k < 3 && n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80; ++k) --n;
    return n;
}

// Returns the characters of s, a bad byte read as kRuneError; in a string of 32-bit characters of
// another type (std::wstring on Linux and macOS) for libraries that take those.
template <class Runes = std::u32string>
Runes ToRunes(std::string_view s) {
    using Rune32 = typename Runes::value_type;
    static_assert(sizeof(Rune32) == sizeof(char32_t));
    Runes out;
    // Never more characters than bytes.
    out.resize_and_overwrite(s.size(), [s](Rune32* p, std::size_t) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < s.size();) {
            const Rune r = Decode(s, i);
            p[n++] = static_cast<Rune32>(r.cp);
            i += r.size;
        }
        return n;
    });
    return out;
}

// Returns the UTF-8 form of the characters (each a valid code point).
inline std::string FromRunes(std::u32string_view runes) {
    std::string out;
    out.reserve(runes.size());
    for (char32_t c : runes) Append(out, c);
    return out;
}

}  // namespace lib::utf8
