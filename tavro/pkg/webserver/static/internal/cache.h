// The files the static file server served lately, kept in memory by path and language (the code of
// the translation served, never the client's text), so that a request for a known file reads nothing
// from disk and compresses nothing again.
//
//   FileCache cache;
//   auto found = cache.Find("/index.htm", "de");
//   if (!found.fresh) { ...look at the file again...; cache.Put("/index.htm", "de", file); }
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/helpers/resources/resources.h"

namespace tavro::webserver::staticfiles::internal {

// One version of a served file: where it lies, what tells its version from another, and its bytes.
struct CachedFile {
    std::string serve;  // the path served in the web folder: the translated copy, or the path itself
    // The version read; a change of any of these is another file.
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    std::chrono::system_clock::time_point modTime;
    std::string tag;           // the modification time in local time, 14 digits
    std::string lastModified;  // the modification time as an HTTP date
    int lifetime = -1;         // the browser cache lifetime of the path asked for; -1: the default
    bool read = false;         // body holds the file (false: nothing was read, the answer needs no bytes)
    std::string body;
    // A file too large to keep is not read whole: its bytes go out from here as the client takes them.
    std::shared_ptr<const lib::helpers::resources::File> open;

    // Returns whether the file on disk (from fstat) is this version.
    bool Same(std::string_view servePath, const struct ::stat& st) const;
    // Returns the body gzip-compressed, made on the first call; empty when compressing failed.
    const std::string& Gzipped() const;

private:
    mutable std::once_flag gzipOnce_;
    mutable std::string gzipped_;
};

class FileCache {
public:
    // A file larger than this is not kept: it is sent from the file, piece by piece.
    static constexpr std::size_t kMaxFileBytes = std::size_t(8) << 20;
    // A kept file is served this long after it was last looked at without looking again.
    static constexpr std::chrono::milliseconds kRecheck{1000};

    struct Limits {
        // What all kept files may hold together: key, body and the gzip form it may make.
        std::size_t bytes = std::size_t(64) << 20;
        // Kept (path, language) pairs at most.
        std::size_t entries = 4096;
    };
    // Past either limit the files used least lately go first.
    FileCache();
    explicit FileCache(Limits limits);

    struct Found {
        std::shared_ptr<const CachedFile> file;  // null: none kept
        bool fresh = false;                      // looked at within kRecheck: serve it as it is
    };
    // Returns the file kept for the path and language.
    Found Find(std::string_view path, std::string_view lang) const;
    // Keeps the file, looked at now, for the path and language; a file not read or too large is not kept.
    void Put(std::string_view path, std::string_view lang, std::shared_ptr<const CachedFile> file);
    // Returns the pairs kept and the bytes they count.
    std::size_t Entries() const;
    std::size_t Bytes() const;

private:
    struct Kept {
        std::shared_ptr<const CachedFile> file;
        std::chrono::steady_clock::time_point checked;
        std::size_t bytes = 0;
        // The tick of its last use (the tick moves with each file put); set under the shared lock.
        mutable std::atomic<std::uint64_t> used{0};
    };
    // Drops the least used entries until `adding` more bytes and one more entry fit.
    void makeRoom(std::size_t adding);

    const Limits limits_;
    mutable std::shared_mutex mu_;
    std::unordered_map<std::string, Kept> kept_;
    std::size_t bytes_ = 0;
    mutable std::atomic<std::uint64_t> tick_{0};
};

}  // namespace tavro::webserver::staticfiles::internal
