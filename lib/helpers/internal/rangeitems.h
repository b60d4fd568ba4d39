// Splitting of range texts ("1-3;5,7–9") into items, shared by the range checks of each value kind.
#pragma once

#include <string_view>
#include <utility>

#include "lib/helpers/internal/unicase.h"

namespace lib::helpers::internal {

// One item of a range text: a single value (hi empty and isRange false) or two trimmed bounds.
struct RangeItem {
    std::string_view lo;
    std::string_view hi;
    bool isRange = false;
};

// The position and byte length of the first dash ("-", U+2013 or U+2014) in s, or npos.
inline std::pair<std::size_t, std::size_t> FindRangeDash(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '-') return {i, 1};
        if (s[i] == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\x93' || s[i + 2] == '\x94')) {
            return {i, 3};
        }
    }
    return {std::string_view::npos, 0};
}

// Calls fn(RangeItem) for every item of text: items are separated by ";" or ","; an item split at every
// "-", en dash or em dash gives a single value (one piece) or its first two pieces as bounds. Pieces are
// trimmed of white space.
template <class Fn>
void ForEachRangeItem(std::string_view text, Fn&& fn) {
    while (true) {
        std::size_t end = 0;
        while (end < text.size() && text[end] != ';' && text[end] != ',') ++end;
        const std::string_view item = text.substr(0, end);
        const auto [dash, dashLen] = FindRangeDash(item);
        if (dash == std::string_view::npos) {
            fn(RangeItem{TrimSpace(item), {}, false});
        } else {
            const std::string_view rest = item.substr(dash + dashLen);
            const std::size_t dash2 = FindRangeDash(rest).first;
            fn(RangeItem{TrimSpace(item.substr(0, dash)), TrimSpace(rest.substr(0, dash2)), true});
        }
        if (end >= text.size()) return;
        text.remove_prefix(end + 1);
    }
}

}  // namespace lib::helpers::internal
