// pdftext: text put into the visual order in which the text operators show it, left to right.
//
//   page.TextShowing_Tj(pdftext::StringModifications(run, *font));
#pragma once

#include <string>
#include <string_view>

#include "pdfcraft/pdf/pdf.h"

namespace pdfcraft::pdftext {

// Returns the text (UTF-8) ready to be shown: Arabic shaped, right-to-left segments reversed.
std::string StringModifications(std::string_view text, const pdf::FontHandler& font);

// Returns the text with its right-to-left segments reversed when it starts with a right-to-left
// character (U+0591 to U+06EF); ASCII letters and digits switch to left to right.
std::u32string reverseRTLString(std::u32string_view text);

}  // namespace pdfcraft::pdftext
