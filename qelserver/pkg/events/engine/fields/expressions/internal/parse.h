// The byte scans of the expression parser.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qelserver/pkg/events/engine/fields/expressions/functions.h"

namespace qelserver::events::engine::fields::expressions::internal {

// Returns whether the text holds one of the characters that can make it an expression.
bool HasTriggerCharacter(std::string_view text);

// Returns the operator of the longest of the first 3, 2 or 1 bytes of rest (any letter case) and its
// length; null when none is one.
std::shared_ptr<const Operator> IsOperatorBeginning(std::string_view rest, const Functions& functions,
                                                    std::size_t& length);

// Returns the parts of the text: operands (trimmed) at even places, operators as written at odd ones.
std::vector<std::string_view> SplitParts(std::string_view text, const Functions& functions);

// Returns the parameter texts (trimmed) of a call's parameter text.
std::vector<std::string_view> SplitFuncParams(std::string_view text);

// Returns the expression of a text template (the text after its "#").
std::string ConvertFullTextExp(std::string_view text);

}  // namespace qelserver::events::engine::fields::expressions::internal
