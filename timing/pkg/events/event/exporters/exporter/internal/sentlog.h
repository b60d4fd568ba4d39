// sentlog: the raw data an exporter has finished with (sent, refused for good, or dropped by its
// definition's limits), in a file of its own that each one is written to before it counts, so that an
// exporter started again after a kill sends none of them twice. The file starts with the position up
// to which everything was finished ("B" line, written whole through a temporary file); each finished
// message then adds one "S" line with a single write. Every line carries the counters, so the last one
// read gives them back too. A kill of the process loses no line (the system keeps what was written);
// a line cut short by a crash of the machine is skipped on reading.
//
//   SentLog::Loaded was;
//   auto log = SentLog::Open(path, &was);                    // what an earlier run wrote
//   if (was.base) replayFrom = *was.base + 1;                 // and skip was.ids
//   (void)(*log)->Restart(position, stillAbove, counters);    // begins the file anew
//   (void)(*log)->Add(rawDataID, counters);                   // one write per finished message
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/log/errors/errors.h"

namespace timing::events::event::exporters::exporter::internal {

class SentLog {
public:
    struct Counters {
        std::int64_t written = 0;  // messages that reached the sender
        std::int64_t done = 0;     // messages finished in any way
    };
    struct Loaded {
        std::optional<std::int64_t> base;  // none: the file was missing or never begun
        Counters counters;
        std::vector<std::int64_t> ids;  // finished above the base, ascending
    };

    SentLog(int fd, std::string path, off_t size) : fd_(fd), path_(std::move(path)), size_(size) {}
    ~SentLog();
    SentLog(const SentLog&) = delete;
    SentLog& operator=(const SentLog&) = delete;

    // Opens the file (made 0600 when missing) and returns it; what it held goes into loaded.
    static ::lib::log::errors::Result<std::unique_ptr<SentLog>> Open(const std::string& path, Loaded* loaded);
    // Appends the finished raw-data ID with the counters after it; returns the write's error.
    ::lib::log::errors::Error Add(std::int64_t rawDataID, Counters counters);
    // Replaces the file with the base and the IDs above it (flushed, then renamed over it).
    ::lib::log::errors::Error Restart(std::int64_t base, const std::vector<std::int64_t>& above, Counters counters);
    // Returns the lines added since the last Restart.
    std::size_t Added() const { return added_; }

private:
    ::lib::log::errors::Error write(std::string_view line);

    int fd_;
    const std::string path_;
    off_t size_;  // bytes of whole lines
    std::size_t added_ = 0;
    std::string line_;  // reused for every line
};

}  // namespace timing::events::event::exporters::exporter::internal
