// decimal: the exact number with four decimal places that times (seconds), money and every decimal value of
// an event use.
//
// A Decimal is a signed 64-bit count of ten-thousandths: 12.5 is stored as 125000, 1 s as 10000. It is a
// plain value; the arithmetic is allocation-free and inline, only the text forms allocate.
//
// This file holds:
//   - makers: FromInt, FromInt64, FromFloat, FromDuration, FromRaw, the strict reader FromString, the
//     lenient reader Val, GetMax;
//   - readers out: ToFloat64, ToInt, ToDuration, ToString / ToChars / AppendTo (shortest text), Format
//     (fixed layout), IsInt, EqualInt, Raw;
//   - arithmetic: + - (wrapping), MultInt, Mult, MultFloat, Div (gives a double), DivDecimal, Round, RoundUp;
//   - serialised forms: JSON (MarshalJSON / UnmarshalJSON on raw JSON text), text, XML character data and the
//     database value (Value / Scan on an sqlvalue::Value).
// Arithmetic results that leave the 64-bit range wrap around (conversions from double saturate); the readers
// report a number beyond the range as kOutOfRange.
//
//   using eventmodel::decimal::Decimal;
//   auto fee = eventmodel::decimal::FromString("12.50");       // std::expected<Decimal, Error>
//   Decimal total = fee.value_or(Decimal{}).MultInt(3);        // 37.5
//   std::string shown = total.Format(2, ",", ".");              // "37,50"
//   Decimal perHead = total.DivDecimal(eventmodel::decimal::FromInt(4));   // 9.375
#pragma once

#include <charconv>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>

#include "eventmodel/decimal/intmath.h"
#include "eventmodel/sqlvalue/sqlvalue.h"

namespace eventmodel::decimal {

// Why a text or database value could not be read as a Decimal.
enum class ErrorCode : std::uint8_t {
    kNotANumber,        // the integer or fraction digits do not form a number
    kOutOfRange,        // the number lies outside the range of a Decimal
    kNotAValidNumber,   // more than one decimal point
    kIncompatibleType,  // a database value of a kind that holds no number
};

// The error of the readers. Cheap to make (no allocation), so callers can probe texts for numbers.
struct Error {
    ErrorCode code = ErrorCode::kNotANumber;
    std::string_view typeName;  // the rejected value's kind, for kIncompatibleType only (static text)

    // Returns the error text, e.g. "not a valid number" or "incompatible type for Decimalbool".
    std::string Message() const;
    friend bool operator==(const Error&, const Error&) = default;
};

using Duration = std::chrono::nanoseconds;

class Decimal {
public:
    static constexpr std::int64_t kUnit = 10000;           // ten-thousandths per 1
    static constexpr std::int64_t kNanosPerUnit = 100000;  // one ten-thousandth of a second in ns
    static constexpr std::size_t kMaxChars = 21;           // longest ToString text: "-922337203685477.5808"

    constexpr Decimal() noexcept = default;

    // Returns the Decimal whose stored count of ten-thousandths is raw (FromRaw(125000) is 12.5).
    static constexpr Decimal FromRaw(std::int64_t raw) noexcept { return Decimal(raw); }
    // Returns the stored count of ten-thousandths.
    constexpr std::int64_t Raw() const noexcept { return v_; }

    // Returns the value as a double: stored / 10000.0.
    constexpr double ToFloat64() const noexcept { return static_cast<double>(v_) / 10000.0; }
    // Returns the whole part, truncated toward zero (-1.5 gives -1).
    constexpr std::int64_t ToInt() const noexcept { return v_ / kUnit; }
    // Returns the value as seconds in nanoseconds: stored × 100000 (wraps beyond about ±292 years).
    constexpr Duration ToDuration() const noexcept { return Duration(WrapMul(v_, kNanosPerUnit)); }
    // Returns true when the value has no fractional part.
    constexpr bool IsInt() const noexcept { return v_ % kUnit == 0; }
    // Returns true when the value equals the whole number i.
    constexpr bool EqualInt(std::int64_t i) const noexcept { return v_ % kUnit == 0 && v_ / kUnit == i; }

