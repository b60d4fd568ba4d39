// imagecache: converted pictures (compressed samples, mask and colour space) kept for the life of
// the process under the hash of their source bytes, within a byte budget.
//
//   auto cache = imagecache::New(100 << 20);
//   auto item = cache->Process(bytes, [](std::string_view src) -> Result<Item> { ... convert ... });
//
// A hit is confirmed by the source's length and SHA-256 besides its XXH64 key, so two pictures that
// share a 64-bit hash never get each other's pixels.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "pdfcraft/types/page.h"

namespace pdfcraft::pdf::imagecache {

using lib::log::errors::Result;

struct Item {
    std::shared_ptr<const std::string> Data;  // zlib stream of the colour samples
    std::shared_ptr<const std::string> Mask;  // zlib stream of the alpha bytes; null when none
    types::ColorSpaceFamily ColorModel;
    std::int64_t size = 0;  // bytes of Data and Mask; set by the cache
};

using Conversion = std::function<Result<Item>(std::string_view source)>;

class ImageCache {
public:
    explicit ImageCache(std::int64_t maxSize) : maxSize_(maxSize) {}

    // The item for the source bytes: the stored one on a hit, else convert's result, stored within the
    // budget. A conversion error is returned and nothing stored. Thread-safe; converts outside the lock.
    Result<Item> Process(std::string_view source, const Conversion& convert);

    // Sum of the sizes of the stored items, and their number.
    std::int64_t CurSize() const;
    std::size_t Len() const;

private:
    friend struct CacheTestAccess;
    struct Entry {
        Item item;
        std::size_t sourceLen = 0;
        std::array<unsigned char, 32> sha{};
    };
    std::unordered_map<std::uint64_t, Entry> items_;
    mutable std::shared_mutex itemsMux_;
    std::int64_t maxSize_;
    std::int64_t curSize_ = 0;
};

// Returns an empty cache with the budget in bytes.
std::unique_ptr<ImageCache> New(std::int64_t maxSize);

}  // namespace pdfcraft::pdf::imagecache
