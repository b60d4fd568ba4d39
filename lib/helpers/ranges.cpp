#include "lib/helpers/ranges.h"

#include <charconv>
#include <cmath>

#include "lib/helpers/internal/numbers.h"
#include "lib/helpers/internal/rangeitems.h"

namespace lib::helpers {

namespace internal {

std::optional<std::int64_t> RangeInt(std::string_view piece) {
    const auto v = ParseInt64(piece);
    return v ? std::optional<std::int64_t>(*v) : std::nullopt;
}

std::optional<double> RangeFloat(std::string_view piece) {
    if (piece.size() > 1 && piece.front() == '+' && piece[1] != '-') piece.remove_prefix(1);
    double v = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (ec != std::errc() || end != piece.data() + piece.size() || piece.empty() || std::isnan(v)) return std::nullopt;
    return v;
}

std::optional<eventmodel::decimal::Decimal> RangeDecimal(std::string_view piece) {
    const auto v = eventmodel::decimal::FromString(piece);
    return v ? std::optional<eventmodel::decimal::Decimal>(*v) : std::nullopt;
}

VariantRangeText::VariantRangeText(std::string_view text) : text_(text) {
    ForEachRangeItem(text, [&](std::string_view item) { items_.push_back(UnicodeUpper(TrimSpace(item))); });
}

bool VariantRangeText::Match(const eventmodel::variant::Variant& v) {
    namespace variant = eventmodel::variant;
    switch (v.getType()) {
        case variant::kTypeInt:
            if (!ints_) ints_ = NumberRanges<std::int64_t>::Read(items_, RangeInt);
            break;
        case variant::kTypeFloat:
            if (!floats_) floats_ = NumberRanges<double>::Read(items_, RangeFloat);
            break;
        case variant::kTypeDecimal:
            if (!decimals_) decimals_ = NumberRanges<eventmodel::decimal::Decimal>::Read(items_, RangeDecimal);
            break;
        default:
            break;
    }
    return MatchRead(v);
}

void VariantRangeText::ReadNumbers() {
    if (!ints_) ints_ = NumberRanges<std::int64_t>::Read(items_, RangeInt);
    if (!floats_) floats_ = NumberRanges<double>::Read(items_, RangeFloat);
    if (!decimals_) decimals_ = NumberRanges<eventmodel::decimal::Decimal>::Read(items_, RangeDecimal);
}

bool VariantRangeText::MatchRead(const eventmodel::variant::Variant& v) const {
    namespace variant = eventmodel::variant;
    switch (v.getType()) {
        case variant::kTypeEmpty:
            return false;
        case variant::kTypeInt:
            return ints_->Contains(v.toInt());
        case variant::kTypeFloat:
            return floats_->Contains(v.toFloat64());
        case variant::kTypeDecimal:
            return decimals_->Contains(v.toDecimal());
        case variant::kTypeString: {
            const std::string_view text = v.asText();
            return std::any_of(items_.begin(), items_.end(),
                               [&](const std::string& item) { return UpperEquals(text, item); });
        }
        default: {
            const std::string upper = UnicodeUpper(v.toString());
            return std::find(items_.begin(), items_.end(), upper) != items_.end();
        }
    }
}

}  // namespace internal

std::vector<bool> InRangeNumbers(std::span<const std::int64_t> values, std::string_view rangeText) {
    std::vector<bool> out(values.size(), false);
    if (rangeText.empty()) return out;
    std::vector<std::string_view> items;
    internal::ForEachRangeItem(rangeText, [&](std::string_view item) { items.push_back(item); });
    const auto set = internal::NumberRanges<std::int64_t>::Read(items, internal::RangeInt);
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = set.Contains(values[i]);
    return out;
}

bool InRangeNumber(std::int64_t value, std::string_view rangeText) {
    bool found = false;
    internal::ForEachRangeItem(rangeText, [&](std::string_view item) {
        if (found) return;
        const internal::RangeBounds b = internal::SplitRangeItem(item);
        const auto lo = internal::RangeInt(b.lo);
        if (!lo) return;
        if (!b.isRange) {
            found = *lo == value;
            return;
        }
        const auto hi = internal::RangeInt(b.hi);
        found = hi && *lo <= value && value <= *hi;
    });
    return found;
}

bool InRangeVariant(const eventmodel::variant::Variant& value, std::string_view rangeText) {
    return internal::VariantRangeText(rangeText).Match(value);
}

VariantRanges::VariantRanges(std::string_view rangeText) : text_(rangeText) { text_.ReadNumbers(); }

bool VariantRanges::Match(const eventmodel::variant::Variant& value) const { return text_.MatchRead(value); }

}  // namespace lib::helpers
