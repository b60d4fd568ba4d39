// Text and file helpers shared by the file forms of the reference data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"

namespace lib::information::internal {

// Returns the lines of the text with every carriage return removed, split at line feeds.
std::vector<std::string_view> SplitLines(std::string_view text, std::string& scratch);
// Returns the fields of the line split at every sep.
std::vector<std::string_view> SplitFields(std::string_view line, char sep = ';');
// Returns the decimal integer the whole text spells (optional sign), else 0.
std::int64_t ParseInt(std::string_view s);
// Returns the text lower-cased (Unicode simple case folding).
std::string Lower(std::string_view s);
// Returns the text upper-cased (Unicode case mapping).
std::string Upper(std::string_view s);
// Returns the text with its first character upper-cased.
std::string Capitalize(std::string_view s);
// Returns whether the text can stand as one field of a ";"-separated line (no ";", CR or LF).
inline bool FitsInField(std::string_view s) { return s.find_first_of(";\r\n") == std::string_view::npos; }
// Returns the folder joined with the file name ("" = the current folder).
std::string JoinPath(const std::string& dir, std::string_view name);
// Returns the whole file; the error matches ErrNotExist() when the file is missing.
lib::log::errors::Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace lib::information::internal
