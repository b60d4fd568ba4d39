#include "pdfcraft/pdf/imagecache/imagecache.h"

#include <openssl/sha.h>
#include <xxhash.h>

#include <mutex>

namespace pdfcraft::pdf::imagecache {

namespace {
std::array<unsigned char, 32> sha256(std::string_view s) {
    std::array<unsigned char, 32> out{};
    SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), out.data());
    return out;
}
}  // namespace

Result<Item> ImageCache::Process(std::string_view source, const Conversion& convert) {
    const std::uint64_t key = XXH64(source.data(), source.size(), 0);
    std::array<unsigned char, 32> sha{};
    bool haveSha = false;
    {
        std::shared_lock lock(itemsMux_);
        if (auto it = items_.find(key); it != items_.end() && it->second.sourceLen == source.size()) {
            lock.unlock();
            // Hashed without the lock; the entry is looked up again before it is trusted.
            sha = sha256(source);
            haveSha = true;
            lock.lock();
            if (auto again = items_.find(key);
                again != items_.end() && again->second.sourceLen == source.size() && again->second.sha == sha)
                return again->second.item;
        }
    }
    auto converted = convert(source);
    if (!converted) return converted;
    Item item = std::move(*converted);
    item.size = std::int64_t(item.Data ? item.Data->size() : 0) + std::int64_t(item.Mask ? item.Mask->size() : 0);
    if (!haveSha) sha = sha256(source);

    std::unique_lock lock(itemsMux_);
    if (auto it = items_.find(key); it != items_.end()) curSize_ -= it->second.item.size;
    items_[key] = Entry{item, source.size(), sha};
    curSize_ += item.size;
    for (auto it = items_.begin(); curSize_ > maxSize_ && it != items_.end();) {
        curSize_ -= it->second.item.size;
        it = items_.erase(it);
    }
    return item;
}

std::int64_t ImageCache::CurSize() const {
    std::shared_lock lock(itemsMux_);
    return curSize_;
}

std::size_t ImageCache::Len() const {
    std::shared_lock lock(itemsMux_);
    return items_.size();
}

std::unique_ptr<ImageCache> New(std::int64_t maxSize) { return std::make_unique<ImageCache>(maxSize); }

}  // namespace pdfcraft::pdf::imagecache
