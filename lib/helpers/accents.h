// accents: folding of accented and other Latin letters to plain ASCII, for file names and searches.
//
//   lib::helpers::RemoveAccents("Ærøskøbing");   // "AEroskobing"
#pragma once

#include <string>
#include <string_view>

namespace lib::helpers {

// The text with every character from U+00C0 to U+02AB replaced by its ASCII form: the base letter of
// its canonical decomposition, a fixed text for ligatures and letters without one (Æ is "AE", ß "ss"),
// or "?" for the rest (× ÷ þ and most IPA letters). Other characters are copied; a byte that is not
// valid UTF-8 becomes U+FFFD.
std::string RemoveAccents(std::string_view text);

}  // namespace lib::helpers
