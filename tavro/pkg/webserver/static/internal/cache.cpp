#include "tavro/pkg/webserver/static/internal/cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "lib/zvweb/request/internal/gzip.h"

namespace tavro::webserver::staticfiles::internal {

namespace {

// The map key of a path and a language, built in a buffer of the thread: no allocation per request.
const std::string& keyOf(std::string_view path, std::string_view lang) {
    thread_local std::string key;
    key.assign(path);
    key += '\0';
    key += lang;
    return key;
}

}  // namespace

bool CachedFile::Same(std::string_view servePath, const struct ::stat& st) const {
    return read && serve == servePath && dev == st.st_dev && ino == st.st_ino && size == st.st_size &&
           mtime.tv_sec == st.st_mtim.tv_sec && mtime.tv_nsec == st.st_mtim.tv_nsec;
}

const std::string& CachedFile::Gzipped() const {
    std::call_once(gzipOnce_, [this] {
        if (!lib::zvweb::request::internal::Compress(body, gzipped_)) gzipped_.clear();
    });
    return gzipped_;
}

namespace {

// What a kept file counts: its key, its body and the gzip form that may be made of it (never larger
// than the body by more than a few bytes).
std::size_t countOf(const std::string& key, const CachedFile& file) { return key.size() + 2 * file.body.size() + 256; }

}  // namespace

FileCache::FileCache() : FileCache(Limits{}) {}
FileCache::FileCache(Limits limits) : limits_(limits) {}

FileCache::Found FileCache::Find(std::string_view path, std::string_view lang) const {
    const std::string& key = keyOf(path, lang);
    std::shared_lock lock(mu_);
    const auto it = kept_.find(key);
    if (it == kept_.end()) return {};
    // The tick moves only when a file comes: a hit reads it, and writes only when it moved.
    if (const std::uint64_t tick = tick_.load(std::memory_order_relaxed);
        it->second.used.load(std::memory_order_relaxed) != tick) {
        it->second.used.store(tick, std::memory_order_relaxed);
    }
    return {it->second.file, std::chrono::steady_clock::now() - it->second.checked < kRecheck};
}

void FileCache::Put(std::string_view path, std::string_view lang, std::shared_ptr<const CachedFile> file) {
    if (!file || !file->read || file->body.size() > kMaxFileBytes) return;
    const std::string& key = keyOf(path, lang);
    const std::size_t bytes = countOf(key, *file);
    if (bytes > limits_.bytes) return;
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t tick = tick_.fetch_add(1, std::memory_order_relaxed) + 1;
    std::lock_guard lock(mu_);
    if (auto it = kept_.find(key); it != kept_.end()) {
        bytes_ -= it->second.bytes;
        kept_.erase(it);
    }
    makeRoom(bytes);
    auto [it, added] = kept_.try_emplace(key);
    it->second.file = std::move(file);
    it->second.checked = now;
    it->second.bytes = bytes;
    it->second.used.store(tick, std::memory_order_relaxed);
    bytes_ += bytes;
}

void FileCache::makeRoom(std::size_t adding) {
    if (kept_.size() < limits_.entries && bytes_ + adding <= limits_.bytes) return;
    // Down to seven eighths of the limits, so that the next files that come need no sweep of their own.
    const std::size_t entries = limits_.entries - limits_.entries / 8;
    const std::size_t bytes = limits_.bytes - limits_.bytes / 8;
    std::vector<std::pair<std::uint64_t, decltype(kept_)::iterator>> byUse;
    byUse.reserve(kept_.size());
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
        byUse.emplace_back(it->second.used.load(std::memory_order_relaxed), it);
    std::sort(byUse.begin(), byUse.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [used, it] : byUse) {
        if (kept_.size() < std::max<std::size_t>(entries, 1) && bytes_ + adding <= std::max(bytes, adding)) break;
        bytes_ -= it->second.bytes;
        kept_.erase(it);
    }
}

std::size_t FileCache::Entries() const {
    std::shared_lock lock(mu_);
    return kept_.size();
}

std::size_t FileCache::Bytes() const {
    std::shared_lock lock(mu_);
    return bytes_;
}

}  // namespace tavro::webserver::staticfiles::internal
