// ascii: the ASCII case folding that HTML and CSS names use.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace zvshared::htmlsanitize::internal {

inline char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Appends s with ASCII letters in lower case.
inline void AppendLower(std::string& out, std::string_view s) {
    for (char c : s) out += LowerASCII(c);
}

// Returns whether a and b are equal but for the case of ASCII letters.
inline bool EqualFold(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerASCII(x) == LowerASCII(y); });
}

}  // namespace zvshared::htmlsanitize::internal
