// jsonstring: the JSON string writer of Variant cells (the "JSON" and "JSON#" table outputs).
//
// It differs on purpose from the generic writer of records (eventmodel/record AppendJSONString): <, > and
// & and DEL stay as they are, and the controls \b and \f have their short escapes. Otherwise: quote and
// backslash escaped with a backslash, \t \n \r short, other bytes below 32 as \u00xx (lower-case hex),
// U+2028 and U+2029 as \u2028 and \u2029, each byte that does not start a valid UTF-8 character as \ufffd.
//
//   std::string out;
//   eventmodel::variant::jsonstring::WriteJSONString("a<b\t\"c\"", out);   // out == R"("a<b\t\"c\"")"
#pragma once

#include <string>
#include <string_view>

namespace eventmodel::variant::jsonstring {

// Appends s to out as a JSON string, quotes included.
void WriteJSONString(std::string_view s, std::string& out);

}  // namespace eventmodel::variant::jsonstring
