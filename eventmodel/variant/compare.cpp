#include "eventmodel/variant/compare.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace eventmodel::variant {

namespace {
namespace cmp {

constexpr std::int64_t kZeroDay = -25569;  // day number of 1899-12-30

// x < y for less, x > y for greater: every row of the order but two is one of these.
template <class T>
bool Ord(const T& x, const T& y, bool greater) {
    return greater ? y < x : x < y;
}

bool TextOrd(std::string_view x, std::string_view y, bool greater) {
    const int c = x.compare(y);  // byte order: char_traits<char> compares as unsigned char
    return greater ? c > 0 : c < 0;
}

bool TimeOrd(const DateTime& x, const DateTime& y, bool greater) { return greater ? y.Before(x) : x.Before(y); }

// The text form of r, viewing r's own text where it has one.
class TextOf {
public:
    explicit TextOf(const Variant& r) {
        if (r.getType() == kTypeString) {
            view_ = r.asText();
        } else {
            own_ = r.toString();
            view_ = own_;
        }
    }
    std::string_view view() const { return view_; }

private:
    std::string own_;
    std::string_view view_;
};

// Returns the sign of n × 10000 - d for d ten-thousandths, exactly: no wrap for large integers.
int IntAgainstUnits(std::int64_t n, std::int64_t d) {
    const std::int64_t q = d / Decimal::kUnit;
    const std::int64_t rem = d % Decimal::kUnit;
    if (n != q) return n < q ? -1 : 1;
    return rem > 0 ? -1 : (rem < 0 ? 1 : 0);
}

struct IntText {
    char buf[24];
    std::size_t size;
    explicit IntText(std::int64_t n)
        : size(static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, n).ptr - buf)) {}
    std::string_view view() const { return {buf, size}; }
};

// ---- equality, left operand not empty ----

bool EqualsOp(const Variant& l, const Variant& r, bool caseSensitive) {
    const Type rt = r.getType();
    switch (l.getType()) {
        case kTypeBool: {
            const bool b = l.asBool();
            return rt == kTypeEmpty ? !b : b == r.toBool();
        }
        case kTypeString: {
            const std::string_view s = l.asText();
            if (rt == kTypeEmpty) return s.empty();
            if (rt == kTypeBool) return r.asBool() == l.toBool();
            const TextOf t(r);
            return caseSensitive ? s == t.view() : collate::EqualFold(s, t.view());
        }
        case kTypeInt: {
            const std::int64_t n = l.asInt();
            switch (rt) {
                case kTypeEmpty:
                    return n == 0;
                case kTypeFloat:
                    return static_cast<double>(n) == r.asFloat();
                case kTypeBool:
                    return r.asBool() == (n != 0);
                case kTypeInt:
                    return n == r.asInt();
                case kTypeString:
                    return IntText(n).view() == r.asText();
                case kTypeDateTime:
                    return l.toDateTime() == r.asDateTime();
                case kTypeDecimal:
                    return IntAgainstUnits(n, r.asDecimal().Raw()) == 0;
                default:
                    return n == r.toInt();  // date: its days since 1899-12-30
            }
        }
        case kTypeFloat: {
            const double x = l.asFloat();
            switch (rt) {
                case kTypeEmpty:
                    return x == 0;
                case kTypeDecimal:
                    return l.toDecimal() == r.asDecimal();
                case kTypeFloat:
                    return x == r.asFloat();
                case kTypeString:
                    return FormatFloat(x) == r.asText();
                case kTypeDateTime:
                    return l.toDateTime() == r.asDateTime();
                case kTypeBool:
                    return r.asBool() == (x != 0);
                default:
                    return x == r.toFloat64();
            }
        }
        case kTypeDecimal: {
            const Decimal d = l.asDecimal();
            switch (rt) {
                case kTypeEmpty:
                    return d.Raw() == 0;
                case kTypeDecimal:
                    return d == r.asDecimal();
                case kTypeString:
                    return l.toString() == r.asText();
                case kTypeDateTime:
                    return l.toDateTime() == r.asDateTime();
                case kTypeBool:
                    return r.asBool() == (d.Raw() != 0);
                default:
                    return d == r.toDecimal();
            }
        }
        case kTypeDateTime: {
            const DateTime t = l.asDateTime();
            switch (rt) {
                case kTypeEmpty:
                    return t.IsZero();
                case kTypeString:
                    return l.toString() == r.asText();
                case kTypeBool:
                    return r.asBool() == !t.IsZero();
                case kTypeDateTime:
                    return t == r.asDateTime();
                default:
                    return r.toDateTime() == t;
            }
        }
        case kTypeDate: {
            const Date d = l.asDate();
            switch (rt) {
                case kTypeEmpty:
                    return d.IsZero();
                case kTypeString:
                    return l.toString() == r.asText();
                case kTypeBool:
                    return r.asBool() == !d.IsZero();
                default: {
                    const Date o = rt == kTypeDate ? r.asDate() : r.toDate();
                    return o.DaysSinceEpoch() == d.DaysSinceEpoch() && o.IsDefined() == d.IsDefined();
                }
            }
        }
        default:
            return rt == kTypeEmpty;
    }
}

// ---- order, left operand not empty; greater reverses every comparison but where noted ----

