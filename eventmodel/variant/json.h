// json: Variants from decoded JSON and texts, and the JSON forms of a Variant.
//
// Two forms are written:
//   - the cell form (ToJSON, writeAsJSON; the "JSON" and "JSON#" table outputs): the empty Variant and zero
//     dates are "", floats use the float text form (no exponent), dates and date-times are strings, within
//     number signs when typed ("#2024-05-01#"). ToJSON escapes texts like the generic writer (<, >, & as
//     \u003c, \u003e, \u0026); writeAsJSON uses WriteJSONString of eventmodel/variant/jsonstring, which
//     leaves them alone.
//   - the generic form (AppendJSON, MarshalJSON; records and VariantMap): the empty Variant is null, floats
//     are the shortest JSON number (exponent below 1e-6 and from 1e21 on), texts as the generic writer.
// A float that is infinite or not a number has no JSON number: both forms write it as "", the empty cell.
//
// Reading (ToVariant2, TextToVariant): numbers become floats, texts in the shape of a date or date-time
// become one when they read as one (typed: only within number signs), anything else stays a text.
//
//   using namespace eventmodel::variant;
//   ToJSON(RDate(date::New(2024, 5, 1)), true);        // "\"#2024-05-01#\""
//   TextToVariant("#2024-05-01#", true);               // the date 2024-05-01
//   TextToVariant("2024-05-01", true);                 // the text: no number signs
//   std::string out;
//   AppendJSON(out, RFloat(1e-7));                     // 1e-7
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "eventmodel/variant/variant.h"

namespace eventmodel::variant {

// Returns the Variant of one decoded JSON value: every number a float, booleans and texts (see
// TextToVariant) as such; null, arrays and objects the empty Variant.
Variant ToVariant2(const nlohmann::json& v, bool typed);
// Returns the integer Variant of a whole number that a caller passes directly.
inline Variant ToVariant2(std::int64_t i, bool /*typed*/) { return RInt(i); }
// Returns ToVariant2(v, false).
Variant ToVariant(const nlohmann::json& v);

// Returns the Variant of a decoded JSON text. typed false: 10 bytes with "-" at 4 and 7 read by ParseISO
// give a date, 19, 20 or 25 bytes in that shape read by datetime::Parse a date-time. typed true: the same
// inside one marker byte at each end (12, 21, 22, 27 bytes, "-" at 5 and 8). Anything else, or a shape that
// does not read, is the whole text.
Variant TextToVariant(std::string_view s, bool typed);

// Returns the cell form of v, with <, > and & escaped as the generic writer does.
std::string ToJSON(const Variant& v, bool typed);
// Appends the cell form of v to out, texts written by WriteJSONString (<, > and & unchanged).
void writeAsJSON(const Variant& v, std::string& out, bool typed);

// Appends the generic JSON form of v to out (null for the empty Variant).
void AppendJSON(std::string& out, const Variant& v);
// Returns the generic JSON form of v.
std::string MarshalJSON(const Variant& v);

}  // namespace eventmodel::variant
