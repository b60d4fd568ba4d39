// variant: the dynamic value of the system: empty, or one Boolean, text, integer, float, Decimal, DateTime
// or Date. Expressions, the field engine and loosely typed stored values (custom fields) compute with it.
//
// This file holds:
//   - the kind codes (`Type`, fixed: other packages store them) and the `Variant` value type;
//   - makers `RBool` … `RDate` (zero dates and date-times normalised), and the *AsIs makers that keep them;
//   - conversions that never fail (`ToBool`, `ToInt`, `ToFloat64`, `ToDecimal`, `ToString`,
//     `ToStringWithDateFormat`, `ToDate`, `ToDateTime`, `Val`) and queries (`GetType`, `IsEmpty`, `IsInt`,
//     `IsString`, `isNumeric`);
//   - the reader of number texts `ParseNumber` and the float text form `FormatFloat`;
//   - the arithmetic of the expression language (`plus` `minus` `mult` `div` `divInt` `mod` `exp` `abs`):
//     the left operand's kind chooses the rule, and anything that cannot be computed gives the empty Variant;
//   - the day and second units shared with the value lists (numbers used as dates count days from
//     1899-12-30; a Decimal added to a date counts seconds).
// Comparison and the JSON forms live in other files of this package and build on the accessors below.
//
// Ranges: integer sums, differences and products wrap around (two's complement); the smallest integer
// divided by -1 gives itself and its remainder is 0. A float that becomes an integer (toInt, integer
// division, powers, day counts) is truncated toward zero; NaN gives 0 and values beyond the 64-bit range
// saturate at its limits. An integer beyond ±922337203685477 wraps when it becomes a Decimal.
//
// A Variant is a small value (32 bytes): numbers, dates and date-times are held inline; a text is held as a
// shared immutable buffer, so copying a Variant never allocates. Variants may be shared between tasks.
//
//   using namespace eventmodel::variant;
//   Variant a = RString("5");
//   a.plus(RInt(3));                   // the integer 8: a number text acts as its number
//   RInt(3).plus(a);                   // the float 8.0: an integer with a text uses the float rule
//   RInt(7).div(RInt(2));              // the float 3.5
//   ToString(RFloat(0.1 + 0.2));       // "0.3"
//   ParseNumber("12,5");               // the Decimal 12.5
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "eventmodel/date/date.h"
#include "eventmodel/datetime/datetime.h"
#include "eventmodel/decimal/decimal.h"

namespace eventmodel::variant {

using date::Date;
using datetime::DateTime;
using decimal::Decimal;

// The kind code of a Variant; the values are fixed.
using Type = int;
inline constexpr Type kTypeEmpty = 0;
inline constexpr Type kTypeBool = 1;
inline constexpr Type kTypeString = 2;
inline constexpr Type kTypeInt = 3;
inline constexpr Type kTypeFloat = 4;
inline constexpr Type kTypeDecimal = 5;
inline constexpr Type kTypeDateTime = 6;
inline constexpr Type kTypeDate = 7;

namespace internal {
// The shared, immutable buffer of a text Variant: a reference count and the bytes, in one allocation.
struct TextRep {
    std::atomic<std::size_t> refs;
    std::size_t size;
    const char* data() const { return reinterpret_cast<const char*>(this + 1); }
};
TextRep* NewText(std::string_view s);
void FreeText(TextRep* t) noexcept;
inline void Retain(TextRep* t) noexcept {
    if (t) t->refs.fetch_add(1, std::memory_order_relaxed);
}
inline void Release(TextRep* t) noexcept {
    if (t && t->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) FreeText(t);
}
}  // namespace internal

class Variant {
public:
    // The empty Variant ("no value").
    constexpr Variant() noexcept = default;
    Variant(const Variant& o) noexcept : p_(o.p_), type_(o.type_) {
        if (type_ == kTypeString) internal::Retain(p_.text);
    }
    Variant(Variant&& o) noexcept : p_(o.p_), type_(o.type_) { o.type_ = kTypeEmpty; }
    Variant& operator=(const Variant& o) noexcept {
        if (o.type_ == kTypeString) internal::Retain(o.p_.text);
        drop();
        p_ = o.p_;
        type_ = o.type_;
        return *this;
    }
    Variant& operator=(Variant&& o) noexcept {
        if (this != &o) {
            drop();
            p_ = o.p_;
            type_ = o.type_;
            o.type_ = kTypeEmpty;
        }
        return *this;
    }
    ~Variant() { drop(); }

    // ---- kind and held value ----

