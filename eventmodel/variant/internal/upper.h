// Unicode upper-casing for the text conversions. Kept apart so that it can join the shared ICU case and
// collation layer.
#pragma once

#include <string>
#include <string_view>

namespace eventmodel::variant::internal {

// Returns s upper-cased by the Unicode rules of the root locale (ASCII without calling ICU); invalid UTF-8
// is returned unchanged.
std::string UpperCase(std::string_view s);

}  // namespace eventmodel::variant::internal
