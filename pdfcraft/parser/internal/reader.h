// reader: the value reader under the file parser. Each function takes the unread rest of the input
// and returns what it read, the rest after it and an error; on an error the rest is where reading
// stopped. Only the bytes of names and strings are copied; the rest is always a range of the input.
//
//   auto [value, rest, err] = readAny("<< /Type /Page /Parent 2 0 R >>");
//   value.Get<types::Dictionary>()->Find("Parent");   // the Reference 2 0
//
// Arrays and dictionaries nested deeper than kMaxNesting fail "value nested too deeply": the input
// comes from uploads, and nesting is recursion.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pdfcraft/types/object.h"

namespace pdfcraft::parser::internal {

using types::Error;
using types::Object;

inline constexpr int kMaxNesting = 256;

// What a reading function returns.
template <class T>
struct Read {
    T value{};
    std::string_view rest;
    Error err;
};

// Returns whether c is one of the six white-space bytes.
constexpr bool IsWhite(char c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
// Returns whether c is one of the delimiters % ( ) / < > [ ] { }.
constexpr bool IsDelimiter(char c) {
    return c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
           c == '}';
}

// Returns the rest without its leading white space.
std::string_view trimLeftWhiteChars(std::string_view rest);
// Skips white space and returns the word that follows (empty before a delimiter or the end).
Read<std::string_view> readWord(std::string_view rest);
// Returns the next two words; white space and delimiters before and between them are separators.
void nextTwoWords(std::string_view rest, std::string_view& first, std::string_view& second);
// Returns the decimal integer (optional sign, digits, in 64 bits) the word is, or false.
bool parseInt(std::string_view word, std::int64_t& out);

// Reads a keyword, number or reference.
Read<Object> readValue(std::string_view rest);
// Reads any value, skipping white space and comments before it; depth counts the enclosing arrays
// and dictionaries. With values set, each value read (elements and entries included) takes one from
// it, and none left fails "too many values": values decoded from a stream may be far more than the
// file's bytes.
Read<Object> readAny(std::string_view rest, int depth = 0, std::size_t* values = nullptr);
// Read one value of their kind, skipping white space first; each fails unless it begins with its
// opening character. readString gives the string's bytes, readComment the comment's.
Read<std::string> readName(std::string_view rest);
Read<std::string> readString(std::string_view rest);
Read<std::string> readHexString(std::string_view rest);
Read<types::Array> readArray(std::string_view rest, int depth = 0, std::size_t* values = nullptr);
Read<types::Dictionary> readDictionary(std::string_view rest, int depth = 0, std::size_t* values = nullptr);
Read<std::string> readComment(std::string_view rest);

}  // namespace pdfcraft::parser::internal
