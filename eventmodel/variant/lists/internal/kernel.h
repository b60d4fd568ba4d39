// The machinery shared by the list types: element to Variant, one switch on a list's type, the argument
// checks, the zero-divisor scan and the per-element road (the scalar Variant rule for each element).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "eventmodel/variant/lists/lists.h"

namespace eventmodel::variant::lists::internal {

inline constexpr std::string_view kNewType = "new type not implemented";
inline constexpr std::string_view kNewTypeFloat = "New type not implemented";
inline constexpr std::string_view kMissingOperand = "value list: missing right operand";

// ---- elements as Variants (what Item gives) ----

inline Variant AsVariant(std::uint8_t b) noexcept { return RBool(b != 0); }
inline Variant AsVariant(const Date& d) noexcept { return RDateAsIs(d); }
inline Variant AsVariant(const DateTime& t) noexcept { return RDateTimeAsIs(t); }
inline Variant AsVariant(Decimal d) noexcept { return RDecimal(d); }
inline Variant AsVariant(double f) noexcept { return RFloat(f); }
inline Variant AsVariant(std::int64_t i) noexcept { return RInt(i); }
inline Variant AsVariant(const std::string& s) { return RString(s); }
inline const Variant& AsVariant(const Variant& v) noexcept { return v; }

// ---- one dispatch on the list type ----

using lists::Visit;

// Returns the shared pointer that owns l, as its own type.
template <class L>
std::shared_ptr<L> SelfOf(L& l) {
    return std::static_pointer_cast<L>(l.shared_from_this());
}

// ---- argument checks ----

[[noreturn]] void ThrowMissing(std::string_view message);
[[noreturn]] void ThrowShort(std::int64_t rightLen, std::int64_t leftLen);

// Throws unless right is present and holds at least n elements.
inline void CheckRight(const RList* right, std::int64_t n, std::string_view missingMessage) {
    if (right == nullptr) ThrowMissing(missingMessage);
    if (right->Len() < n) ThrowShort(right->Len(), n);
}

// Returns whether one of the first n divisors is zero (-0.0 included).
template <class T>
bool HasZero(const std::vector<T>& v, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        if constexpr (std::is_same_v<T, Decimal>) {
            if (v[i].Raw() == 0) return true;
        } else if (v[i] == 0) {
            return true;
        }
    }
    return false;
}

// ---- the per-element road ----

// Returns l op r by the scalar rule.
inline Variant Scalar(ArithOp op, const Variant& l, const Variant& r) {
    switch (op) {
        case ArithOp::kPlus:
            return l.plus(r);
        case ArithOp::kMinus:
            return l.minus(r);
        case ArithOp::kMult:
            return l.mult(r);
        case ArithOp::kDiv:
            return l.div(r);
        case ArithOp::kDivInt:
            return l.divInt(r);
        case ArithOp::kMod:
            return l.mod(r);
        case ArithOp::kExp:
            break;
    }
    return l.exp(r);
}

// Returns a new VariantList whose element i is left element i op right's element i. The right operand is
// consulted only for a non-empty left element (a VariantList's empty elements stay empty), so a missing or
// short right operand is an error only then. The zero-divisor fallback is this road too: callers decide
// before writing anything, so the left values are still the original ones.
template <class L>
VariantListPtr PerElement(ArithOp op, const L& left, RList* right) {
    const auto& lv = left.Values();
    const std::size_t n = lv.size();
    auto out = NewVariantList(static_cast<std::int64_t>(n));
    auto& ov = out->Values();
    std::size_t first = 0;
    if constexpr (std::is_same_v<L, VariantList>) {
        while (first < n && IsEmpty(lv[first])) ++first;
    }
    if (first == n) return out;
    if (right == nullptr) ThrowMissing(kMissingOperand);
    Visit(*right, [&](auto& r) {
        const auto& rv = r.Values();
        for (std::size_t i = first; i < n; ++i) {
            if constexpr (std::is_same_v<L, VariantList>) {
                if (IsEmpty(lv[i])) continue;
            }
            if (i >= rv.size()) ThrowShort(static_cast<std::int64_t>(rv.size()), static_cast<std::int64_t>(n));
            ov[i] = Scalar(op, AsVariant(lv[i]), AsVariant(rv[i]));
        }
    });
    return out;
}

// Returns the VariantList right with element i replaced by left element i op right element i and cut to
// the left's length.
template <class L>
RListPtr PerElementIntoRight(ArithOp op, const L& left, VariantList& right) {
    const auto& lv = left.Values();
    auto& rv = right.Values();
    for (std::size_t i = 0; i < lv.size(); ++i) rv[i] = Scalar(op, AsVariant(lv[i]), rv[i]);
    rv.resize(lv.size());
    return SelfOf(right);
}

// Returns a new VariantList of n empty elements (what adding two dates gives).
inline RListPtr Empties(std::size_t n) { return NewVariantList(static_cast<std::int64_t>(n)); }

}  // namespace eventmodel::variant::lists::internal
