// budget: the bytes the server keeps for all its clients at once (answers waiting for a slow client), and
// the spooler of bodies too long for memory, which writes them to nameless temporary files within a budget.
#pragma once

#include <atomic>
#include <cstdint>

#include "lib/helpers/tempfile/tempfile.h"

namespace lib::zvweb::httpserver::internal {

// Bytes the server keeps for its clients at once, within a total.
class Budget {
public:
    explicit Budget(std::int64_t total) : total_(total) {}
    // Returns whether n more bytes fit, and takes them.
    bool Reserve(std::int64_t n) {
        if (used_.fetch_add(n) + n <= total_) return true;
        used_.fetch_sub(n);
        return false;
    }
    void Release(std::int64_t n) { used_.fetch_sub(n); }

private:
    const std::int64_t total_;
    std::atomic<std::int64_t> used_{0};
};

// Temporary files for bodies too long to keep in memory, within a budget of all at once. A file has
// no name (or loses it at once), so it is gone when closed, also after a crash.
class Spooler : public Budget {
public:
    Spooler(std::int64_t perBody, std::int64_t total) : Budget(total), perBody_(perBody) {}
    std::int64_t PerBody() const { return perBody_; }
    // Returns a new empty file, one that holds none when none can be made.
    static lib::helpers::tempfile::TempFile Open();

private:
    const std::int64_t perBody_;
};

}  // namespace lib::zvweb::httpserver::internal
