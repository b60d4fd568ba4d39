// cache: a look at the result cache of SanitizeUGCCached, for tests.
#pragma once

#include <cstddef>

namespace zvshared::htmlsanitize::internal {

// Inputs of at most this many bytes are cached.
inline constexpr std::size_t kMaxCachedInput = 4096;
// When the stored results add up to more than this, the cache is emptied.
inline constexpr std::size_t kMaxCacheSize = 4 << 20;

struct CacheState {
    std::size_t entries = 0;
    std::size_t size = 0;  // bytes of the results stored since the cache was last emptied
};

// Returns the number of entries and the size sum, read under the cache's lock.
CacheState cacheState();
// Empties the cache.
void clearCache();

}  // namespace zvshared::htmlsanitize::internal
