// The two text readers of Decimal, returning the stored count of ten-thousandths or why the text is no number.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "eventmodel/decimal/decimal.h"

namespace eventmodel::decimal::internal {

// Returns the strict reading of text with `point` as the decimal point (see FromString).
std::expected<std::int64_t, ErrorCode> ParseStrict(std::string_view text, char point) noexcept;

// Returns the reading of the leading number of text (see Val); the error only says that there is none.
std::expected<std::int64_t, ErrorCode> ParseLenient(std::string_view text) noexcept;

// Returns text without the white space at both ends (ASCII and the Unicode White_Space characters in UTF-8).
std::string_view TrimSpace(std::string_view text) noexcept;

}  // namespace eventmodel::decimal::internal
