// Text, Boolean and variant lists: texts and variants combine element by element by the scalar rules,
// Booleans compute as an integer list of 1 and 0.
#include "eventmodel/variant/lists/internal/kernel.h"
#include "eventmodel/variant/lists/lists.h"

namespace eventmodel::variant::lists {

using internal::AsVariant;
using internal::PerElement;
using internal::SelfOf;

namespace internal {

// Returns a new VariantList of f(element i as a Variant).
template <class T, class F>
RListPtr MapToVariants(const std::vector<T>& v, F f) {
    std::vector<Variant> out;
    out.reserve(v.size());
    for (const T& x : v) out.push_back(f(AsVariant(x)));
    return VariantList::FromValues(std::move(out));
}

}  // namespace internal

// ---- StringList ----

RListPtr StringList::Abs() {
    return internal::MapToVariants(v_, [](const Variant& s) { return s.abs(); });
}

RListPtr StringList::Val() {
    return internal::MapToVariants(v_, [](const Variant& s) { return s.val(); });
}

RListPtr StringList::Apply(ArithOp op, RListPtr right) { return PerElement(op, *this, right.get()); }

std::pair<std::string, bool> StringList::IsAllTheSame() const {
    if (v_.empty()) return {std::string(), false};
    for (const auto& s : v_)
        if (s != v_[0]) return {std::string(), false};
    return {v_[0], true};
}

// ---- BoolList ----

RListPtr BoolList::Abs() { return SelfOf(*this); }

RListPtr BoolList::Val() {
    return NewIntList(Len());  // a Boolean's numeric value is 0, for true as well
}

RListPtr BoolList::Apply(ArithOp op, RListPtr right) { return ToInt()->Apply(op, std::move(right)); }

// ---- VariantList ----

RListPtr VariantList::Abs() {
    return internal::MapToVariants(v_, [](const Variant& x) { return x.abs(); });  // empty stays empty
}

RListPtr VariantList::Val() {
    return internal::MapToVariants(v_, [](const Variant& x) { return IsEmpty(x) ? RInt(0) : x.val(); });
}

RListPtr VariantList::Apply(ArithOp op, RListPtr right) { return PerElement(op, *this, right.get()); }

}  // namespace eventmodel::variant::lists
