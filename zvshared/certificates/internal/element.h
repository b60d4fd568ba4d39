// element: what the PDF and the HTML drawing of a layout element share: the element's look for one
// record, its colour word, and its field value.
#pragma once

#include <string>
#include <string_view>

#include "eventmodel/certificate/certificate.h"
#include "zvshared/certificates/chipbarcode.h"
#include "zvshared/format/format.h"

namespace zvshared::certificates::internal {

// The colour words of elements.
enum class Keyword { kNone, kTransparent, kPerfo, kChip, kArucoChip, kInvChip };

// Returns the colour word the text is, compared without regard to case, or kNone.
Keyword ColorKeyword(std::string_view color);

// Returns whether a picture name names a PDF file (ends with ".pdf" in any case).
bool IsPDFName(std::string_view name);

// Returns the record's value of the field, or nullptr when the name has no position in the record.
const eventmodel::variant::Variant* FieldValue(const Record& record, const FieldIndex& fields, const std::string& name);

// Returns the element's look for the record: its styles, colour (FontColorCMYK, else FontColor as an
// integer text), outline, transparency and font size, then the codes of its format field; Alignment
// is 0 left, 1 centre, 2 right; an outline without colour is black.
format::DynamicFormat PrepareFormat(const eventmodel::certificate::Element& e, const Record& record,
                                    const FieldIndex& fields);

}  // namespace zvshared::certificates::internal
