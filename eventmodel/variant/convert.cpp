#include <charconv>
#include <cmath>

#include "eventmodel/collate/collate.h"
#include "eventmodel/decimal/intmath.h"
#include "eventmodel/variant/internal/numtext.h"
#include "eventmodel/variant/variant.h"

namespace eventmodel::variant {

using decimal::SaturatingFromDouble;

namespace {

constexpr std::int64_t kZeroDateDays = -25569;  // day number of 1899-12-30
constexpr double kNanosPerDay = 86400e9;

std::int64_t DateDays(Date d) { return static_cast<std::int64_t>(d.DaysSinceEpoch()) - kZeroDateDays; }

Date DateFromDays(std::int64_t days) { return date::ZeroDateVB.AddDate(0, 0, days); }

// Go's Duration.Hours() / 24: whole hours plus the remainder as a fraction, so large values keep precision.
double DurationDays(zone::Duration d) {
    constexpr std::int64_t kHour = 3600'000'000'000;
    const std::int64_t n = d.count();
    return (static_cast<double>(n / kHour) + static_cast<double>(n % kHour) / 3600e9) / 24.0;
}

bool TextToBool(std::string_view s) {
    if (s == "1" || s == "-1") return true;
    if (s.size() > 4) return false;
    const std::string u = collate::ToUpper(s);
    return u == "TRUE" || u == "YES" || u == "JA" || u == "WAHR";
}

double TextToFloat(std::string_view s) {
    if (auto f = internal::ReadFloat(s)) return *f;
    if (s.find(',') == std::string_view::npos) return 0.0;
    auto f = internal::WithCommaAsPoint(s, [](std::string_view t) { return internal::ReadFloat(t); });
    return f ? *f : 0.0;
}

Decimal TextToDecimal(std::string_view s) {
    if (auto d = decimal::FromString(s)) return *d;
    if (s.find(',') == std::string_view::npos) return Decimal{};
    auto d = internal::WithCommaAsPoint(s, [](std::string_view t) { return decimal::FromString(t); });
    return d ? *d : Decimal{};
}

}  // namespace

// ---- makers ----

Variant RDate(Date d) { return RDateAsIs(d.IsZero() ? date::ZeroDateVB : d); }

Variant RDateTime(const DateTime& t) { return RDateTimeAsIs(t.IsZero() ? datetime::ZeroDate() : t); }

// ---- units ----

DateTime DateStart(Date d) { return DateTime(d.In(zone::Location::UTC()), false); }

DateTime DateTimeFromDays(double days) {
    const double whole = std::trunc(days);
    const DateTime t = datetime::ZeroDate().AddDate(0, 0, SaturatingFromDouble(whole));
    return t.Add(zone::Duration(SaturatingFromDouble(std::trunc((days - whole) * kNanosPerDay))));
}

double DaysBetween(const DateTime& a, const DateTime& b) { return DurationDays(a.Sub(b)); }

DateTime AddFloatDays(const DateTime& t, double days) {
    return t.Add(zone::Duration(SaturatingFromDouble(std::trunc(days * 86400.0 * 1e9))));
}

DateTime AddSeconds(const DateTime& t, Decimal seconds) { return t.Add(seconds.ToDuration()); }

double FloatMod(double x, std::int64_t m) {
    const double whole = std::trunc(x);
    return static_cast<double>(decimal::RemTrunc(SaturatingFromDouble(whole), m)) + (x - whole);
}

std::int64_t IntPow(std::int64_t n, double y) {
    return SaturatingFromDouble(std::trunc(std::pow(static_cast<double>(n), y)));
}

// ---- conversions ----

bool Variant::toBool() const {
    switch (type_) {
        case kTypeBool:
            return p_.b;
        case kTypeString:
            return TextToBool(asText());
        case kTypeInt:
            return p_.i != 0;
        case kTypeFloat:
            return p_.f != 0;  // NaN counts as true
        case kTypeDecimal:
            return p_.d.Raw() != 0;
        case kTypeDateTime:
            return !p_.dt.IsZero();
        case kTypeDate:
            return !p_.date.IsZero();
    }
    return false;
}

std::int64_t Variant::toInt() const {
    switch (type_) {
        case kTypeBool:
            return p_.b ? 1 : 0;
        case kTypeString:
            return internal::ReadInt(asText()).value_or(0);
        case kTypeInt:
            return p_.i;
        case kTypeFloat:
            return SaturatingFromDouble(std::trunc(p_.f));
        case kTypeDecimal:
            return p_.d.ToInt();
        case kTypeDateTime:
            return SaturatingFromDouble(std::trunc(toFloat64()));
        case kTypeDate:
            return DateDays(p_.date);
    }
    return 0;
}

double Variant::toFloat64() const {
    switch (type_) {
        case kTypeBool:
            return p_.b ? 1.0 : 0.0;
        case kTypeString:
            return TextToFloat(asText());
        case kTypeInt:
            return static_cast<double>(p_.i);
        case kTypeFloat:
            return p_.f;
        case kTypeDecimal:
            return p_.d.ToFloat64();
        case kTypeDateTime:
            return DaysBetween(p_.dt, datetime::ZeroDate());
        case kTypeDate:
            return static_cast<double>(DateDays(p_.date));
    }
    return 0.0;
}

Decimal Variant::toDecimal() const {
    switch (type_) {
        case kTypeBool:
            return decimal::FromInt(p_.b ? 1 : 0);
        case kTypeString:
            return TextToDecimal(asText());
        case kTypeInt:
            return decimal::FromInt(p_.i);
        case kTypeFloat:
            return decimal::FromFloat(p_.f);
        case kTypeDecimal:
            return p_.d;
        case kTypeDateTime:
            return decimal::FromFloat(toFloat64());
        case kTypeDate:
            return decimal::FromInt(DateDays(p_.date));
    }
    return Decimal{};
}

std::string Variant::toString() const {
    switch (type_) {
        case kTypeBool:
            return p_.b ? "1" : "0";
        case kTypeString:
            return std::string(asText());
        case kTypeInt: {
            char buf[24];
            const auto r = std::to_chars(buf, buf + sizeof buf, p_.i);
            return std::string(buf, r.ptr);
        }
        case kTypeFloat:
            return FormatFloat(p_.f);
        case kTypeDecimal:
            return p_.d.ToString();
        case kTypeDateTime:
            return p_.dt.ToString();
        case kTypeDate:
            return p_.date.String();
    }
    return std::string();
}

std::string Variant::toStringWithDateFormat(std::string_view layout) const {
    switch (type_) {
        case kTypeDateTime:
            return p_.dt.ToStringWithDateFormat(layout);
        case kTypeDate:
            return layout.empty() ? p_.date.String() : p_.date.Format(layout);
        default:
            return toString();
    }
}

Date Variant::toDate() const {
    switch (type_) {
        case kTypeBool:
            return p_.b ? DateFromDays(1) : date::ZeroDateVB;
        case kTypeString: {
            const std::string_view s = asText();
            auto d = date::AutoParse(s.substr(0, 10));
            return d ? *d : date::ZeroDateVB;
        }
        case kTypeInt:
            return DateFromDays(p_.i);
        case kTypeFloat:
            return DateFromDays(SaturatingFromDouble(std::trunc(p_.f)));
        case kTypeDecimal:
            return DateFromDays(p_.d.ToInt());
        case kTypeDateTime:
            return p_.dt.IsZero() ? date::ZeroDate : date::NewAt(p_.dt);
        case kTypeDate:
            return p_.date;
    }
    return date::ZeroDateVB;
}

DateTime Variant::toDateTime() const {
    switch (type_) {
        case kTypeBool:
            return datetime::ZeroDate().AddDate(0, 0, p_.b ? 1 : 0);
        case kTypeString:
            return datetime::Parse(asText()).value_or(datetime::ZeroDate());
        case kTypeInt:
            return datetime::ZeroDate().AddDate(0, 0, p_.i);
        case kTypeFloat:
            return DateTimeFromDays(p_.f);
        case kTypeDecimal:
            return DateTimeFromDays(p_.d.ToFloat64());
        case kTypeDateTime:
            return p_.dt;
        case kTypeDate:
            return DateStart(p_.date);
    }
    return datetime::ZeroDate();
}

Variant Variant::val() const {
    switch (type_) {
        case kTypeBool:
            return RInt(0);
        case kTypeString: {
            const Decimal d = decimal::Val(asText());
            return d.IsInt() ? RInt(d.ToInt()) : RDecimal(d);
        }
        case kTypeDateTime:
        case kTypeDate:
            return RFloat(toFloat64());
        default:
            return *this;
    }
}

bool Variant::isNumeric() const {
    if (type_ == kTypeString) return ParseNumber(asText()).has_value();
    return type_ != kTypeEmpty;
}

}  // namespace eventmodel::variant
