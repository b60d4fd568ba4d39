// Strict reading of decimal integers, shared by the query, list and range helpers.
#pragma once

#include <charconv>
#include <cstdint>
#include <expected>
#include <string_view>
#include <system_error>

namespace lib::helpers::internal {

// The value of text read as a signed 64-bit decimal integer: an optional "+" or "-", then one or more
// ASCII digits and nothing else. Fails with invalid_argument, or result_out_of_range for too many digits.
inline std::expected<std::int64_t, std::errc> ParseInt64(std::string_view text) {
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    if (text.empty()) return std::unexpected(std::errc::invalid_argument);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc::result_out_of_range && end == text.data() + text.size()) return std::unexpected(ec);
    if (ec != std::errc() || end != text.data() + text.size()) return std::unexpected(std::errc::invalid_argument);
    return v;
}

}  // namespace lib::helpers::internal
