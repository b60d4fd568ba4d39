// random: random texts from a character set, for keys of kiosks, presenters and the like.
//
//   auto key = helpers::RandomStringWithCharset(32, "abcdefghijklmnopqrstuvwxyz0123456789");
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"

namespace lib::helpers {

// The 62 letters and digits of public access keys.
inline constexpr std::string_view kAlphaNumeric = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A text of n characters, each drawn uniformly from the bytes of `charset` with the system's secure
// random source; an error when the random source fails or n > 0 with an empty set.
lib::log::errors::Result<std::string> RandomStringWithCharset(std::size_t n, std::string_view charset);

}  // namespace lib::helpers
