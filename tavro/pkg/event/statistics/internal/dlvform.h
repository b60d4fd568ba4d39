// The stand-in of the federation's event report form: one A4 page whose interactive form (object 502)
// holds the text fields the report fills, at the federation form's object numbers. Replaceable by the
// real form, which keeps the same numbers.
#pragma once

#include <string>

namespace tavro::event::statistics::internal {

// Returns the form's PDF bytes, made once.
const std::string& DLVForm();

}  // namespace tavro::event::statistics::internal
