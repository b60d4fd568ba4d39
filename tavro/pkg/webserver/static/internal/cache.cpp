#include "tavro/pkg/webserver/static/internal/cache.h"

#include <sys/stat.h>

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

FileCache::Found FileCache::Find(std::string_view path, std::string_view lang) const {
    const std::string& key = keyOf(path, lang);
    std::shared_lock lock(mu_);
    const auto it = kept_.find(key);
    if (it == kept_.end()) return {};
    return {it->second.file, std::chrono::steady_clock::now() - it->second.checked < kRecheck};
}

void FileCache::Put(std::string_view path, std::string_view lang, std::shared_ptr<const CachedFile> file) {
    if (!file || !file->read || file->body.size() > kMaxFileBytes) return;
    const std::string& key = keyOf(path, lang);
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mu_);
    auto it = kept_.find(key);
    if (it != kept_.end()) {
        bytes_ = bytes_ - it->second.file->body.size() + file->body.size();
        it->second = {std::move(file), now};
        return;
    }
    if (kept_.size() >= kMaxEntries || bytes_ + file->body.size() > kMaxBytes) {
        kept_.clear();
        bytes_ = 0;
    }
    bytes_ += file->body.size();
    kept_.emplace(key, Kept{std::move(file), now});
}

}  // namespace tavro::webserver::staticfiles::internal
