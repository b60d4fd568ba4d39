// Reading one raw JSON value as the date readers need it: its kind, and for a string its decoded text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace eventmodel::date::internal {

enum class JSONKind { kNull, kBool, kNumber, kString, kObject, kArray };

struct JSONToken {
    JSONKind kind;
    std::string text;  // the decoded content of a string
};

// The kind of the raw value (white space around it allowed) and, for a string, its content with escapes
// decoded. A malformed string is an error.
std::expected<JSONToken, std::string> ReadJSONToken(std::string_view raw);

// "null", "bool", "number", "string", "object" or "array".
std::string_view KindName(JSONKind kind);

}  // namespace eventmodel::date::internal
