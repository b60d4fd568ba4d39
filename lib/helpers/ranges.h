// ranges: whether values lie in a range text typed by a user, as bib ranges, entry-fee conditions and
// IN/NIN conditions use them. Items are separated by ";" or ","; an item is a value or "low-high" (both
// inclusive; an en or em dash counts as "-"). An item that cannot be read matches nothing, so a negative
// number (empty lower bound) never matches.
//
//   lib::helpers::InRangeNumber(5, "1-3;5;7-9");                          // true
//   lib::helpers::InRangeNumbers(std::vector<std::int64_t>{1, 4}, "1-3");  // {true, false}
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace lib::helpers {

// One flag per value: whether it is one of the single values or within one of the ranges of
// rangeText. The text is read once; an empty text gives false for every value.
std::vector<bool> InRangeNumbers(std::span<const std::int64_t> values, std::string_view rangeText);

// Whether value matches an item of rangeText.
bool InRangeNumber(std::int64_t value, std::string_view rangeText);

}  // namespace lib::helpers
