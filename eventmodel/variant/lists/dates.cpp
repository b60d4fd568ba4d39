// Date and date-time lists: dates move by whole days, date-times by days, fractions of days or seconds, in
// place; differences come out in days; every other operation computes on the day counts as floats.
#include "eventmodel/decimal/intmath.h"
#include "eventmodel/variant/lists/internal/kernel.h"
#include "eventmodel/variant/lists/lists.h"

namespace eventmodel::variant::lists {

using internal::PerElement;
using internal::SelfOf;

namespace internal {

// Moves each date or date-time by b[i] calendar days, or back by them.
template <class T>
void MoveByDays(std::vector<T>& v, const std::vector<std::int64_t>& b, bool plus) {
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = v[i].AddDate(0, 0, plus ? b[i] : decimal::WrapNeg(b[i]));
}

}  // namespace internal

// ---- DateList ----

RListPtr DateList::Abs() { return SelfOf(*this); }

RListPtr DateList::Val() {
    return ToFloat64();  // the day counts since 1899-12-30, whatever the defined flags
}

RListPtr DateList::Apply(ArithOp op, RListPtr right) {
    if (op != ArithOp::kPlus && op != ArithOp::kMinus) return Val()->Apply(op, std::move(right));
    const bool plus = op == ArithOp::kPlus;
    internal::CheckRight(right.get(), Len(), internal::kNewType);
    switch (right->Kind()) {
        case ListKind::kInt: {
            internal::MoveByDays(v_, static_cast<IntList&>(*right).Values(), plus);
            return SelfOf(*this);
        }
        case ListKind::kBool:
            return Apply(op, right->ToInt());
        case ListKind::kDecimal:
        case ListKind::kFloat64:
            return ToDateTime()->Apply(op, std::move(right));
        case ListKind::kDateTime:
            if (plus) return internal::Empties(v_.size());
            return ToDateTime()->Apply(op, std::move(right));
        case ListKind::kDate: {
            if (plus) return internal::Empties(v_.size());
            const auto& b = static_cast<DateList&>(*right).Values();
            auto out = NewIntList(Len());
            auto& o = out->Values();
            for (std::size_t i = 0; i < v_.size(); ++i)
                o[i] = static_cast<std::int64_t>(v_[i].DaysSinceEpoch()) - b[i].DaysSinceEpoch();
            return out;
        }
        case ListKind::kString:
            break;
        case ListKind::kVariant:
            return internal::PerElementIntoRight(op, *this, static_cast<VariantList&>(*right));
    }
    return PerElement(op, *this, right.get());
}

// ---- DateTimeList ----

RListPtr DateTimeList::Abs() { return SelfOf(*this); }

RListPtr DateTimeList::Val() { return ToFloat64(); }

RListPtr DateTimeList::Apply(ArithOp op, RListPtr right) {
    if (op != ArithOp::kPlus && op != ArithOp::kMinus) return Val()->Apply(op, std::move(right));
    const bool plus = op == ArithOp::kPlus;
    internal::CheckRight(right.get(), Len(), internal::kNewType);
    const std::size_t n = v_.size();
    switch (right->Kind()) {
        case ListKind::kDecimal: {
            const Decimal* b = static_cast<DecimalList&>(*right).Values().data();
            for (std::size_t i = 0; i < n; ++i) v_[i] = AddSeconds(v_[i], plus ? b[i] : -b[i]);
            return SelfOf(*this);
        }
        case ListKind::kInt: {
            internal::MoveByDays(v_, static_cast<IntList&>(*right).Values(), plus);
            return SelfOf(*this);
        }
        case ListKind::kBool:
            return Apply(op, right->ToInt());
        case ListKind::kFloat64: {
            const double* y = static_cast<Float64List&>(*right).Values().data();
            for (std::size_t i = 0; i < n; ++i) v_[i] = AddFloatDays(v_[i], plus ? y[i] : -y[i]);
            return SelfOf(*this);
        }
        case ListKind::kDateTime:
        case ListKind::kDate: {
            if (plus) return internal::Empties(n);
            // A date counts from its start in UTC without zone.
            const auto others = right->ToDateTime();
            const auto& u = others->Values();
            auto out = NewFloat64List(Len());
            auto& o = out->Values();
            for (std::size_t i = 0; i < n; ++i) o[i] = DaysBetween(v_[i], u[i]);
            return out;
        }
        case ListKind::kString:
            break;
        case ListKind::kVariant:
            return internal::PerElementIntoRight(op, *this, static_cast<VariantList&>(*right));
    }
    return PerElement(op, *this, right.get());
}

}  // namespace eventmodel::variant::lists