    // Returns the kind code; kTypeEmpty for the empty Variant.
    Type getType() const noexcept { return type_; }
    // Returns the held value of that kind; a Variant of another kind gives that kind's zero value (false,
    // 0, 0.0, the Decimal 0, the undefined Date, the zero instant, "").
    bool asBool() const noexcept { return type_ == kTypeBool && p_.b; }
    std::int64_t asInt() const noexcept { return type_ == kTypeInt ? p_.i : 0; }
    double asFloat() const noexcept { return type_ == kTypeFloat ? p_.f : 0.0; }
    Decimal asDecimal() const noexcept { return type_ == kTypeDecimal ? p_.d : Decimal{}; }
    Date asDate() const noexcept { return type_ == kTypeDate ? p_.date : Date{}; }
    DateTime asDateTime() const noexcept { return type_ == kTypeDateTime ? p_.dt : DateTime{}; }
    // Returns a view of the held text, valid while this Variant (or a copy of it) lives.
    std::string_view asText() const noexcept {
        return type_ == kTypeString && p_.text ? std::string_view(p_.text->data(), p_.text->size) : std::string_view();
    }

    // ---- conversions (never fail; on the empty Variant they give the values of the free functions) ----

    // Returns the value as a Boolean: texts "1", "-1", TRUE, YES, JA, WAHR (any case) are true.
    bool toBool() const;
    // Returns the value as an integer: texts strictly, floats truncated (NaN 0, beyond the range saturated).
    std::int64_t toInt() const;
    // Returns the value as a float: dates and date-times as days since 1899-12-30.
    double toFloat64() const;
    // Returns the value as a Decimal: floats rounded to ten-thousandths, halves to even.
    Decimal toDecimal() const;
    // Returns the text form: the float text form for floats, "" for zero dates and date-times.
    std::string toString() const;
    // Returns toString, but dates and date-times written with the layout of eventmodel/datelayout.
    std::string toStringWithDateFormat(std::string_view layout) const;
    // Returns the value as a Date: numbers count days from 1899-12-30.
    Date toDate() const;
    // Returns the value as a DateTime without zone (a date-time keeps its own): numbers count days from
    // 1899-12-30 00:00, fractions as time of day.
    DateTime toDateTime() const;
    // Returns the numeric value: a text's leading number (integer or Decimal), a Boolean's integer 0, a
    // date's or date-time's float days; numbers themselves.
    Variant val() const;
    // Returns whether the value counts as a number: every kind but the empty one and texts that
    // ParseNumber rejects.
    bool isNumeric() const;

    // ---- arithmetic (never fails: what cannot be computed gives the empty Variant) ----

    // Return this + r, this - r, this × r, this / r, this \ r (integer division), this % r (remainder) and
    // this ^ r, by the rule of this value's kind.
    Variant plus(const Variant& r) const;
    Variant minus(const Variant& r) const;
    Variant mult(const Variant& r) const;
    Variant div(const Variant& r) const;
    Variant divInt(const Variant& r) const;
    Variant mod(const Variant& r) const;
    Variant exp(const Variant& r) const;
    // Returns the magnitude of a number (a number text's number); Booleans, dates and date-times unchanged.
    Variant abs() const;

private:
    friend Variant RBool(bool) noexcept;
    friend Variant RString(std::string_view);
    friend Variant RInt(std::int64_t) noexcept;
    friend Variant RFloat(double) noexcept;
    friend Variant RDecimal(Decimal) noexcept;
    friend Variant RDateAsIs(Date) noexcept;
    friend Variant RDateTimeAsIs(const DateTime&) noexcept;

    union Payload {
        bool b;
        std::int64_t i;
        double f;
        Decimal d;
        Date date;
        DateTime dt;
        internal::TextRep* text;  // nullptr for the empty text
        constexpr Payload() noexcept : i(0) {}
        constexpr explicit Payload(bool v) noexcept : b(v) {}
        constexpr explicit Payload(std::int64_t v) noexcept : i(v) {}
        constexpr explicit Payload(double v) noexcept : f(v) {}
        constexpr explicit Payload(Decimal v) noexcept : d(v) {}
        constexpr explicit Payload(Date v) noexcept : date(v) {}
        explicit Payload(const DateTime& v) noexcept : dt(v) {}
        constexpr explicit Payload(internal::TextRep* v) noexcept : text(v) {}
    };

    Variant(Type type, Payload p) noexcept : p_(p), type_(static_cast<std::uint8_t>(type)) {}

    void drop() noexcept {
        if (type_ == kTypeString) internal::Release(p_.text);
    }

