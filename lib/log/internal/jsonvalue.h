// A decoded JSON value as the console and GELF formats read a record: numbers keep their exact text,
// objects are maps (a key given twice keeps the later value, keys in ascending byte order).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"

namespace lib::log::internal {

struct JValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    std::string text;  // the number's exact text, the decoded string, "true"/"false"
    std::vector<JValue> items;
    std::map<std::string, JValue> members;
};

// Parses one JSON object (blanks around it allowed); the error text reads as the standard JSON
// reader's ("invalid character 'x' looking for beginning of value", "unexpected end of JSON input").
errors::Result<std::map<std::string, JValue>> ParseObject(std::string_view data);
// Returns whether s parses as one JSON string, and its decoded text in out.
bool ParseString(std::string_view s, std::string& out);

// Appends the value in compact JSON as the standard encoder writes a decoded value again: keys sorted,
// texts with <, > and & escaped, numbers in their exact text.
void AppendCompact(std::string& out, const JValue& v);

}  // namespace lib::log::internal
