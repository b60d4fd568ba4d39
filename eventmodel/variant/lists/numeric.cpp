// Integer, float and decimal lists: the same-type fast paths (in place, no allocation, zero divisors
// scanned before anything is written) and the roads by which other operand types reach them.
#include <cmath>

#include "eventmodel/decimal/intmath.h"
#include "eventmodel/variant/lists/internal/kernel.h"
#include "eventmodel/variant/lists/lists.h"

namespace eventmodel::variant::lists {

using decimal::DivTrunc;
using decimal::RemTrunc;
using decimal::WrapAdd;
using decimal::WrapMul;
using decimal::WrapNeg;
using decimal::WrapSub;
using internal::PerElement;
using internal::SelfOf;

namespace internal {

// Writes f(l[i], r[i]) into l[i] for the first l.size() elements.
template <class T, class U, class F>
void InPlace(std::vector<T>& l, const std::vector<U>& r, F f) {
    const std::size_t n = l.size();
    T* a = l.data();
    const U* b = r.data();
    for (std::size_t i = 0; i < n; ++i) a[i] = f(a[i], b[i]);
}

// Returns a new Float64List of f(l[i], r[i]).
template <class T, class U, class F>
RListPtr NewFloats(const std::vector<T>& l, const std::vector<U>& r, F f) {
    auto out = NewFloat64List(static_cast<std::int64_t>(l.size()));
    double* o = out->Values().data();
    for (std::size_t i = 0; i < l.size(); ++i) o[i] = f(l[i], r[i]);
    return out;
}

}  // namespace internal

using internal::InPlace;
using internal::NewFloats;

// ---- IntList ----

RListPtr IntList::Abs() {
    for (auto& a : v_)
        if (a < 0) a = WrapNeg(a);
    return SelfOf(*this);
}

RListPtr IntList::Val() { return SelfOf(*this); }

std::int64_t IntList::Min() const noexcept {
    if (v_.empty()) return 0;
    std::int64_t m = v_[0];
    for (auto a : v_) m = a < m ? a : m;
    return m;
}

std::int64_t IntList::Max() const noexcept {
    if (v_.empty()) return 0;
    std::int64_t m = v_[0];
    for (auto a : v_) m = a > m ? a : m;
    return m;
}

std::pair<std::int64_t, bool> IntList::IsAllTheSame() const noexcept {
    if (v_.empty()) return {0, false};
    for (auto a : v_)
        if (a != v_[0]) return {0, false};
    return {v_[0], true};
}

RListPtr IntList::Apply(ArithOp op, RListPtr right) {
    if (op == ArithOp::kExp) return PerElement(op, *this, right.get());
    internal::CheckRight(right.get(), Len(), internal::kNewType);
    switch (right->Kind()) {
        case ListKind::kInt: {
            const auto& b = static_cast<IntList&>(*right).Values();
            switch (op) {
                case ArithOp::kPlus:
                    InPlace(v_, b, [](std::int64_t x, std::int64_t y) { return WrapAdd(x, y); });
                    return SelfOf(*this);
                case ArithOp::kMinus:
                    InPlace(v_, b, [](std::int64_t x, std::int64_t y) { return WrapSub(x, y); });
                    return SelfOf(*this);
                case ArithOp::kMult:
                    InPlace(v_, b, [](std::int64_t x, std::int64_t y) { return WrapMul(x, y); });
                    return SelfOf(*this);
                case ArithOp::kDiv:
                    if (internal::HasZero(b, v_.size())) return PerElement(op, *this, right.get());
                    return NewFloats(v_, b, [](std::int64_t x, std::int64_t y) {
                        return static_cast<double>(x) / static_cast<double>(y);
                    });
                case ArithOp::kDivInt:
                    if (internal::HasZero(b, v_.size())) return PerElement(op, *this, right.get());
                    InPlace(v_, b, [](std::int64_t x, std::int64_t y) { return DivTrunc(x, y); });
                    return SelfOf(*this);
                case ArithOp::kMod:
                    if (internal::HasZero(b, v_.size())) return PerElement(op, *this, right.get());
                    InPlace(v_, b, [](std::int64_t x, std::int64_t y) { return RemTrunc(x, y); });
                    return SelfOf(*this);
                case ArithOp::kExp:
                    break;
            }
            break;
        }
        case ListKind::kBool:
            return Apply(op, right->ToInt());
        case ListKind::kDecimal:
            if (op == ArithOp::kMod) return Apply(op, right->ToInt());
            return ToDecimal()->Apply(op, std::move(right));
        case ListKind::kFloat64:
        case ListKind::kDateTime:
        case ListKind::kDate:
        case ListKind::kString:
            if (op == ArithOp::kMod) return Apply(op, right->ToInt());
            if (op == ArithOp::kDivInt) return ToFloat64()->Apply(op, right->ToFloat64());
            return ToFloat64()->Apply(op, std::move(right));
        case ListKind::kVariant:
            break;
    }
    return PerElement(op, *this, right.get());
}

// ---- Float64List ----

RListPtr Float64List::Abs() {
    for (auto& x : v_)
        if (x < 0) x = -x;  // -0.0 and NaN stay as they are
    return SelfOf(*this);
}

RListPtr Float64List::Val() { return SelfOf(*this); }

RListPtr Float64List::Apply(ArithOp op, RListPtr right) {
    if (op == ArithOp::kExp) return PerElement(op, *this, right.get());
    internal::CheckRight(right.get(), Len(), internal::kNewTypeFloat);
    switch (right->Kind()) {
        case ListKind::kFloat64: {
            const auto& y = static_cast<Float64List&>(*right).Values();
            switch (op) {
                case ArithOp::kPlus:
                    InPlace(v_, y, [](double a, double b) { return a + b; });
                    return SelfOf(*this);
                case ArithOp::kMinus:
                    InPlace(v_, y, [](double a, double b) { return a - b; });
                    return SelfOf(*this);
                case ArithOp::kMult:
                    InPlace(v_, y, [](double a, double b) { return a * b; });
                    return SelfOf(*this);
                case ArithOp::kDiv:
                    if (internal::HasZero(y, v_.size())) return PerElement(op, *this, right.get());
                    return NewFloats(v_, y, [](double a, double b) { return a / b; });
                case ArithOp::kDivInt:
                    if (internal::HasZero(y, v_.size())) return PerElement(op, *this, right.get());
                    InPlace(v_, y, [](double a, double b) { return std::trunc(a / b); });
                    return SelfOf(*this);
                case ArithOp::kMod:
                    return Apply(op, right->ToInt());  // the divisors are truncated first
                case ArithOp::kExp:
                    break;
            }
            break;
        }
        case ListKind::kInt:
            if (op != ArithOp::kMod) return Apply(op, right->ToFloat64());
            if (internal::HasZero(static_cast<IntList&>(*right).Values(), v_.size()))
                return PerElement(op, *this, right.get());
            InPlace(v_, static_cast<IntList&>(*right).Values(),
                    [](double x, std::int64_t m) { return FloatMod(x, m); });
            return SelfOf(*this);
        case ListKind::kBool:
        case ListKind::kDecimal:
        case ListKind::kDateTime:
        case ListKind::kDate:
            if (op == ArithOp::kMod) return Apply(op, right->ToInt());
            return Apply(op, right->ToFloat64());
        case ListKind::kString:
        case ListKind::kVariant:
            break;
    }
    return PerElement(op, *this, right.get());
}

// ---- DecimalList ----

RListPtr DecimalList::Abs() {
    for (auto& a : v_)
        if (a.Raw() < 0) a = -a;  // the smallest value stays itself
    return SelfOf(*this);
}

RListPtr DecimalList::Val() { return SelfOf(*this); }

RListPtr DecimalList::Apply(ArithOp op, RListPtr right) {
    if (op == ArithOp::kExp) return ToFloat64()->Apply(op, std::move(right));
    internal::CheckRight(right.get(), Len(), internal::kNewType);
    switch (right->Kind()) {
        case ListKind::kDecimal: {
            const auto& b = static_cast<DecimalList&>(*right).Values();
            switch (op) {
                case ArithOp::kPlus:
                    InPlace(v_, b, [](Decimal x, Decimal y) { return x + y; });
                    return SelfOf(*this);
                case ArithOp::kMinus:
                    InPlace(v_, b, [](Decimal x, Decimal y) { return x - y; });
                    return SelfOf(*this);
                // Exact when either factor is whole, else truncated; the intermediate product never overflows.
                case ArithOp::kMult:
                    InPlace(v_, b, [](Decimal x, Decimal y) { return x.Mult(y); });
                    return SelfOf(*this);
                case ArithOp::kDiv:
                    break;  // per element: exact quotients stay decimals
                case ArithOp::kDivInt:
                    if (internal::HasZero(b, v_.size())) return PerElement(op, *this, right.get());
                    InPlace(v_, b, [](Decimal x, Decimal y) { return decimal::FromInt(DivTrunc(x.Raw(), y.Raw())); });
                    return SelfOf(*this);
                case ArithOp::kMod:
                    if (internal::HasZero(b, v_.size())) return PerElement(op, *this, right.get());
                    InPlace(v_, b, [](Decimal x, Decimal y) { return Decimal::FromRaw(RemTrunc(x.Raw(), y.Raw())); });
                    return SelfOf(*this);
                case ArithOp::kExp:
                    break;
            }
            break;
        }
        case ListKind::kFloat64: {
            const auto& y = static_cast<Float64List&>(*right).Values();
            switch (op) {
                case ArithOp::kDiv:
                    if (internal::HasZero(y, v_.size())) return PerElement(op, *this, right.get());
                    return NewFloats(v_, y, [](Decimal a, double b) { return a.ToFloat64() / b; });
                case ArithOp::kDivInt:
                case ArithOp::kMod:
                    return Apply(op, right->ToDecimal());
                default:
                    return ToFloat64()->Apply(op, std::move(right));
            }
        }
        case ListKind::kBool:
        case ListKind::kInt:
        case ListKind::kDateTime:
        case ListKind::kDate:
            if (op == ArithOp::kDiv) return Apply(op, right->ToFloat64());
            return Apply(op, right->ToDecimal());
        case ListKind::kString:
        case ListKind::kVariant:
            break;
    }
    return PerElement(op, *this, right.get());
}

// ---- one value in every row ----

namespace {

// Writes f(l[i]) into l[i].
template <class T, class F>
void EachInPlace(std::vector<T>& l, F f) {
    T* a = l.data();
    const std::size_t n = l.size();
    for (std::size_t i = 0; i < n; ++i) a[i] = f(a[i]);
}

// The typed list and element of v's kind, when v is an integer, float or decimal.
template <class F>
RListPtr WithNumber(const Variant& v, RList& l, F f) {
    switch (v.getType()) {
        case kTypeInt:
            return l.Kind() == ListKind::kInt ? f(static_cast<IntList&>(l), v.asInt()) : nullptr;
        case kTypeFloat:
            return l.Kind() == ListKind::kFloat64 ? f(static_cast<Float64List&>(l), v.asFloat()) : nullptr;
        case kTypeDecimal:
            return l.Kind() == ListKind::kDecimal ? f(static_cast<DecimalList&>(l), v.asDecimal()) : nullptr;
        default:
            return nullptr;
    }
}

template <class T>
T Sum(T a, T b) {
    if constexpr (std::is_same_v<T, std::int64_t>)
        return WrapAdd(a, b);
    else
        return a + b;
}
template <class T>
T Difference(T a, T b) {
    if constexpr (std::is_same_v<T, std::int64_t>)
        return WrapSub(a, b);
    else
        return a - b;
}
template <class T>
T Product(T a, T b) {
    if constexpr (std::is_same_v<T, std::int64_t>)
        return WrapMul(a, b);
    else if constexpr (std::is_same_v<T, Decimal>)
        return a.Mult(b);
    else
        return a * b;
}

// Returns a op b for every row, a or b the list's element (valueRight says which side v is on).
template <class L, class T>
RListPtr WithValue(L& l, ArithOp op, T v, bool valueRight) {
    auto& e = l.Values();
    switch (op) {
        case ArithOp::kPlus:
            EachInPlace(e, [v, valueRight](T x) { return valueRight ? Sum(x, v) : Sum(v, x); });
            return SelfOf(l);
        case ArithOp::kMinus:
            EachInPlace(e, [v, valueRight](T x) { return valueRight ? Difference(x, v) : Difference(v, x); });
            return SelfOf(l);
        case ArithOp::kMult:
            EachInPlace(e, [v, valueRight](T x) { return valueRight ? Product(x, v) : Product(v, x); });
            return SelfOf(l);
        case ArithOp::kDiv:
            if constexpr (!std::is_same_v<T, Decimal>) {
                if (!valueRight || v == 0) return nullptr;
                auto out = NewFloat64List(l.Len());
                double* o = out->Values().data();
                for (std::size_t i = 0; i < e.size(); ++i) o[i] = static_cast<double>(e[i]) / static_cast<double>(v);
                return out;
            }
            return nullptr;
        default:
            return nullptr;
    }
}

}  // namespace

RListPtr ApplyValue(RList& left, ArithOp op, const Variant& v) {
    return WithNumber(v, left, [&](auto& l, auto x) { return WithValue(l, op, x, true); });
}

RListPtr ApplyToValue(const Variant& v, ArithOp op, RList& right) {
    return WithNumber(v, right, [&](auto& r, auto x) { return WithValue(r, op, x, false); });
}

}  // namespace eventmodel::variant::lists