    Payload p_;
    std::uint8_t type_ = kTypeEmpty;
};

static_assert(sizeof(Variant) <= 32, "a Variant must stay small: it is made per participant");

// ---- makers ----

// Return the Variant of that kind holding the value unchanged.
inline Variant RBool(bool b) noexcept { return Variant(kTypeBool, Variant::Payload(b)); }
inline Variant RString(std::string_view s) {
    return Variant(kTypeString, Variant::Payload(s.empty() ? nullptr : internal::NewText(s)));
}
inline Variant RInt(std::int64_t i) noexcept { return Variant(kTypeInt, Variant::Payload(i)); }
inline Variant RFloat(double f) noexcept { return Variant(kTypeFloat, Variant::Payload(f)); }
inline Variant RDecimal(Decimal d) noexcept { return Variant(kTypeDecimal, Variant::Payload(d)); }
// Return the date (date-time) Variant holding the value exactly, an undefined date or the all-zero time
// included (what a value list's element gives).
inline Variant RDateAsIs(Date d) noexcept { return Variant(kTypeDate, Variant::Payload(d)); }
inline Variant RDateTimeAsIs(const DateTime& t) noexcept { return Variant(kTypeDateTime, Variant::Payload(t)); }
// Returns the date Variant; a zero date (undefined, 0001-01-01, 1899-12-30) becomes 1899-12-30, defined.
Variant RDate(Date d);
// Returns the date-time Variant; a zero date-time becomes 1899-12-30 00:00 without zone.
Variant RDateTime(const DateTime& t);

// ---- queries and conversions of any Variant, the empty one included ----

// Returns the kind code; 0 for the empty Variant.
inline Type GetType(const Variant& v) noexcept { return v.getType(); }
// Returns whether v is the empty Variant (a Variant holding the empty text is not).
inline bool IsEmpty(const Variant& v) noexcept { return v.getType() == kTypeEmpty; }
// Returns whether v holds an integer (a text).
inline bool IsInt(const Variant& v) noexcept { return v.getType() == kTypeInt; }
inline bool IsString(const Variant& v) noexcept { return v.getType() == kTypeString; }

// Return the conversions of the Variant methods; the empty Variant gives false, 0, 0.0, the Decimal 0, "",
// "", the zero date 1899-12-30, the zero date-time 1899-12-30 00:00 and the empty Variant.
inline bool ToBool(const Variant& v) { return v.toBool(); }
inline std::int64_t ToInt(const Variant& v) { return v.toInt(); }
inline double ToFloat64(const Variant& v) { return v.toFloat64(); }
inline Decimal ToDecimal(const Variant& v) { return v.toDecimal(); }
inline std::string ToString(const Variant& v) { return v.toString(); }
inline std::string ToStringWithDateFormat(const Variant& v, std::string_view layout) {
    return v.toStringWithDateFormat(layout);
}
inline Date ToDate(const Variant& v) { return v.toDate(); }
inline DateTime ToDateTime(const Variant& v) { return v.toDateTime(); }
inline Variant Val(const Variant& v) { return v.val(); }

// ---- number texts ----

// Why ParseNumber rejected a text. Cheap: no allocation, no call stack.
struct NumberError {
    enum class Code : std::uint8_t {
        kSyntax,      // not an integer, float or Decimal text
        kRange,       // a number beyond the range of its kind
        kNotANumber,  // more than one decimal point
    };
    Code code = Code::kSyntax;

    // Returns the error text: "invalid syntax", "value out of range" or "not a number".
    std::string_view Message() const noexcept;
    friend bool operator==(NumberError, NumberError) = default;
};

// Returns the number of a text, "," taken as the point: no point gives an integer ("+12"), up to four
// fraction bytes a Decimal ("12,5", ".5"), more a float ("12.34567", "1.23456e3"); an error for "", "5.",
// " 1", "1e3" and for more than one point ("1.2.3", "1,234.5").
std::expected<Variant, NumberError> ParseNumber(std::string_view s);

// Returns the float text form: the shortest digits that read back, positional, never an exponent (1e21 is
// a 1 and 21 zeros); more than nine fraction digits become eight, rounded, without trailing zeros
// (1.0 / 3 gives "0.33333333", 1e-10 gives "0"); "+Inf", "-Inf", "NaN".
std::string FormatFloat(double x);
// Appends the FormatFloat text to out.
void AppendFloat(std::string& out, double x);

// ---- day and second units, shared with the value lists ----

// Returns 00:00:00 UTC of the date without zone; a zero date gives the all-zero time of 0001-01-01.
DateTime DateStart(Date d);
// Returns 1899-12-30 00:00 without zone plus trunc(days) calendar days plus the fraction as nanoseconds.
DateTime DateTimeFromDays(double days);
// Returns the days from b to a ((a - b) in hours, the duration saturated, divided by 24).
double DaysBetween(const DateTime& a, const DateTime& b);
// Returns t moved by days × 86400 s (nanoseconds truncated toward zero, saturated); the zone flag is kept.
DateTime AddFloatDays(const DateTime& t, double days);
// Returns t moved by the Decimal's seconds; the zone flag is kept.
DateTime AddSeconds(const DateTime& t, Decimal seconds);
// Returns the float remainder of the expression language: (trunc(x) rem m) + the fraction of x; m != 0.
double FloatMod(double x, std::int64_t m);
// Returns trunc(pow(n, y)) as an integer (NaN 0, beyond the range saturated).
std::int64_t IntPow(std::int64_t n, double y);

}  // namespace eventmodel::variant
