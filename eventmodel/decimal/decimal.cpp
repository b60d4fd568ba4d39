#include "eventmodel/decimal/decimal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>
#include <variant>

#include "eventmodel/decimal/internal/parse.h"

namespace eventmodel::decimal {

std::string Error::Message() const {
    switch (code) {
        case ErrorCode::kNotANumber:
            return "not a number";
        case ErrorCode::kOutOfRange:
            return "number out of range";
        case ErrorCode::kNotAValidNumber:
            return "not a valid number";
        case ErrorCode::kIncompatibleType:
            return "incompatible type for Decimal" + std::string(typeName);
    }
    return "not a number";
}

namespace {

// The halves-to-even rounding of the readers; the program never changes the floating-point rounding mode,
// so nearbyint rounds to nearest, ties to even.
std::int64_t RoundToEven(double x) noexcept { return SaturatingFromDouble(std::nearbyint(x)); }

std::expected<Decimal, Error> ToResult(std::expected<std::int64_t, ErrorCode> raw) noexcept {
    if (!raw) return std::unexpected(Error{raw.error(), {}});
    return Decimal::FromRaw(*raw);
}

}  // namespace

Decimal FromFloat(double f) noexcept { return Decimal::FromRaw(RoundToEven(f * 10000.0)); }

std::expected<Decimal, Error> FromString(std::string_view text) noexcept {
    return ToResult(internal::ParseStrict(text, '.'));
}

Decimal Val(std::string_view text) noexcept {
    auto raw = internal::ParseLenient(text);
    return Decimal::FromRaw(raw ? *raw : 0);
}

Decimal Decimal::MultFloat(double f) const noexcept {
    if (f == 1.0) return *this;
    return Decimal(RoundToEven(static_cast<double>(v_) / 10000.0 * f * 10000.0));
}

std::to_chars_result Decimal::ToChars(char* first, char* last) const noexcept {
    std::array<char, kMaxChars> buf;
    char* p = buf.data();
    const std::uint64_t magnitude = UnsignedAbs(v_);
    if (v_ < 0) *p++ = '-';
    p = std::to_chars(p, buf.data() + buf.size(), magnitude / kUnit).ptr;
    if (auto frac = static_cast<unsigned>(magnitude % kUnit); frac != 0) {
        *p++ = '.';
        int digits = 4;
        for (; frac % 10 == 0; frac /= 10) --digits;
        for (int i = digits - 1; i >= 0; --i, frac /= 10) p[i] = static_cast<char>('0' + frac % 10);
        p += digits;
    }
    const auto size = static_cast<std::size_t>(p - buf.data());
    if (static_cast<std::size_t>(last - first) < size) return {last, std::errc::value_too_large};
    return {std::copy_n(buf.data(), size, first), std::errc{}};
}

void Decimal::AppendTo(std::string& out) const {
    char buf[kMaxChars];
    out.append(buf, ToChars(buf, buf + kMaxChars).ptr);
}

std::string Decimal::ToString() const {
    std::string out;
    AppendTo(out);
    return out;
}

std::string Decimal::Format(int decimals, std::string_view decimalSeparator, std::string_view thousands) const {
    decimals = std::clamp(decimals, 0, 4);
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, UnsignedAbs(v_)).ptr;
    auto count = static_cast<std::size_t>(end - digits);
    if (count < 5) {  // pad to one integer digit and four fraction digits
        std::copy_backward(digits, end, digits + 5);
        std::fill_n(digits, 5 - count, '0');
        count = 5;
    }
    const std::string_view whole(digits, count - 4);
    const std::string_view fraction(digits + count - 4, static_cast<std::size_t>(decimals));

    std::string out;
    out.reserve(1 + whole.size() * (1 + thousands.size()) + decimalSeparator.size() + fraction.size());
    if (v_ < 0) out += '-';
    if (thousands.empty()) {
        out += whole;
    } else {
        for (std::size_t i = 0; i < whole.size(); ++i) {
            if (i > 0 && (whole.size() - i) % 3 == 0) out += thousands;
            out += whole[i];
        }
    }
    out += decimalSeparator;
    out += fraction;
    return out;
}

void Decimal::MarshalJSON(std::string& out) const { AppendTo(out); }

std::expected<void, Error> Decimal::UnmarshalJSON(std::string_view raw) {
    const auto begin = raw.find_first_not_of('"');
    const auto text =
        begin == std::string_view::npos ? std::string_view{} : raw.substr(begin, raw.find_last_not_of('"') + 1 - begin);
    return UnmarshalText(text);
}

std::expected<void, Error> Decimal::UnmarshalText(std::string_view text) {
    auto d = FromString(text);
    if (!d) return std::unexpected(d.error());
    *this = *d;
    return {};
}

void Decimal::MarshalXML(std::string& out, std::string_view name) const {
    out += '<';
    out += name;
    out += '>';
    AppendTo(out);
    out += "</";
    out += name;
    out += '>';
}

std::expected<void, Error> Decimal::UnmarshalXML(std::string_view charData) { return UnmarshalText(charData); }

std::expected<void, Error> Decimal::Scan(const sqlvalue::Value& value) {
    auto fromText = [this](std::string_view text) -> std::expected<void, Error> {
        auto d = FromString(text);
        *this = d.value_or(Decimal{});
        if (!d) return std::unexpected(d.error());
        return {};
    };
    auto incompatible = [](std::string_view name) -> std::expected<void, Error> {
        return std::unexpected(Error{ErrorCode::kIncompatibleType, name});
    };
    return std::visit(
        [&](const auto& v) -> std::expected<void, Error> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, double>) {
                *this = Decimal(RoundToEven(v * 10000.0));
                return {};
            } else if constexpr (std::is_same_v<T, std::string>) {
                return fromText(v);
            } else if constexpr (std::is_same_v<T, sqlvalue::Blob>) {
                return fromText(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                // SQLite hands back a column holding "12" as the integer 12: whole units.
                std::int64_t raw = 0;
                if (__builtin_mul_overflow(v, kUnit, &raw)) {
                    *this = Decimal{};
                    return std::unexpected(Error{ErrorCode::kOutOfRange, {}});
                }
                *this = Decimal(raw);
                return {};
            } else if constexpr (std::is_same_v<T, bool>) {
                return incompatible("bool");
            } else if constexpr (std::is_same_v<T, sqlvalue::TimePoint>) {
                return incompatible("time");
            } else {
                static_assert(std::is_same_v<T, sqlvalue::Null>);
                return incompatible("null");
            }
        },
        value);
}

}  // namespace eventmodel::decimal
