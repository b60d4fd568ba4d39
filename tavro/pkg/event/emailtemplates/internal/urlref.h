// urlref: whether a text reads as a URL reference (absolute or relative), the way HTTP clients parse
// the addresses they are handed.
#pragma once

#include <string_view>

namespace tavro::event::emailtemplates::internal {

// False for control characters, a bad "%" escape, a missing scheme before ":", a ":" in the first
// segment of a relative path, a host with characters no host has, and a port that is not digits.
bool IsURLReference(std::string_view url);

}  // namespace tavro::event::emailtemplates::internal
