// Storage access and the conversions of every list: each element through the scalar Variant conversion,
// so that a list converts exactly as its values do one by one.
#include <fmt/format.h>

#include "eventmodel/variant/lists/internal/kernel.h"
#include "eventmodel/variant/lists/lists.h"

namespace eventmodel::variant::lists {

namespace internal {

void ThrowMissing(std::string_view message) { throw std::invalid_argument(std::string(message)); }

void ThrowShort(std::int64_t rightLen, std::int64_t leftLen) {
    throw std::out_of_range(
        fmt::format("value list: right operand has {} elements, the left operand {}", rightLen, leftLen));
}

[[noreturn]] void ThrowIndex(std::int64_t i, std::int64_t len) {
    throw std::out_of_range(fmt::format("value list: index {} outside a list of {} elements", i, len));
}

// Returns a new Target whose element i is f(element i as a Variant).
template <class Target, class T, class F>
std::shared_ptr<Target> ConvertEach(const std::vector<T>& v, F f) {
    std::vector<typename Target::Element> out;
    out.reserve(v.size());
    for (const T& x : v) out.push_back(f(AsVariant(x)));
    return Target::FromValues(std::move(out));
}

}  // namespace internal

using internal::ConvertEach;

template <class Self, class T, ListKind K>
T& TypedList<Self, T, K>::At(std::int64_t i) {
    if (i < 0 || i >= Len()) internal::ThrowIndex(i, Len());
    return v_[static_cast<std::size_t>(i)];
}

template <class Self, class T, ListKind K>
const T& TypedList<Self, T, K>::At(std::int64_t i) const {
    if (i < 0 || i >= Len()) internal::ThrowIndex(i, Len());
    return v_[static_cast<std::size_t>(i)];
}

template <class Self, class T, ListKind K>
Variant TypedList<Self, T, K>::Item(std::int64_t i) const {
    return internal::AsVariant(At(i));
}

template <class Self, class T, ListKind K>
BoolListPtr TypedList<Self, T, K>::ToBool() {
    if constexpr (K == ListKind::kBool)
        return internal::SelfOf(static_cast<Self&>(*this));
    else
        return ConvertEach<BoolList>(v_, [](const Variant& x) -> std::uint8_t { return x.toBool() ? 1 : 0; });
}

template <class Self, class T, ListKind K>
DateListPtr TypedList<Self, T, K>::ToDate() {
    if constexpr (K == ListKind::kDate)
        return internal::SelfOf(static_cast<Self&>(*this));
    else
        return ConvertEach<DateList>(v_, [](const Variant& x) { return x.toDate(); });
}

template <class Self, class T, ListKind K>
DateTimeListPtr TypedList<Self, T, K>::ToDateTime() {
    if constexpr (K == ListKind::kDateTime)
        return internal::SelfOf(static_cast<Self&>(*this));
    else
        return ConvertEach<DateTimeList>(v_, [](const Variant& x) { return x.toDateTime(); });
}

template <class Self, class T, ListKind K>
DecimalListPtr TypedList<Self, T, K>::ToDecimal() {
    if constexpr (K == ListKind::kDecimal)
        return internal::SelfOf(static_cast<Self&>(*this));
    else
        return ConvertEach<DecimalList>(v_, [](const Variant& x) { return x.toDecimal(); });
}

template <class Self, class T, ListKind K>
Float64ListPtr TypedList<Self, T, K>::ToFloat64() {
    if constexpr (K == ListKind::kFloat64)
        return internal::SelfOf(static_cast<Self&>(*this));
    else
        return ConvertEach<Float64List>(v_, [](const Variant& x) { return x.toFloat64(); });
}

template <class Self, class T, ListKind K>
IntListPtr TypedList<Self, T, K>::ToInt() {
    if constexpr (K == ListKind::kInt)
        return internal::SelfOf(static_cast<Self&>(*this));
    else
        return ConvertEach<IntList>(v_, [](const Variant& x) { return x.toInt(); });
}

template <class Self, class T, ListKind K>
StringListPtr TypedList<Self, T, K>::ToString() {
    if constexpr (K == ListKind::kString)
        return internal::SelfOf(static_cast<Self&>(*this));
    else
        return ConvertEach<StringList>(v_, [](const Variant& x) { return x.toString(); });
}

template <class Self, class T, ListKind K>
StringListPtr TypedList<Self, T, K>::ToStringWithDateFormat(std::string_view layout) {
    if constexpr (K == ListKind::kString)
        return internal::SelfOf(static_cast<Self&>(*this));
    else
        return ConvertEach<StringList>(v_, [layout](const Variant& x) { return x.toStringWithDateFormat(layout); });
}

template <class Self, class T, ListKind K>
VariantListPtr TypedList<Self, T, K>::ToVariant() {
    if constexpr (K == ListKind::kVariant)
        return internal::SelfOf(static_cast<Self&>(*this));
    else
        return ConvertEach<VariantList>(v_, [](const Variant& x) { return x; });
}

template class TypedList<BoolList, std::uint8_t, ListKind::kBool>;
template class TypedList<DateList, Date, ListKind::kDate>;
template class TypedList<DateTimeList, DateTime, ListKind::kDateTime>;
template class TypedList<DecimalList, Decimal, ListKind::kDecimal>;
template class TypedList<Float64List, double, ListKind::kFloat64>;
template class TypedList<IntList, std::int64_t, ListKind::kInt>;
template class TypedList<StringList, std::string, ListKind::kString>;
template class TypedList<VariantList, Variant, ListKind::kVariant>;

}  // namespace eventmodel::variant::lists