bool OrderOp(const Variant& l, const Variant& r, const Collator* collator, bool greater) {
    const Type rt = r.getType();
    switch (l.getType()) {
        case kTypeBool: {
            const bool b = l.asBool();
            const std::int64_t bn = b ? 1 : 0;
            switch (rt) {
                case kTypeEmpty:
                    return Ord<std::int64_t>(bn, 0, greater);
                case kTypeInt:
                    return Ord(bn, r.asInt(), greater);
                case kTypeFloat:
                    return Ord(static_cast<double>(bn), r.asFloat(), greater);
                case kTypeDecimal:
                    return Ord(bn * Decimal::kUnit, r.asDecimal().Raw(), greater);
                case kTypeBool: {
                    // Two Booleans: true sorts before false.
                    const bool c = r.asBool();
                    return greater ? c && !b : b && !c;
                }
                case kTypeDateTime:
                    return TimeOrd(l.toDateTime(), r.asDateTime(), greater);
                case kTypeString:
                    return TextOrd(b ? "1" : "0", r.asText(), greater);
                default:
                    return Ord(bn, r.toInt(), greater);
            }
        }
        case kTypeString: {
            const std::string_view s = l.asText();
            if (rt == kTypeEmpty) return greater && !s.empty();
            if (collator != nullptr && rt == kTypeString) {
                const int c = collator->Compare(s, r.asText());  // a tie goes to the bytes
                return greater ? c > 0 : c < 0;
            }
            return TextOrd(s, TextOf(r).view(), greater);
        }
        case kTypeInt: {
            const std::int64_t n = l.asInt();
            switch (rt) {
                case kTypeEmpty:
                    return Ord<std::int64_t>(n, 0, greater);
                case kTypeFloat:
                    return Ord(static_cast<double>(n), r.asFloat(), greater);
                case kTypeInt:
                    return Ord(n, r.asInt(), greater);
                case kTypeString:
                    return TextOrd(IntText(n).view(), r.asText(), greater);
                case kTypeDateTime:
                    return TimeOrd(l.toDateTime(), r.asDateTime(), greater);
                case kTypeDecimal:
                    return Ord(IntAgainstUnits(n, r.asDecimal().Raw()), 0, greater);
                default:
                    return Ord(n, r.toInt(), greater);  // Boolean 0 or 1, date days
            }
        }
        case kTypeFloat: {
            const double x = l.asFloat();
            switch (rt) {
                case kTypeEmpty:
                    return Ord(x, 0.0, greater);
                case kTypeDecimal:
                    return Ord(l.toDecimal().Raw(), r.asDecimal().Raw(), greater);
                case kTypeFloat:
                    return Ord(x, r.asFloat(), greater);
                case kTypeString:
                    return TextOrd(FormatFloat(x), r.asText(), greater);
                case kTypeDateTime:
                    return TimeOrd(l.toDateTime(), r.asDateTime(), greater);
                default:
                    return Ord(x, r.toFloat64(), greater);
            }
        }
        case kTypeDecimal: {
            const std::int64_t d = l.asDecimal().Raw();
            switch (rt) {
                case kTypeEmpty:
                    return Ord<std::int64_t>(d, 0, greater);
                case kTypeDecimal:
                    return Ord(d, r.asDecimal().Raw(), greater);
                case kTypeString:
                    return TextOrd(l.toString(), r.asText(), greater);
                case kTypeDateTime:
                    return TimeOrd(l.toDateTime(), r.asDateTime(), greater);
                default:
                    return Ord(d, r.toDecimal().Raw(), greater);
            }
        }
        case kTypeDateTime: {
            const DateTime t = l.asDateTime();
            switch (rt) {
                case kTypeEmpty:
                    return TimeOrd(t, datetime::ZeroDate(), greater);
                case kTypeString:
                    return TextOrd(l.toString(), r.asText(), greater);
                case kTypeDateTime:
                    return TimeOrd(t, r.asDateTime(), greater);
                default:
                    return TimeOrd(t, r.toDateTime(), greater);
            }
        }
        case kTypeDate: {
            // Day numbers alone: an undefined date counts as day 0.
            const std::int64_t k = l.asDate().DaysSinceEpoch();
            switch (rt) {
                case kTypeEmpty:
                    return Ord(k, kZeroDay, greater);
                case kTypeString:
                    return TextOrd(l.toString(), r.asText(), greater);
                case kTypeDate:
                    return Ord<std::int64_t>(k, r.asDate().DaysSinceEpoch(), greater);
                default:
                    return Ord<std::int64_t>(k, r.toDate().DaysSinceEpoch(), greater);
            }
        }
        default:
            return false;
    }
}

}  // namespace cmp
}  // namespace

bool Equals(const Variant& a, const Variant& b, bool caseSensitive) {
    if (IsEmpty(a)) return IsEmpty(b) || cmp::EqualsOp(b, a, caseSensitive);
    return cmp::EqualsOp(a, b, caseSensitive);
}

bool NotEquals(const Variant& a, const Variant& b, bool caseSensitive) { return !Equals(a, b, caseSensitive); }

bool Less(const Variant& a, const Variant& b, const Collator* collator) {
    if (IsEmpty(a)) return !IsEmpty(b) && cmp::OrderOp(b, a, collator, true);
    return cmp::OrderOp(a, b, collator, false);
}

bool Greater(const Variant& a, const Variant& b, const Collator* collator) {
    if (IsEmpty(a)) return !IsEmpty(b) && cmp::OrderOp(b, a, collator, false);
    return cmp::OrderOp(a, b, collator, true);
}

bool LessOrEquals(const Variant& a, const Variant& b, const Collator* collator) { return !Greater(a, b, collator); }

bool GreaterOrEquals(const Variant& a, const Variant& b, const Collator* collator) { return !Less(a, b, collator); }

}  // namespace eventmodel::variant
