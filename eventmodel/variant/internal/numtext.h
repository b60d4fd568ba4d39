// Strict readers of integer and float texts, shared by ParseNumber and the text conversions.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "eventmodel/variant/variant.h"

namespace eventmodel::variant::internal {

// Returns the whole text read as a signed 64-bit decimal integer: an optional "+" or "-" and digits only.
std::expected<std::int64_t, NumberError::Code> ReadInt(std::string_view s) noexcept;

// Returns the whole text read as a 64-bit float: an optional sign, digits with an optional point and
// exponent, "inf", "infinity" and "nan" in any case, or hexadecimal "0x…p…"; no blanks. A value beyond the
// range is kRange; one too small for a float reads as the nearest (denormal or zero) float.
std::expected<double, NumberError::Code> ReadFloat(std::string_view s) noexcept;

// Calls f with s where every "," is replaced by "." (no allocation for short texts).
template <class F>
auto WithCommaAsPoint(std::string_view s, F&& f) {
    char buf[128];
    if (s.size() <= sizeof buf) {
        for (std::size_t i = 0; i < s.size(); ++i) buf[i] = s[i] == ',' ? '.' : s[i];
        return f(std::string_view(buf, s.size()));
    }
    std::string copy(s);
    for (char& c : copy)
        if (c == ',') c = '.';
    return f(std::string_view(copy));
}

}  // namespace eventmodel::variant::internal
