// journal: the passings one writer took from its devices and the event server has not confirmed yet,
// kept in a file of the data folder so that they outlive the process. Each passing is written (one
// line) before the writer acknowledges it; a confirmation of the oldest n passings is one more line;
// once nothing is pending the file is emptied. The newest pending passings may be held by the file
// alone (the tail: what the writer has no room for in memory), read back in order as it needs them. A journal that
// holds its limit refuses more passings
// ("passing journal full"), and so does one whose disk is full ("disk full"); a write that fails or
// stops short is cut back to the last whole line. A task of the journal flushes what was written to
// the disk within 100 ms. The file's name encodes the timing event and the user, so that the start of
// the program finds the journals it has to send; an open journal is locked, so a second one for the
// same key (in this process or another) is refused while the first is open.
//
//   auto j = event::OpenJournal(dir, {"localhost", 1023, "ab12", 0}, 1'000'000, 10'000);
//   for (auto& p : (*j)->TakeLoaded()) queue.push_back(p);   // what an earlier run left, up to 10,000
//   (void)(*j)->Append(passing, queue.size() >= 10'000);     // before AddPassing returns
//   (*j)->ReadTail(1000, [&](auto* p) { if (p) batch.push_back(std::move(*p)); });
//   (*j)->Confirm(batch.size());                             // "times/add" answered
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "eventmodel/timing.h"
#include "lib/log/errors/errors.h"

namespace timing::events::event {

// Whose passings a journal keeps: one user of one timing event.
struct JournalKey {
    std::string Host;
    std::int64_t Port = 0;
    std::string EventID;
    std::int64_t UserID = 0;
    bool operator==(const JournalKey&) const = default;
};

class Journal {
public:
    static constexpr auto kSyncEvery = std::chrono::milliseconds(100);

    // Takes over the open file (appending and readable, size bytes long) and its lock file; the file's
    // pending passings are loaded and then tail more, the first of those at byte tailAt.
    Journal(int fd, int lockFd, std::string path, std::size_t limit, off_t size,
            std::vector<eventmodel::PassingToProcess> loaded, std::size_t tail = 0, off_t tailAt = 0);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Returns the passings an earlier run left unconfirmed, oldest first, once, as far as they were
    // loaded (the rest is the tail); they count as pending.
    std::vector<eventmodel::PassingToProcess> TakeLoaded();
    // Writes the passing at the end (on the disk within 100 ms); with diskOnly (always while a tail
    // exists) it joins the tail. "passing journal full" when the limit is pending, "disk full" when the
    // disk (or the file-size limit) has no room, another write error otherwise; a refused passing
    // leaves the file as it was. Not safe for concurrent calls (nor any call below but Sync).
    ::lib::log::errors::Error Append(const eventmodel::PassingToProcess& p, bool diskOnly = false);
    // Hands up to max passings from the front of the tail to each, oldest first (they stay pending
    // until confirmed); a line that no longer reads is handed as nullptr, logged and counted no more.
    // Returns a read error; what was handed before it is out of the tail.
    ::lib::log::errors::Error ReadTail(std::size_t max, const std::function<void(eventmodel::PassingToProcess*)>& each);
    // Returns the number of pending passings only the file holds.
    std::size_t Tail() const { return tail_; }
    // Marks the oldest n pending passings stored; the file is emptied when none is left.
    void Confirm(std::size_t n);
    // Flushes what was written to the disk now (safe beside Append and Confirm).
    void Sync();
    // Returns the number of passings written and not confirmed.
    std::size_t Pending() const { return pending_; }
    const std::string& Path() const { return path_; }

private:
    // Writes line_ at the end; on a failure or a short write the file is cut back to its last whole
    // line and the error returned.
    ::lib::log::errors::Error writeLine();
    void runSync(std::stop_token stop);
    void wrote();

    int fd_;
    int lockFd_;
    const std::string path_;
    const std::size_t limit_;
    std::size_t pending_ = 0;
    off_t size_ = 0;  // bytes of whole lines
    std::vector<eventmodel::PassingToProcess> loaded_;
    std::string line_;  // reused for every line
    std::size_t tail_ = 0;
    // What was read of the file from the tail's front on: bytes from file offset readAt_, the tail's
    // front at readPos_ in them.
    std::string read_;
    off_t readAt_ = 0;
    std::size_t readPos_ = 0;
    std::atomic<bool> dirty_{false};
    std::mutex syncMu_;
    std::condition_variable_any syncWake_;
    std::jthread syncer_;  // last: started when the rest is ready
};

// Returns a file name for the parts: their hexadecimal bytes joined by NUL bytes, then the ending, so
// that any host or event ID gives a plain name that gives the parts back.
std::string KeyFileName(std::initializer_list<std::string_view> parts, std::string_view ending);

// Opens (creating it 0600, and the folder 0700) the journal of the key in dir and reads what it holds,
// loading the first inMemory pending passings (the rest stays the tail); lines a killed process left
// half-written are skipped. "passing journal in use" while another journal of the key is open.
::lib::log::errors::Result<std::unique_ptr<Journal>> OpenJournal(
    const std::string& dir, const JournalKey& key, std::size_t limit,
    std::size_t inMemory = std::numeric_limits<std::size_t>::max());
// Returns the keys of the journals in dir that hold pending passings.
std::vector<JournalKey> PendingJournals(const std::string& dir);

}  // namespace timing::events::event
