#include "lib/helpers/ranges.h"

#include <algorithm>
#include <utility>

#include "lib/helpers/internal/numbers.h"
#include "lib/helpers/internal/rangeitems.h"

namespace lib::helpers {

namespace {

struct IntRangeSet {
    std::vector<std::int64_t> singles;  // sorted
    std::vector<std::pair<std::int64_t, std::int64_t>> bounds;

    bool Contains(std::int64_t v) const {
        if (std::binary_search(singles.begin(), singles.end(), v)) return true;
        for (const auto& [lo, hi] : bounds) {
            if (v >= lo && v <= hi) return true;
        }
        return false;
    }
};

IntRangeSet ReadIntRanges(std::string_view text) {
    IntRangeSet set;
    internal::ForEachRangeItem(text, [&](const internal::RangeItem& item) {
        const auto lo = internal::ParseInt64(item.lo);
        if (!lo) return;
        if (!item.isRange) {
            set.singles.push_back(*lo);
            return;
        }
        const auto hi = internal::ParseInt64(item.hi);
        if (hi) set.bounds.emplace_back(*lo, *hi);
    });
    std::sort(set.singles.begin(), set.singles.end());
    return set;
}

}  // namespace

std::vector<bool> InRangeNumbers(std::span<const std::int64_t> values, std::string_view rangeText) {
    std::vector<bool> out(values.size(), false);
    if (rangeText.empty()) return out;
    const IntRangeSet set = ReadIntRanges(rangeText);
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = set.Contains(values[i]);
    return out;
}

bool InRangeNumber(std::int64_t value, std::string_view rangeText) {
    bool found = false;
    internal::ForEachRangeItem(rangeText, [&](const internal::RangeItem& item) {
        if (found) return;
        const auto lo = internal::ParseInt64(item.lo);
        if (!lo) return;
        if (!item.isRange) {
            found = *lo == value;
            return;
        }
        const auto hi = internal::ParseInt64(item.hi);
        found = hi && value >= *lo && value <= *hi;
    });
    return found;
}

}  // namespace lib::helpers
