// httpparams: the parameters of a query text ("a=1&name=x"), as the event server reads the query part
// of path-addressed jobs. Names are compared lower-cased; only the first value of a name counts.
//
//   lib::helpers::HTTPParams params;
//   params.Parse("Name=A%20b&x=1&x=2", false);
//   params.GetString("name");   // "A b"
//   params.GetInt("X");         // 1
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "eventmodel/decimal/decimal.h"

namespace lib::helpers {

class HTTPParams {
public:
    // Replaces the parameters by those of query (the part after "?"). Pairs holding ";" or a malformed
    // %-escape are skipped. With windows1252 set, values are decoded from Windows-1252 into UTF-8.
    void Parse(std::string_view query, bool windows1252);

    // Returns whether the parameter was given, also with an empty value.
    bool Exists(std::string_view name) const;
    // Returns the value, or "" when the parameter is missing.
    std::string GetString(std::string_view name) const;
    // Returns the value read as a decimal 64-bit integer (optional sign and digits only); 0 when missing,
    // not such a number or out of range.
    std::int64_t GetInt(std::string_view name) const;
    // Returns the value read by the strict Decimal reader; 0 when missing or invalid.
    eventmodel::decimal::Decimal GetDecimal(std::string_view name) const;
    // Returns true for "1", "-1" and texts of at most 4 bytes that upper-case to TRUE, YES, JA or WAHR.
    bool GetBool(std::string_view name) const;

private:
    const std::string* Find(std::string_view name) const;

    std::unordered_map<std::string, std::string> params_;  // lower-cased name -> value
};

}  // namespace lib::helpers
