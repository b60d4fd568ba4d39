// Unicode simple case mapping of UTF-8 texts, one code point at a time (no locale, no context), with
// a byte that is not valid UTF-8 written as U+FFFD. ASCII texts take a fast path.
#pragma once

#include <string>
#include <string_view>

namespace lib::helpers::internal {

// The text with every character lower-cased.
std::string UnicodeLower(std::string_view text);
// The text with every character upper-cased.
std::string UnicodeUpper(std::string_view text);

}  // namespace lib::helpers::internal
