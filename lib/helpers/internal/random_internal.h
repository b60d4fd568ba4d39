// RandomStringWithCharset over a replaceable random source, so tests can make the source fail or
// hand out chosen values.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"

namespace lib::helpers::internal {

// Fills the bytes with random values; false when the source fails.
using RandomFill = std::function<bool(unsigned char* bytes, std::size_t size)>;

lib::log::errors::Result<std::string> RandomStringFrom(std::size_t n, std::string_view charset, const RandomFill& fill);

}  // namespace lib::helpers::internal
