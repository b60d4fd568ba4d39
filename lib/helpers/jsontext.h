// jsontext: JSON written and read by hand: quoting a text as a JSON string, and the message of a JSON
// error answer.
//
//   std::string out = "{\"msg\":";
//   lib::helpers::AddJSONStringToBuilder(out, "a<b");   // "a\u003cb"
//   out += "}";
//   lib::helpers::ParseJSONError(R"({"error":"not found"})");   // "not found"
#pragma once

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

}  // namespace lib::helpers
