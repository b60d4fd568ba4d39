#include <cmath>
#include <limits>

#include "eventmodel/decimal/intmath.h"
#include "eventmodel/variant/variant.h"

namespace eventmodel::variant {

using decimal::DivTrunc;
using decimal::Int128;
using decimal::RemTrunc;
using decimal::SaturatingFromDouble;

namespace {

enum class Op { kPlus, kMinus, kMult, kDiv, kDivInt, kMod, kExp };

Variant Apply(Op op, const Variant& l, const Variant& r);

// The left operand is the float x.
Variant FloatRule(Op op, double x, const Variant& r) {
    if (!r.isNumeric()) return {};
    switch (op) {
        case Op::kPlus:
            return RFloat(x + r.toFloat64());
        case Op::kMinus:
            return RFloat(x - r.toFloat64());
        case Op::kMult:
            return RFloat(x * r.toFloat64());
        case Op::kDiv: {
            const double y = r.toFloat64();
            return y == 0 ? Variant{} : RFloat(x / y);
        }
        case Op::kDivInt: {
            const double y = r.toFloat64();
            return y == 0 ? Variant{} : RInt(SaturatingFromDouble(std::trunc(x / y)));
        }
        case Op::kMod: {
            const std::int64_t m = r.toInt();  // the divisor is truncated first
            return m == 0 ? Variant{} : RFloat(FloatMod(x, m));
        }
        case Op::kExp: {
            const double y = r.toFloat64();
            if (x < 0 && y != std::trunc(y)) return {};
            return RFloat(std::pow(x, y));
        }
    }
    return {};
}

// The left operand is the Decimal d.
Variant DecimalRule(Op op, Decimal d, const Variant& r) {
    if (op == Op::kExp) return FloatRule(op, d.ToFloat64(), r);
    if (!r.isNumeric()) return {};
    const Type k = r.getType();
    switch (op) {
        case Op::kPlus:
            if (k == kTypeFloat) return RFloat(d.ToFloat64() + r.asFloat());
            return RDecimal(d + r.toDecimal());
        case Op::kMinus:
            if (k == kTypeFloat) return RFloat(d.ToFloat64() - r.asFloat());
            return RDecimal(d - r.toDecimal());
        case Op::kMult:
            if (k == kTypeFloat) return RFloat(d.ToFloat64() * r.asFloat());
            return RDecimal(d.Mult(r.toDecimal()));  // truncated toward zero, the product never overflows
        case Op::kDiv: {
            if (k == kTypeDecimal) {
                const std::int64_t c = r.asDecimal().Raw();
                if (c == 0) return {};
                const Int128 scaled = static_cast<Int128>(d.Raw()) * Decimal::kUnit;
                if (scaled % c == 0) {
                    const Int128 q = scaled / c;
                    if (q >= std::numeric_limits<std::int64_t>::min() && q <= std::numeric_limits<std::int64_t>::max())
                        return RDecimal(Decimal::FromRaw(static_cast<std::int64_t>(q)));
                }
                return RFloat(d.ToFloat64() / r.asDecimal().ToFloat64());
            }
            if (k == kTypeInt) {
                const std::int64_t c = r.asInt();
                if (c == 0) return {};
                if (RemTrunc(d.Raw(), c) == 0) return RDecimal(Decimal::FromRaw(DivTrunc(d.Raw(), c)));
                return RFloat(d.ToFloat64() / static_cast<double>(c));
            }
            const double y = r.toFloat64();
            return y == 0 ? Variant{} : RFloat(d.ToFloat64() / y);
        }
        case Op::kDivInt: {
            const std::int64_t c = r.toDecimal().Raw();
            return c == 0 ? Variant{} : RDecimal(decimal::FromInt(DivTrunc(d.Raw(), c)));
        }
        case Op::kMod: {
            const std::int64_t c = r.toDecimal().Raw();
            return c == 0 ? Variant{} : RDecimal(Decimal::FromRaw(RemTrunc(d.Raw(), c)));
        }
        case Op::kExp:
            break;
    }
    return {};
}

// The left operand is the integer n (a Boolean counts 1 or 0).
Variant IntRule(Op op, std::int64_t n, const Variant& r) {
    const Type k = r.getType();
    if (k == kTypeEmpty) return {};
    if (op == Op::kMod) {
        const std::int64_t m = r.toInt();  // a text that is no integer gives 0
        return m == 0 ? Variant{} : RInt(RemTrunc(n, m));
    }
    switch (k) {
        case kTypeBool:
        case kTypeInt: {
            const std::int64_t m = r.toInt();
            switch (op) {
                case Op::kPlus:
                    return RInt(decimal::WrapAdd(n, m));
                case Op::kMinus:
                    return RInt(decimal::WrapSub(n, m));
                case Op::kMult:
                    return RInt(decimal::WrapMul(n, m));
                case Op::kDiv:
                    return m == 0 ? Variant{} : RFloat(static_cast<double>(n) / static_cast<double>(m));
                case Op::kDivInt:
                    return m == 0 ? Variant{} : RInt(DivTrunc(n, m));
                case Op::kExp:
                    return RInt(IntPow(n, static_cast<double>(m)));
                case Op::kMod:
                    break;
            }
            return {};
        }
        case kTypeDecimal:
            if (op == Op::kExp) return FloatRule(op, static_cast<double>(n), r);
            return DecimalRule(op, decimal::FromInt(n), r);
        case kTypeString:
            if (op == Op::kExp) {
                auto number = ParseNumber(r.asText());
                return number ? IntRule(op, n, *number) : Variant{};
            }
            return FloatRule(op, static_cast<double>(n), r);
        default:
            return FloatRule(op, static_cast<double>(n), r);
    }
}

// The left operand is the date-time t; results keep its zone flag and are not normalised.
Variant DateTimeRule(Op op, const DateTime& t, const Variant& r) {
    if (op != Op::kPlus && op != Op::kMinus) return FloatRule(op, DaysBetween(t, datetime::ZeroDate()), r);
    const bool plus = op == Op::kPlus;
    switch (r.getType()) {
        case kTypeBool:
        case kTypeInt: {
            const std::int64_t m = r.toInt();
            return RDateTimeAsIs(t.AddDate(0, 0, plus ? m : decimal::WrapNeg(m)));
        }
        case kTypeString:
            if (!r.isNumeric()) return {};
            [[fallthrough]];
        case kTypeFloat: {
            const double y = r.toFloat64();
            return RDateTimeAsIs(AddFloatDays(t, plus ? y : -y));
        }
        case kTypeDecimal: {
            const Decimal c = r.asDecimal();
            return RDateTimeAsIs(AddSeconds(t, plus ? c : -c));
        }
        case kTypeDateTime:
        case kTypeDate:
            if (plus) return {};
            return RFloat(DaysBetween(t, r.toDateTime()));
    }
    return {};
}

// The left operand is the date d.
Variant DateRule(Op op, Date d, const Variant& r) {
    if (op != Op::kPlus && op != Op::kMinus) return FloatRule(op, RDateAsIs(d).toFloat64(), r);
    const bool plus = op == Op::kPlus;
    switch (r.getType()) {
        case kTypeBool:
        case kTypeInt: {
            const std::int64_t m = r.toInt();
            return RDateAsIs(d.AddDate(0, 0, plus ? m : decimal::WrapNeg(m)));
        }
        case kTypeString:
            if (!r.isNumeric()) return {};
            return DateTimeRule(op, DateStart(d), RFloat(r.toFloat64()));
        case kTypeFloat:
        case kTypeDecimal:
            return DateTimeRule(op, DateStart(d), r);
        case kTypeDateTime:
            if (plus) return {};
            return RFloat(DaysBetween(DateStart(d), r.asDateTime()));
        case kTypeDate:
            if (plus) return {};
            return RInt(static_cast<std::int64_t>(d.DaysSinceEpoch()) - r.asDate().DaysSinceEpoch());
    }
    return {};
}

Variant Apply(Op op, const Variant& l, const Variant& r) {
    switch (l.getType()) {
        case kTypeBool:
            return IntRule(op, l.asBool() ? 1 : 0, r);
        case kTypeString: {
            auto number = ParseNumber(l.asText());
            return number ? Apply(op, *number, r) : Variant{};
        }
        case kTypeInt:
            return IntRule(op, l.asInt(), r);
        case kTypeFloat:
            return FloatRule(op, l.asFloat(), r);
        case kTypeDecimal:
            return DecimalRule(op, l.asDecimal(), r);
        case kTypeDateTime:
            return DateTimeRule(op, l.asDateTime(), r);
        case kTypeDate:
            return DateRule(op, l.asDate(), r);
    }
    return {};
}

}  // namespace

Variant Variant::plus(const Variant& r) const { return Apply(Op::kPlus, *this, r); }
Variant Variant::minus(const Variant& r) const { return Apply(Op::kMinus, *this, r); }
Variant Variant::mult(const Variant& r) const { return Apply(Op::kMult, *this, r); }
Variant Variant::div(const Variant& r) const { return Apply(Op::kDiv, *this, r); }
Variant Variant::divInt(const Variant& r) const { return Apply(Op::kDivInt, *this, r); }
Variant Variant::mod(const Variant& r) const { return Apply(Op::kMod, *this, r); }
Variant Variant::exp(const Variant& r) const { return Apply(Op::kExp, *this, r); }

Variant Variant::abs() const {
    switch (type_) {
        case kTypeString: {
            auto number = ParseNumber(asText());
            return number ? number->abs() : Variant{};
        }
        case kTypeInt:
            return RInt(p_.i < 0 ? decimal::WrapNeg(p_.i) : p_.i);
        case kTypeFloat:
            return RFloat(p_.f < 0 ? -p_.f : p_.f);
        case kTypeDecimal:
            return RDecimal(p_.d.Raw() < 0 ? -p_.d : p_.d);
        default:
            return *this;  // Booleans, dates and date-times; the empty Variant
    }
}

}  // namespace eventmodel::variant
