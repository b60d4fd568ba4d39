// httpparams: the parameters of a query text ("a=1&name=x"), as the event server reads the query part
// of path-addressed jobs. Names are compared lower-cased; only the first value of a name counts.
// Parse keeps a copy of the text and only cuts it into pairs; escapes are checked and values decoded
// when a name is looked up, so a long parameter that the handler never asks for costs next to nothing.
//
//   lib::helpers::HTTPParams params;
//   params.Parse("Name=A%20b&x=1&x=2", false);
//   params.GetString("name");   // "A b"
//   params.GetInt("X");         // 1
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/decimal/decimal.h"

namespace lib::helpers {

// Returns the form-decoded text: "+" is a blank, "%XX" that byte; none for a malformed escape.
std::optional<std::string> QueryUnescape(std::string_view s);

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
    // A stretch of text_.
    struct Span {
        std::uint32_t off = 0, len = 0;
    };
    struct Pair {
        Span key, value;
    };
    static constexpr std::size_t kInline = 8;

    std::string_view text(Span s) const { return std::string_view(text_).substr(s.off, s.len); }
    const Pair* Find(std::string_view name) const;
    // The decoded value of a pair Find gave: a view of text_ when nothing needs decoding, else scratch.
    std::string_view Value(const Pair& p, std::string& scratch) const;

    std::string text_;
    bool windows1252_ = false;
    std::size_t count_ = 0;
    std::array<Pair, kInline> first_{};  // the first pairs, without an allocation
    std::vector<Pair> more_;
};

}  // namespace lib::helpers
