// arabic: Arabic words joined into their presentation forms, as far as the font has glyphs for them,
// and the words and the text between them put into right-to-left order. Texts are UTF-8.
//
//   std::string shown = arabic::Shape("\u0628\u0628 abc", font);  // "abc \uFE90\uFE91"
#pragma once

#include <string>
#include <string_view>

#include "pdfcraft/pdf/pdf.h"

namespace pdfcraft::pdftext::arabic {

// Returns the text with each Arabic word shaped and reversed, the pieces between them stripped of
// white space at both ends, all pieces in reverse order joined by single spaces; a text without
// characters of the Arabic block comes back unchanged.
std::string Shape(std::string_view text, const pdf::FontHandler& font);

// Returns whether every character is white space or lies in the Arabic block (true for "").
bool IsArabic(std::u32string_view text);
// Returns the text without the vowel marks and the tatweel, Alef Wasla written as Alef.
std::u32string RemoveHarakat(std::u32string_view text);

}  // namespace pdfcraft::pdftext::arabic
