// writer: the passing writer of one timing-event user. Device connections queue their converted
// passings here; a sender task, alive only while passings wait, sends them to the event server in
// batches ("times/add", b = n/2 + 1 held between 200 and 1,000), retries a failed batch every 10 s
// ahead of newer passings, and raises the connections' counters for every stored passing. With a
// journal, every passing is in the journal before AddPassing returns and leaves it once stored, so
// that what was not stored outlives the process; the journal's leftovers are queued first. Memory
// holds at most kInMemory of them: the rest, newer, only the journal holds until the sender reads
// them back, so a long outage of the event server costs disk, not memory, and no link has to slow
// down. A writer whose journal cannot be opened refuses passings, as a full one does, and tries to
// open it again.
//
//   Writer w(user, cache::SystemClock(), [&] { return OpenJournal(dir, key, limit); }, [] { /* moved */ });
//   auto n = w.AddPassing(passing, refs);   // queue length, or "passing queue full"
//   w.Retry();                              // the event server is back: try now
//   w.Close();                              // one last try; what is left stays in the journal
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "eventmodel/timing.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/cache/clock.h"
#include "timing/pkg/events/event/connections/connection/connection.h"
#include "timing/pkg/events/event/journal.h"

namespace timing::events::event {

using Clock = ::lib::qelbase::qelclient::cache::Clock;
using connections::connection::WriteRefs;
using ::lib::log::errors::Error;
using ::lib::log::errors::Result;

class EventUser;

// Opens the writer's journal; empty: the writer keeps none.
using JournalOpener = std::function<Result<std::unique_ptr<Journal>>()>;

class Writer {
public:
    static constexpr std::size_t kQueueLimit = 100000;
    static constexpr auto kQueueFullAfter = std::chrono::seconds(30);
    static constexpr auto kGatherWait = std::chrono::milliseconds(100);
    static constexpr auto kRetryWait = std::chrono::seconds(10);
    static constexpr int kFailuresLogged = 100;                      // every this many failures in a row log an error
    static constexpr auto kJournalReopen = std::chrono::seconds(2);  // between two tries to open it
    // Passings a writer with a journal holds in memory, the batch in flight included.
    static constexpr std::size_t kInMemory = connections::connection::kQueuedInMemory;

    // Without journal nothing outlives the process; stored runs after every stored batch.
    Writer(EventUser& user, std::shared_ptr<const Clock> clock, JournalOpener journal = {},
           std::function<void()> stored = {});
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Queues the passing (taking it over only then) and makes sure a sender task runs; returns the
    // number held in memory, or a refusal: without journal "passing queue full" when more than 100,000
    // wait and nothing was written for 30 s; the journal's ("passing journal full", "disk full"),
    // "passing journal not available" while it cannot be opened; "passing writer closed" for good.
    Result<std::size_t> AddPassing(eventmodel::PassingToProcess&& p, WriteRefs refs);
    // Sends what waits now: starts the sender, or cuts short its wait for the next try.
    void Retry();
    // Returns when the event server last took a batch; none before the first.
    std::optional<Clock::TimePoint> LastSuccessfulWrite() const;
    // Returns the number of passings waiting, in memory and in the journal only.
    std::size_t QueueLength() const;
    // Returns the number of waiting passings only the journal holds.
    std::size_t OnDiskOnly() const;
    // Returns whether a sender task exists.
    bool Sending() const { return writeScheduled_.load() == 1; }
    // Stops the sender after one last try and waits for it; what is then left stays in the journal
    // (without one it is dropped), logged. Later passings are refused ("passing writer closed").
    void Close();

private:
    struct queueItem {
        eventmodel::PassingToProcess p;
        WriteRefs refs;
    };
    // The counters of the passings only the journal holds, oldest first; neighbours with the same
    // counters share one entry.
    class TailRefs {
    public:
        void Push(WriteRefs r, std::size_t n = 1);
        WriteRefs Pop();
        std::size_t Size() const { return size_; }
        void Clear();

    private:
        std::deque<std::pair<WriteRefs, std::size_t>> runs_;
        std::size_t size_ = 0;
    };

    void needWrite();  // under queueMux_
    void run();
    Error write();
    // Waits d on the clock, or until Retry when retry is given (set then); returns false when Close
    // came first.
    bool pause(std::chrono::nanoseconds d, bool* retry = nullptr);
    // Under queueMux_, into batch_ / batchRefs_, reading the journal's tail when memory holds too few;
    // a read error of the journal when nothing could be taken.
    Error shiftNextBatch();
    void unshiftBatch();  // under queueMux_
    // Opens the journal when it is wanted and missing, at most every kJournalReopen; under queueMux_.
    void openJournal();

    EventUser& eventUser_;
    std::shared_ptr<const Clock> clock_;
    std::atomic<std::int32_t> writeScheduled_{0};
    mutable std::shared_mutex lastSuccessfulWriteMux_;
    std::optional<Clock::TimePoint> lastSuccessfulWrite_;
    std::deque<queueItem> queue_;
    TailRefs tail_;             // behind queue_, with the journal's tail (under queueMux_)
    std::size_t inFlight_ = 0;  // the batch being sent (under queueMux_)
    mutable std::mutex queueMux_;
    std::condition_variable_any wake_;  // on queueMux_: Close and Retry
    bool closing_ = false;
    bool retryNow_ = false;
    JournalOpener opener_;
    std::unique_ptr<Journal> journal_;  // written under queueMux_
    Error journalError_;                // why it could not be opened
    std::optional<std::chrono::steady_clock::time_point> journalTried_;
    std::function<void()> stored_;
    bool closed_ = false;
    std::thread task_;
    // The batch in flight; only the sender task touches them.
    std::vector<eventmodel::PassingToProcess> batch_;
    std::vector<WriteRefs> batchRefs_;
};

// Returns the size of the next batch of a queue of n passings: n/2 + 1 held between 200 and 1,000,
// at most n.
std::size_t BatchSize(std::size_t n);

}  // namespace timing::events::event
