#include "eventmodel/decimal/internal/parse.h"

#include <algorithm>
#include <array>
#include <limits>

namespace eventmodel::decimal::internal {

namespace {

constexpr bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The largest whole part a Decimal can hold; larger ones are out of range whatever follows.
constexpr std::uint64_t kMaxWhole = std::numeric_limits<std::int64_t>::max() / 10000;

// Reads the whole part: an optional "+", then one or more digits and nothing else (a "-" never reaches here,
// the caller has taken the leading ones). A syntax error anywhere wins over the range.
std::expected<std::uint64_t, ErrorCode> ParseWhole(std::string_view s) noexcept {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::unexpected(ErrorCode::kNotANumber);
    std::uint64_t value = 0;
    bool tooLarge = false;
    for (char c : s) {
        if (!IsDigit(c)) return std::unexpected(ErrorCode::kNotANumber);
        value = value * 10 + static_cast<unsigned>(c - '0');
        tooLarge = tooLarge || value > kMaxWhole;
        if (tooLarge) value = 0;  // keeps the product small; the value no longer matters
    }
    if (tooLarge) return std::unexpected(ErrorCode::kOutOfRange);
    return value;
}

// Reads the fraction digits: one or more digits, of which the first four count and the rest are cut.
std::expected<std::uint64_t, ErrorCode> ParseFraction(std::string_view s) noexcept {
    if (s.empty() || !std::all_of(s.begin(), s.end(), IsDigit)) return std::unexpected(ErrorCode::kNotANumber);
    constexpr std::array<unsigned, 5> kScale = {0, 1000, 100, 10, 1};
    const std::size_t n = std::min<std::size_t>(s.size(), 4);
    unsigned value = 0;
    for (std::size_t i = 0; i < n; ++i) value = value * 10 + static_cast<unsigned>(s[i] - '0');
    return std::uint64_t{value * kScale[n]};
}

// The length of the white-space character at the start (or end) of s, 0 when there is none. Besides ASCII
// these are U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
std::size_t MultiByteSpace(std::string_view c) noexcept {
    auto u = [&](std::size_t i) { return static_cast<unsigned char>(c[i]); };
    if (c.size() == 2) return u(0) == 0xC2 && (u(1) == 0x85 || u(1) == 0xA0) ? 2 : 0;
    if (c.size() != 3) return 0;
    if (u(0) == 0xE1) return u(1) == 0x9A && u(2) == 0x80 ? 3 : 0;
    if (u(0) == 0xE3) return u(1) == 0x80 && u(2) == 0x80 ? 3 : 0;
    if (u(0) != 0xE2) return 0;
    if (u(1) == 0x80) return (u(2) >= 0x80 && u(2) <= 0x8A) || u(2) == 0xA8 || u(2) == 0xA9 || u(2) == 0xAF ? 3 : 0;
    return u(1) == 0x81 && u(2) == 0x9F ? 3 : 0;
}

constexpr bool IsAsciiSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::size_t LeadingSpace(std::string_view s) noexcept {
    if (s.empty()) return 0;
    if (IsAsciiSpace(s.front())) return 1;
    for (std::size_t len : {2, 3}) {
        if (s.size() >= len && MultiByteSpace(s.substr(0, len)) != 0) return len;
    }
    return 0;
}

std::size_t TrailingSpace(std::string_view s) noexcept {
    if (s.empty()) return 0;
    if (IsAsciiSpace(s.back())) return 1;
    for (std::size_t len : {2, 3}) {
        if (s.size() >= len && MultiByteSpace(s.substr(s.size() - len)) != 0) return len;
    }
    return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) noexcept {
    while (std::size_t n = LeadingSpace(text)) text.remove_prefix(n);
    while (std::size_t n = TrailingSpace(text)) text.remove_suffix(n);
    return text;
}

std::expected<std::int64_t, ErrorCode> ParseStrict(std::string_view text, char point) noexcept {
    // Each leading "-" negates what the rest reads; counted rather than recursed, so no text can exhaust the
    // stack.
    const std::size_t minuses = std::min(text.find_first_not_of('-'), text.size());
    const bool negative = minuses % 2 == 1;
    text.remove_prefix(minuses);

    const std::size_t at = text.find(point);
    if (at != std::string_view::npos && text.find(point, at + 1) != std::string_view::npos) {
        return std::unexpected(ErrorCode::kNotAValidNumber);
    }
    // The magnitude: at most kMaxWhole × 10000 + 9999, so it fits 64 unsigned bits.
    std::uint64_t magnitude = 0;
    if (at != 0) {
        auto whole = ParseWhole(text.substr(0, at));
        if (!whole) return std::unexpected(whole.error());
        magnitude = *whole * 10000;
    }
    if (at != std::string_view::npos) {
        auto fraction = ParseFraction(text.substr(at + 1));
        if (!fraction) return std::unexpected(fraction.error());
        magnitude += *fraction;
    }
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // |INT64_MIN|
    if (magnitude > kLimit - (negative ? 0 : 1)) return std::unexpected(ErrorCode::kOutOfRange);
    return negative ? WrapNeg(static_cast<std::int64_t>(magnitude)) : static_cast<std::int64_t>(magnitude);
}

std::expected<std::int64_t, ErrorCode> ParseLenient(std::string_view text) noexcept {
    text = TrimSpace(text);
    while (!text.empty() && text.front() == '+') text = TrimSpace(text.substr(1));
    if (text.empty()) return std::unexpected(ErrorCode::kNotANumber);

    // The longest leading run of an optional "-", digits and at most one point ("." or ",").
    std::size_t end = text.front() == '-' ? 1 : 0;
    char point = 0;
    for (; end < text.size(); ++end) {
        const char c = text[end];
        if (IsDigit(c)) continue;
        if ((c == '.' || c == ',') && point == 0) {
            point = c;
            continue;
        }
        break;
    }
    std::string_view run = text.substr(0, end);
    if (run.size() > 1 && run.back() == point) run.remove_suffix(1);
    return ParseStrict(run, point != 0 ? point : '.');
}

}  // namespace eventmodel::decimal::internal