    // Returns the shortest text: "-0.5", "12.5", "0.0001", "0"; no exponent, "+" or separators.
    std::string ToString() const;
    // Writes the ToString text into [first, last) like std::to_chars: returns the end of the text, or last
    // with std::errc::value_too_large when the room is short (kMaxChars always suffices). Allocates nothing.
    std::to_chars_result ToChars(char* first, char* last) const noexcept;
    // Appends the ToString text to out.
    void AppendTo(std::string& out) const;
    // Returns the fixed layout: all fraction digits cut (never rounded) to `decimals` (0 to 4, clamped), the
    // separator always written ("5," for 0 decimals), thousands grouped when `thousands` is not empty, and a
    // "-" for every negative value ("-0.00").
    std::string Format(int decimals, std::string_view decimalSeparator, std::string_view thousands) const;

    // Returns stored × i (wraps).
    constexpr Decimal MultInt(std::int64_t i) const noexcept { return Decimal(WrapMul(v_, i)); }
    // Returns this × b, exact when b is whole, else the product truncated toward zero to four places
    // (0.0003 × 0.5 gives 0.0001). The intermediate product never overflows.
    constexpr Decimal Mult(Decimal b) const noexcept;
    // Returns this × f rounded to the nearest ten-thousandth (halves to even); f == 1.0 returns this bit for
    // bit. NaN gives 0, results beyond the range saturate.
    Decimal MultFloat(double f) const noexcept;
    // Returns the double (stored / 10000.0) / f; a zero divisor gives the infinities or NaN.
    constexpr double Div(double f) const noexcept { return ToFloat64() / f; }
    // Returns this / b to four places: a non-negative quotient rounds on its fifth decimal (2/3 gives
    // 0.6667), a negative one is truncated toward zero (-2/3 gives -0.6666). Throws DivisionByZero when b is 0.
    constexpr Decimal DivDecimal(Decimal b) const;
    // Returns the value rounded to `mode` places (0 to 3), halves away from zero; other modes and the
    // smallest value return it unchanged.
    constexpr Decimal Round(int mode) const noexcept;
    // Returns the value rounded away from zero to `places` places (0 or less counts as 0); 4 and more and the
    // smallest value return it unchanged.
    constexpr Decimal RoundUp(int places) const noexcept;

    constexpr Decimal operator-() const noexcept { return Decimal(WrapNeg(v_)); }
    friend constexpr Decimal operator+(Decimal a, Decimal b) noexcept { return Decimal(WrapAdd(a.v_, b.v_)); }
    friend constexpr Decimal operator-(Decimal a, Decimal b) noexcept { return Decimal(WrapSub(a.v_, b.v_)); }
    constexpr Decimal& operator+=(Decimal b) noexcept { return *this = *this + b; }
    constexpr Decimal& operator-=(Decimal b) noexcept { return *this = *this - b; }
    friend constexpr auto operator<=>(Decimal, Decimal) noexcept = default;

    // JSON: appends the ToString text as a bare JSON number (12.5, -0.0001, 0).
    void MarshalJSON(std::string& out) const;
    // JSON: reads a raw JSON value, a number or a string holding one (every '"' at either end is removed);
    // on failure returns the error and keeps the old value (null, "" and true fail).
    std::expected<void, Error> UnmarshalJSON(std::string_view raw);

    // Text form: returns the ToString text.
    std::string MarshalText() const { return ToString(); }
    // Text form: reads the whole text with FromString, nothing trimmed; on failure keeps the old value.
    std::expected<void, Error> UnmarshalText(std::string_view text);

    // XML: appends one element <name>ToString text</name>; name must be a valid XML element name.
    void MarshalXML(std::string& out, std::string_view name) const;
    // XML: reads an element's character data with FromString, nothing trimmed; on failure keeps the old value.
    std::expected<void, Error> UnmarshalXML(std::string_view charData);

