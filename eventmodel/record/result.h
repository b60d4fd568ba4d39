// The result type of the codec's readers.
#pragma once

#include <expected>
#include <string>

namespace eventmodel::record {

// Stand-in until the shared error value is available: the error is its message.
template <class T>
using Result = std::expected<T, std::string>;

}  // namespace eventmodel::record
