// What the tests of the format cache look at; no other package includes this.
#pragma once

#include <cstddef>

namespace qelserver::events::engine::times::internal {

// Returns the number of formats in the process-wide cache.
std::size_t CachedFormatCount();

}  // namespace qelserver::events::engine::times::internal
