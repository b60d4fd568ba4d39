#include <locale.h>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include "eventmodel/variant/internal/numtext.h"
#include "eventmodel/variant/variant.h"

namespace eventmodel::variant {

namespace internal {

std::expected<std::int64_t, NumberError::Code> ReadInt(std::string_view s) noexcept {
    std::size_t start = 0;
    if (!s.empty() && s[0] == '+') start = 1;
    // from_chars takes a "-" itself but no "+"; after a "+" a digit must follow.
    if (start == 1 && (s.size() < 2 || s[1] < '0' || s[1] > '9')) return std::unexpected(NumberError::Code::kSyntax);
    std::int64_t v = 0;
    const char* first = s.data() + start;
    const char* last = s.data() + s.size();
    const auto [p, ec] = std::from_chars(first, last, v, 10);
    if (ec == std::errc::result_out_of_range) return std::unexpected(NumberError::Code::kRange);
    if (ec != std::errc{} || p != last) return std::unexpected(NumberError::Code::kSyntax);
    return v;
}

namespace {

bool EqualFoldASCII(std::string_view a, std::string_view lower) noexcept {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// from_chars reports both overflow and underflow as out of range; only overflow is an error, so the rare
// case is decided again by strtod in the C locale.
std::expected<double, NumberError::Code> ResolveOutOfRange(std::string_view text, bool hex) noexcept {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char buf[512];
    std::size_t n = 0;
    if (hex) {
        buf[n++] = '0';
        buf[n++] = 'x';
    }
    if (text.size() + n >= sizeof buf) return std::unexpected(NumberError::Code::kRange);
    for (char c : text) buf[n++] = c;
    buf[n] = '\0';
    const double v = strtod_l(buf, nullptr, cLocale);
    if (std::isinf(v)) return std::unexpected(NumberError::Code::kRange);
    return v;
}

}  // namespace

std::expected<double, NumberError::Code> ReadFloat(std::string_view s) noexcept {
    bool negative = false;
    std::string_view body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body.empty()) return std::unexpected(NumberError::Code::kSyntax);
    if (EqualFoldASCII(body, "inf") || EqualFoldASCII(body, "infinity")) return negative ? -HUGE_VAL : HUGE_VAL;
    if (EqualFoldASCII(body, "nan")) {
        if (body.size() != s.size()) return std::unexpected(NumberError::Code::kSyntax);  // no sign on NaN
        return std::nan("");
    }
    auto format = std::chars_format::general;
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
        body.remove_prefix(2);
        // The hexadecimal form needs its binary exponent.
        if (body.find_first_of("pP") == std::string_view::npos) return std::unexpected(NumberError::Code::kSyntax);
        format = std::chars_format::hex;
    }
    const char c0 = body.empty() ? '\0' : body[0];
    const bool digitOrPoint = (c0 >= '0' && c0 <= '9') || (format == std::chars_format::hex &&
                                                           ((c0 >= 'a' && c0 <= 'f') || (c0 >= 'A' && c0 <= 'F')));
    if (!digitOrPoint && c0 != '.') return std::unexpected(NumberError::Code::kSyntax);
    double v = 0;
    const char* last = body.data() + body.size();
    const auto [p, ec] = std::from_chars(body.data(), last, v, format);
    if (p != last || (ec != std::errc{} && ec != std::errc::result_out_of_range))
        return std::unexpected(NumberError::Code::kSyntax);
    if (ec == std::errc::result_out_of_range) {
        auto r = ResolveOutOfRange(body, format == std::chars_format::hex);
        if (!r) return r;
        v = *r;
    }
    return negative ? -v : v;
}

}  // namespace internal

std::string_view NumberError::Message() const noexcept {
    switch (code) {
        case Code::kRange:
            return "value out of range";
        case Code::kNotANumber:
            return "not a number";
        case Code::kSyntax:
            break;
    }
    return "invalid syntax";
}

std::expected<Variant, NumberError> ParseNumber(std::string_view s) {
    return internal::WithCommaAsPoint(s, [](std::string_view t) -> std::expected<Variant, NumberError> {
        const std::size_t point = t.find('.');
        if (point == std::string_view::npos) {
            auto i = internal::ReadInt(t);
            if (!i) return std::unexpected(NumberError{i.error()});
            return RInt(*i);
        }
        if (t.find('.', point + 1) != std::string_view::npos)
            return std::unexpected(NumberError{NumberError::Code::kNotANumber});
        if (t.size() - point - 1 > 4) {
            auto f = internal::ReadFloat(t);
            if (!f) return std::unexpected(NumberError{f.error()});
            return RFloat(*f);
        }
        auto d = decimal::FromString(t);
        if (!d)
            return std::unexpected(NumberError{d.error().code == decimal::ErrorCode::kOutOfRange
                                                   ? NumberError::Code::kRange
                                                   : NumberError::Code::kSyntax});
        return RDecimal(*d);
    });
}

// ---- float text form ----

void AppendFloat(std::string& out, double x) {
    if (std::isnan(x)) {
        out += "NaN";
        return;
    }
    if (std::isinf(x)) {
        out += x > 0 ? "+Inf" : "-Inf";
        return;
    }
    // The shortest digits come from the scientific form; fixed notation would print the exact binary value
    // of large numbers.
    char sci[32];
    const auto r = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
    std::string_view text(sci, static_cast<std::size_t>(r.ptr - sci));
    bool negative = false;
    if (text[0] == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    char digits[20];
    std::size_t n = 0;
    for (char c : text.substr(0, e))
        if (c != '.') digits[n++] = c;
    int exponent = 0;
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    const long pointPos = exponent + 1;  // digits before the decimal point
    const long fraction = static_cast<long>(n) - pointPos;
    if (fraction > 9) {
        char fixed[64];
        const auto f = std::to_chars(fixed, fixed + sizeof fixed, x, std::chars_format::fixed, 8);
        std::string_view ft(fixed, static_cast<std::size_t>(f.ptr - fixed));
        while (ft.back() == '0') ft.remove_suffix(1);
        if (ft.back() == '.') ft.remove_suffix(1);
        out += ft;
        return;
    }
    if (negative) out += '-';
    if (pointPos <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-pointPos), '0');
        out.append(digits, n);
    } else if (pointPos >= static_cast<long>(n)) {
        out.append(digits, n);
        out.append(static_cast<std::size_t>(pointPos - static_cast<long>(n)), '0');
    } else {
        out.append(digits, static_cast<std::size_t>(pointPos));
        out += '.';
        out.append(digits + pointPos, n - static_cast<std::size_t>(pointPos));
    }
}

std::string FormatFloat(double x) {
    std::string out;
    AppendFloat(out, x);
    return out;
}

}  // namespace eventmodel::variant
