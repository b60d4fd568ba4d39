// jsontext: JSON written and read by hand: quoting a text as a JSON string, the message of a JSON
// error answer, and the check of how deep JSON from outside nests before a reader that recurses
// takes it (jsonparse.h parses with that check).
//
//   std::string out = "{\"msg\":";
//   lib::helpers::AddJSONStringToBuilder(out, "a<b");   // "a\u003cb"
//   out += "}";
//   lib::helpers::ParseJSONError(R"({"error":"not found"})");   // "not found"
//   lib::helpers::JSONDepthWithin("[[1]]", 1);                  // false
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lib::helpers {

// Appends text as a quoted JSON string: tab, line feed and carriage return as \t \n \r, quote and
// backslash escaped, other control characters and & < > as \u00xx, U+2028 and U+2029 escaped, and
// each byte that is not valid UTF-8 as \ufffd; everything else (DEL included) copied.
void AddJSONStringToBuilder(std::string& builder, std::string_view text);

// The non-empty text under the key "error" (any letter case) of a JSON object body; otherwise the
// whole body.
std::string ParseJSONError(std::string_view body);

// The deepest nesting of arrays and objects that JSON from outside is read with: far more than any
// document of the system holds, and few enough frames for every reader that recurses.
inline constexpr std::size_t kMaxJSONDepth = 128;

// Returns whether no array or object of the text lies more than maxDepth levels deep (the outermost
// is level 1; brackets inside strings do not count). One pass over the bytes, allocating nothing; it
// does not check that the text is JSON.
bool JSONDepthWithin(std::string_view text, std::size_t maxDepth = kMaxJSONDepth);

}  // namespace lib::helpers
