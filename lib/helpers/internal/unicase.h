// Unicode character properties on UTF-8 texts: simple case mapping, one code point at a time (no locale,
// no context, a byte that is not valid UTF-8 written as U+FFFD), and trimming of white space.
#pragma once

#include <string>
#include <string_view>

namespace lib::helpers::internal {

// The text with every character lower-cased.
std::string UnicodeLower(std::string_view text);
// The text with every character upper-cased.
std::string UnicodeUpper(std::string_view text);
// Writes UnicodeUpper(text) into out, reusing its storage.
void UnicodeUpperInto(std::string_view text, std::string& out);

// Whether UnicodeUpper(text) == upper, without making the upper-cased text.
bool UpperEquals(std::string_view text, std::string_view upper);

// The text without leading and trailing Unicode white space (ASCII blanks and line breaks, U+0085,
// the no-break spaces, the typographic spaces of U+2000 and U+3000, line and paragraph separators).
std::string_view TrimSpace(std::string_view text);

}  // namespace lib::helpers::internal
