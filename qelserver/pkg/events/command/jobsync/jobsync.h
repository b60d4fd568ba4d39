// jobsync: the serialised write path of one open event. Every change runs through WriteJob of the
// event's Sync: one writer at a time under the priority lock, inside the event file's shared
// transaction, then the after-write hook (recalculate, count, push triggers, forward). Reads that
// need several tables to agree run under the lock's read side (ReadJobConsistent). Writers that come
// in bursts (online registrations) use WriteJobBatchCommit20: up to 20 of them share one commit.
//
//   Sync sync(transaction, [&](const QELJob& job, bool settings) { AfterWrite(job, settings); });
//   Error err = sync.WriteJob(false, job, [&] { return participants.Save(p); });
//   sync.ReadJobConsistent([&] { rows = Query(); });
//
// There is no rollback: what a failed change wrote is committed, and the hook runs after every change.
// A write returns only once the transaction it joined is committed (another task's or a batch's may
// keep it open), with the commit's failure: no answer acknowledges what is not in the file.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <semaphore>

#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/events/command/jobsync/internal/waiterqueue.h"

namespace qelserver::events::command::jobsync {

using lib::log::errors::Error;
using lib::qelbase::job::QELJob;

// A reader/writer lock that prefers writers: a reader arriving while a writer holds or waits queues
// behind the writers, but after maxWritersInRow write grants in a row all waiting readers go first.
// Each queue is served first come first served. Waiting costs no allocation once the pool of wake-up
// slots is warm.
class PriorityRWMutex {
public:
    explicit PriorityRWMutex(int maxWritersInRow = 10) : maxWritersInRow_(maxWritersInRow) {}
    PriorityRWMutex(const PriorityRWMutex&) = delete;
    PriorityRWMutex& operator=(const PriorityRWMutex&) = delete;

    void Lock();
    void Unlock();
    void RLock();
    void RUnlock();

    struct State {
        int activeReaders = 0;
        bool writerActive = false;
        int writersInRow = 0;
        std::size_t waitingReaders = 0;
        std::size_t waitingWriters = 0;
    };
    // Returns the lock's state now (tests drive the lock by it).
    State Snapshot() const;

    // A one-token wake-up slot of a waiting request.
    struct Slot {
        std::binary_semaphore token{0};
    };

private:
    void schedule();
    void wait(internal::WaiterQueue<Slot*>& queue, std::unique_lock<std::mutex>& lock);

    mutable std::mutex mu_;
    internal::WaiterQueue<Slot*> readers_;
    internal::WaiterQueue<Slot*> writers_;
    int activeReaders_ = 0;
    bool writerActive_ = false;
    int writersInRow_ = 0;
    const int maxWritersInRow_;
};

// Lets at most `size` writers into one batch; once that many entered, later ones wait until the whole
// batch has left. The writer that empties a batch hands the places of the next one to the waiting
// writers at once, first come first served, so a batch fills as fast as a burst arrives and not as fast
// as its writers wake up.
class BatchGate {
public:
    explicit BatchGate(int size = 20) : size_(size) {}
    void Acquire();
    // Tells the gate that this member now holds its part of the batch's transaction.
    void Joined();
    // Returns once every member of the current batch holds its part, so the first to finish cannot
    // commit the transaction before the others have joined it.
    void AwaitBatchJoined();
    void Release();
    // Returns {entered, active} now (tests).
    std::pair<int, int> Snapshot() const;

private:
    mutable std::mutex mu_;
    std::condition_variable admittedCond_;
    std::condition_variable joinedCond_;
    const int size_;
    int entered_ = 0;
    int active_ = 0;
    int joined_ = 0;
    int waiting_ = 0;
    std::uint64_t nextTicket_ = 0;
    std::uint64_t admitted_ = 0;  // waiters with a ticket below this have a place
};

// The end of a transaction: its commit's failure, or no error once it is in the file.
using Outcome = std::shared_future<Error>;

// The event file's shared, counted transaction: Join begins one when none is open, else counts one
// more holder; Leave counts one less and commits when none is left.
class Transaction {
public:
    virtual ~Transaction() = default;
    virtual void Join() = 0;
    virtual void Leave() = 0;
    // Leave for a holder that answers only once its changes are committed: returns the end of the
    // transaction, or an invalid outcome when there is nothing to wait for (the calling task still holds
    // an outer part). The default waits for nothing.
    virtual Outcome LeaveAwaitable() {
        Leave();
        return {};
    }
};

class Sync {
public:
    // Run after every write job with the job and whether it changed the event's configuration.
    using AfterWrite = std::function<void(const QELJob& job, bool settingsChanged)>;
    using Change = std::function<Error()>;

    Sync(Transaction& transaction, AfterWrite afterWrite, int maxWritersInRow = 10, int batchSize = 20)
        : transaction_(transaction),
          afterWrite_(std::move(afterWrite)),
          globalMux_(maxWritersInRow),
          batchGate20_(batchSize) {}

    // Runs the change exclusively inside the file's transaction, then the hook; returns, once the
    // transaction is committed, the commit's failure or else the change's error. A crash inside the
    // change is answered "Panic handled in Sync.WriteJob" (-500) after the hook ran; a crash inside the
    // hook is logged and returns no error. The lock is always released before waiting for the commit.
    Error WriteJob(bool settingsChanged, const QELJob& job, const Change& change);
    // WriteJob for writers that may share one commit with up to 19 others; returns after that commit.
    Error WriteJobBatchCommit20(bool settingsChanged, const QELJob& job, const Change& change);
    // Runs the read under the read side of the lock; an exception passes on after the lock is released.
    void ReadJobConsistent(const std::function<void()>& read);

    PriorityRWMutex& GlobalMux() noexcept { return globalMux_; }
    BatchGate& Gate() noexcept { return batchGate20_; }

private:
    Transaction& transaction_;
    AfterWrite afterWrite_;
    PriorityRWMutex globalMux_;
    BatchGate batchGate20_;
};

}  // namespace qelserver::events::command::jobsync
