// names: cutting the tail of a split field name into its dot-separated parts.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace qelserver::events::engine::fields::splitfields::internal {

// Returns the parts of text between the dots that stand outside quotes, brackets, parentheses and
// "#" date literals (empty parts kept); none when one of those is left open or closed unopened, or
// the text ends with a ".".
std::optional<std::vector<std::string_view>> dotSplit(std::string_view text);

}  // namespace qelserver::events::engine::fields::splitfields::internal
