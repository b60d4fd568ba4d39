// ranges: whether values lie in a range text typed by a user, as bib ranges, entry-fee conditions and
// IN/NIN conditions use them. Items are separated by ";" or ","; an item is a value or "low-high" (both
// inclusive; an en or em dash counts as "-"). An item that cannot be read matches nothing, so a negative
// number (empty lower bound) never matches. Numbers compare by value (integers, floats exactly, Decimals
// by the strict reader); every other kind of Variant compares its upper-cased text with the upper-cased
// items, without ranges.
//
//   lib::helpers::InRangeNumber(5, "1-3;5;7-9");                                  // true
//   lib::helpers::InRangeNumbers(std::vector<std::int64_t>{1, 4}, "1-3");          // {true, false}
//   lib::helpers::InRangeVariant(eventmodel::variant::RString("abc"), "ABC; x");   // true
//   lib::helpers::VariantRanges("18;20-25").Match(eventmodel::variant::RInt(21)); // true, text read once
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/variant/variant.h"
#include "lib/helpers/internal/rangeitems.h"

namespace lib::helpers {

// One flag per value: whether it is one of the single values or within one of the ranges of
// rangeText. The text is read once; an empty text gives false for every value.
std::vector<bool> InRangeNumbers(std::span<const std::int64_t> values, std::string_view rangeText);

// Whether value matches an item of rangeText.
bool InRangeNumber(std::int64_t value, std::string_view rangeText);

// Whether value matches an item of rangeText (the empty Variant never does).
bool InRangeVariant(const eventmodel::variant::Variant& value, std::string_view rangeText);

// A range text read once for many values, as a rule that tests participant after participant keeps
// it; Match may be called from several tasks at once.
class VariantRanges {
public:
    explicit VariantRanges(std::string_view rangeText);
    // Returns InRangeVariant(value, rangeText).
    bool Match(const eventmodel::variant::Variant& value) const;

private:
    internal::VariantRangeText text_;
};

// A list of values as the value lists offer them: Len() elements, Item(i) as a Variant.
template <class L>
concept VariantItems = requires(const L& l, std::int64_t i) {
    { l.Len() } -> std::convertible_to<std::int64_t>;
    { l.Item(i) } -> std::convertible_to<eventmodel::variant::Variant>;
};

// One flag per value: value i checked against rangeTexts[i] as InRangeVariant does; values without a
// range text stay false. A range text equal to the one before it is not read again.
template <VariantItems L>
std::vector<bool> InRangeVariantMulti(const L& values, std::span<const std::string> rangeTexts) {
    const std::int64_t len = std::max<std::int64_t>(values.Len(), 0);
    std::vector<bool> out(static_cast<std::size_t>(len), false);
    const std::size_t count = std::min(out.size(), rangeTexts.size());
    std::optional<internal::VariantRangeText> ranges;
    for (std::size_t i = 0; i < count; ++i) {
        if (!ranges || ranges->Text() != rangeTexts[i]) ranges.emplace(rangeTexts[i]);
        out[i] = ranges->Match(values.Item(static_cast<std::int64_t>(i)));
    }
    return out;
}

}  // namespace lib::helpers
