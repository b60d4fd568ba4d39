// latin9: UTF-8 text to ISO-8859-15 (Latin-9) bytes, for documents whose readers ask for that
// character set. Unlike the Windows-1252 conversion, nothing is replaced: a character the set cannot
// hold fails the whole conversion, so no document goes out with silently changed text.
//
//   auto bytes = lib::helpers::StringToISO885915("Preis 5 €");   // "Preis 5 \xA4"
//   if (!bytes) Show(bytes.error().Text());                       // the offending character
#pragma once

#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"

namespace lib::helpers {

// Returns the ISO-8859-15 bytes of the UTF-8 text; fails with a description of the first byte
// sequence that is not UTF-8 or character ISO-8859-15 has not ("U+0141 at byte 3").
lib::log::errors::Result<std::string> StringToISO885915(std::string_view text);

}  // namespace lib::helpers