    // Database: returns the ToString text (a Decimal is always stored as text).
    sqlvalue::Value Value() const { return sqlvalue::Value(ToString()); }
    // Database: reads a double (rounded halves to even), a text or blob (FromString; on failure the value
    // becomes 0) or a 64-bit integer (whole units, as SQLite returns a column holding "12"). Null, bool and
    // time values give kIncompatibleType and leave the value unchanged.
    std::expected<void, Error> Scan(const sqlvalue::Value& value);

private:
    constexpr explicit Decimal(std::int64_t v) noexcept : v_(v) {}
    std::int64_t v_ = 0;
};

// Returns i whole units (wraps beyond the range).
constexpr Decimal FromInt(std::int64_t i) noexcept { return Decimal::FromRaw(WrapMul(i, Decimal::kUnit)); }
// Returns i whole units (wraps beyond the range).
constexpr Decimal FromInt64(std::int64_t i) noexcept { return FromInt(i); }
// Returns f rounded to the nearest ten-thousandth, halves to even; NaN gives 0, beyond the range saturates.
Decimal FromFloat(double f) noexcept;
// Returns the duration in seconds: nanoseconds / 100000, truncated toward zero.
constexpr Decimal FromDuration(Duration d) noexcept { return Decimal::FromRaw(d.count() / Decimal::kNanosPerUnit); }
// Returns the strict reading of text: "-" (each one negates), an optional "+", digits, and optionally "." and
// fraction digits (".5" reads 0.5, "5." fails); fraction digits after the fourth are cut, never rounded.
// Nothing is trimmed. Errors: kNotAValidNumber (two or more points), kNotANumber, kOutOfRange.
std::expected<Decimal, Error> FromString(std::string_view text) noexcept;
// Returns the leading number of text, read leniently: blanks trimmed, "+" skipped, "," taken as the point,
// the number ends at the first character that does not fit ("-2.5kg" gives -2.5); 0 when there is none.
Decimal Val(std::string_view text) noexcept;
// Returns a when a >= b, else b.
constexpr Decimal GetMax(Decimal a, Decimal b) noexcept { return a >= b ? a : b; }

// ---- inline arithmetic ----

constexpr Decimal Decimal::Mult(Decimal b) const noexcept {
    if (b.v_ % kUnit == 0) return Decimal(WrapMul(v_, b.v_ / kUnit));
    std::int64_t product = 0;
    if (!__builtin_mul_overflow(v_, b.v_, &product)) return Decimal(product / kUnit);
    return Decimal(static_cast<std::int64_t>(static_cast<Int128>(v_) * b.v_ / kUnit));
}

constexpr Decimal Decimal::DivDecimal(Decimal b) const {
    if (b.v_ == 0) internal::ThrowDivisionByZero();
    // One quotient to five places: its last digit is the fifth decimal. A negative quotient gives a digit of
    // 0 or below, so it is never rounded, only truncated. The scaled dividend fits 64 bits for dividends below
    // about 9.2e9 (and is never INT64_MIN, which 10^5 does not divide); beyond that it takes 128 bits.
    std::int64_t scaled = 0;
    if (!__builtin_mul_overflow(v_, kUnit * 10, &scaled)) {
        const std::int64_t fifth = scaled / b.v_;
        return Decimal(fifth / 10 + (fifth % 10 >= 5 ? 1 : 0));
    }
    const Int128 fifth = static_cast<Int128>(v_) * (kUnit * 10) / b.v_;
    return Decimal(static_cast<std::int64_t>(fifth / 10 + (fifth % 10 >= 5 ? 1 : 0)));
}

namespace internal {
constexpr std::int64_t kRoundSteps[4] = {10000, 1000, 100, 10};

// Rounds the non-negative x to a multiple of step, halves up (wraps at the very top of the range).
constexpr std::uint64_t RoundHalfUp(std::uint64_t x, std::uint64_t step) noexcept {
    return (x / step + (x % step >= step / 2 ? 1 : 0)) * step;
}
constexpr std::uint64_t RoundAway(std::uint64_t x, std::uint64_t step) noexcept {
    return x % step == 0 ? x : x + (step - x % step);
}
}  // namespace internal

constexpr Decimal Decimal::Round(int mode) const noexcept {
    if (mode < 0 || mode > 3 || v_ == std::numeric_limits<std::int64_t>::min()) return *this;
    const auto step = static_cast<std::uint64_t>(internal::kRoundSteps[mode]);
    const std::uint64_t r = internal::RoundHalfUp(UnsignedAbs(v_), step);
    return Decimal(v_ < 0 ? WrapNeg(static_cast<std::int64_t>(r)) : static_cast<std::int64_t>(r));
}

constexpr Decimal Decimal::RoundUp(int places) const noexcept {
    if (places >= 4 || v_ == std::numeric_limits<std::int64_t>::min()) return *this;
    const auto step = static_cast<std::uint64_t>(internal::kRoundSteps[places < 0 ? 0 : places]);
    const std::uint64_t r = internal::RoundAway(UnsignedAbs(v_), step);
    return Decimal(v_ < 0 ? WrapNeg(static_cast<std::int64_t>(r)) : static_cast<std::int64_t>(r));
}

}  // namespace eventmodel::decimal
