// Splitting of range texts ("1-3;5,7–9") into items and bounds, shared by the range checks of each value
// kind, and the reader of one range text for Variant values.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eventmodel/variant/variant.h"
#include "lib/helpers/internal/unicase.h"

namespace lib::helpers::internal {

// Calls fn(item) for every item of text, untrimmed: items are separated by ";" or ",".
template <class Fn>
void ForEachRangeItem(std::string_view text, Fn&& fn) {
    while (true) {
        std::size_t end = 0;
        while (end < text.size() && text[end] != ';' && text[end] != ',') ++end;
        fn(text.substr(0, end));
        if (end >= text.size()) return;
        text.remove_prefix(end + 1);
    }
}

// The pieces of one item: a single value (isRange false) or the first two pieces split at "-", en dash
// or em dash as bounds; both trimmed of white space.
struct RangeBounds {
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

inline RangeBounds SplitRangeItem(std::string_view item) {
    const auto [dash, dashLen] = FindRangeDash(item);
    if (dash == std::string_view::npos) return {TrimSpace(item), {}, false};
    const std::string_view rest = item.substr(dash + dashLen);
    return {TrimSpace(item.substr(0, dash)), TrimSpace(rest.substr(0, FindRangeDash(rest).first)), true};
}

// The single values and bounds pairs of a range text for one number kind, read by parse (a function
// from a piece to std::optional<T>); pieces that do not read drop their item.
template <class T>
struct NumberRanges {
    std::vector<T> singles;  // sorted
    std::vector<std::pair<T, T>> bounds;

    template <class Items, class Parse>
    static NumberRanges Read(const Items& items, Parse&& parse) {
        NumberRanges r;
        for (std::string_view item : items) {
            const RangeBounds b = SplitRangeItem(item);
            const std::optional<T> lo = parse(b.lo);
            if (!lo) continue;
            if (!b.isRange) {
                r.singles.push_back(*lo);
                continue;
            }
            if (const std::optional<T> hi = parse(b.hi)) r.bounds.emplace_back(*lo, *hi);
        }
        std::sort(r.singles.begin(), r.singles.end());
        return r;
    }

    bool Contains(const T& v) const {
        if (std::binary_search(singles.begin(), singles.end(), v)) return true;
        for (const auto& [lo, hi] : bounds) {
            if (lo <= v && v <= hi) return true;
        }
        return false;
    }
};

// Readers of pieces for each number kind: nullopt when the piece is not such a number (a float that is
// NaN never matches, so it is dropped too).
std::optional<std::int64_t> RangeInt(std::string_view piece);
std::optional<double> RangeFloat(std::string_view piece);
std::optional<eventmodel::decimal::Decimal> RangeDecimal(std::string_view piece);

// One range text read for Variant values: its items trimmed and upper-cased, and the number readings
// made on first use.
class VariantRangeText {
public:
    explicit VariantRangeText(std::string_view text);

    // Returns the range text this was read from.
    const std::string& Text() const { return text_; }
    // Returns whether v matches: numbers by their value against values and ranges, every other kind but
    // the empty one by its upper-cased text against the items.
    bool Match(const eventmodel::variant::Variant& v);
    // Reads the items as numbers of every kind now, after which MatchRead may be used.
    void ReadNumbers();
    // Returns Match without reading anything; every number reading must have been made.
    bool MatchRead(const eventmodel::variant::Variant& v) const;

private:
    std::string text_;
    std::vector<std::string> items_;
    std::optional<NumberRanges<std::int64_t>> ints_;
    std::optional<NumberRanges<double>> floats_;
    std::optional<NumberRanges<eventmodel::decimal::Decimal>> decimals_;
};

}  // namespace lib::helpers::internal
