#include "qelserver/pkg/events/command/jobsync/jobsync.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "lib/helpers/rpanic/rpanic.h"

namespace qelserver::events::command::jobsync {

namespace errors = lib::log::errors;

namespace {

// The process-wide pool of wake-up slots; slots are made when none is free and kept for good.
class SlotPool {
public:
    PriorityRWMutex::Slot* Take() {
        {
            std::lock_guard lock(mu_);
            if (!free_.empty()) {
                auto* s = free_.back();
                free_.pop_back();
                return s;
            }
        }
        return new PriorityRWMutex::Slot();
    }
    void Give(PriorityRWMutex::Slot* s) {
        std::lock_guard lock(mu_);
        free_.push_back(s);
    }

private:
    std::mutex mu_;
    std::vector<PriorityRWMutex::Slot*> free_;
};

SlotPool& slotPool() {
    static auto* pool = new SlotPool();
    return *pool;
}

}  // namespace

void PriorityRWMutex::wait(internal::WaiterQueue<Slot*>& queue, std::unique_lock<std::mutex>& lock) {
    Slot* slot = slotPool().Take();
    queue.Push(slot);
    schedule();
    lock.unlock();
    // The grantor has counted this request as holding the lock before putting the token in.
    slot->token.acquire();
    slotPool().Give(slot);
}

void PriorityRWMutex::RLock() {
    std::unique_lock lock(mu_);
    if (writerActive_ || !writers_.Empty()) {
        wait(readers_, lock);
        return;
    }
    ++activeReaders_;
    writersInRow_ = 0;
}

void PriorityRWMutex::RUnlock() {
    std::lock_guard lock(mu_);
    if (--activeReaders_ == 0) schedule();
}

void PriorityRWMutex::Lock() {
    std::unique_lock lock(mu_);
    if (writerActive_ || activeReaders_ > 0 || !readers_.Empty() || !writers_.Empty()) {
        wait(writers_, lock);
        return;
    }
    writerActive_ = true;
    ++writersInRow_;
}

void PriorityRWMutex::Unlock() {
    std::lock_guard lock(mu_);
    writerActive_ = false;
    schedule();
}

void PriorityRWMutex::schedule() {
    if (writerActive_) return;
    const bool w = !writers_.Empty();
    const bool c = w && writersInRow_ < maxWritersInRow_;
    const bool r = !readers_.Empty();
    if (w && activeReaders_ == 0) {
        if (c || !r) {
            Slot* s = writers_.Pop();
            writerActive_ = true;
            ++writersInRow_;
            s->token.release();
            return;
        }
    } else {
        // Waiting readers stay behind a waiting writer while active readers finish.
        if (!r || c) return;
    }
    writersInRow_ = 0;
    while (!readers_.Empty()) {
        Slot* s = readers_.Pop();
        ++activeReaders_;
        s->token.release();
    }
}

PriorityRWMutex::State PriorityRWMutex::Snapshot() const {
    std::lock_guard lock(mu_);
    return State{activeReaders_, writerActive_, writersInRow_, readers_.Size(), writers_.Size()};
}

void BatchGate::Acquire() {
    std::unique_lock lock(mu_);
    if (waiting_ == 0 && entered_ < size_) {
        ++entered_;
        ++active_;
        return;
    }
    const std::uint64_t ticket = nextTicket_++;
    ++waiting_;
    // The releaser counted this writer as entered and active before waking it.
    admittedCond_.wait(lock, [&] { return ticket < admitted_; });
}

void BatchGate::Joined() {
    std::lock_guard lock(mu_);
    if (++joined_ == entered_) joinedCond_.notify_all();
}

void BatchGate::AwaitBatchJoined() {
    std::unique_lock lock(mu_);
    joinedCond_.wait(lock, [&] { return joined_ >= entered_; });
}

void BatchGate::Release() {
    std::lock_guard lock(mu_);
    if (--active_ > 0) return;
    const int next = std::min(size_, waiting_);
    entered_ = next;
    active_ = next;
    joined_ = 0;
    waiting_ -= next;
    admitted_ += std::uint64_t(next);
    if (next > 0) admittedCond_.notify_all();
}

std::pair<int, int> BatchGate::Snapshot() const {
    std::lock_guard lock(mu_);
    return {entered_, active_};
}

namespace {

// Returns the failure of the awaited commit; none when there is nothing to wait for.
Error awaitCommit(const Outcome& end) {
    if (!end.valid()) return {};
    return end.get();
}

}  // namespace

Error Sync::WriteJob(bool settingsChanged, const QELJob& job, const Change& change) {
    Outcome committed;
    Error result;
    {
        struct Unlock {
            PriorityRWMutex& m;
            ~Unlock() { m.Unlock(); }
        };
        globalMux_.Lock();
        Unlock unlock{globalMux_};
        bool finished = false;
        transaction_.Join();
        lib::helpers::rpanic::Handler("Sync.WriteJob", [&] {
            result = change();
            finished = true;
        });
        committed = transaction_.LeaveAwaitable();
        // A crashed change may have written part of its work, which is committed now: it is recalculated
        // and counted like any other, and the caller hears of the failure.
        if (!finished) result = errors::New("Panic handled in Sync.WriteJob", errors::ErrNo{500});
        bool hookDone = false;
        lib::helpers::rpanic::Handler("Sync.WriteJob", [&] {
            if (afterWrite_) afterWrite_(job, settingsChanged);
            hookDone = true;
        });
        if (!hookDone) result = Error();
    }
    // Outside the lock: the holder that keeps the transaction open may be waiting for it.
    if (Error failed = awaitCommit(committed)) return failed;
    return result;
}

Error Sync::WriteJobBatchCommit20(bool settingsChanged, const QELJob& job, const Change& change) {
    batchGate20_.Acquire();
    transaction_.Join();
    batchGate20_.Joined();
    Error result = WriteJob(settingsChanged, job, change);
    batchGate20_.AwaitBatchJoined();
    const Outcome committed = transaction_.LeaveAwaitable();
    // Out of the gate before waiting: the writers that complete the batch must be able to finish.
    batchGate20_.Release();
    if (Error failed = awaitCommit(committed)) return failed;
    return result;
}

void Sync::ReadJobConsistent(const std::function<void()>& read) {
    struct RUnlock {
        PriorityRWMutex& m;
        ~RUnlock() { m.RUnlock(); }
    };
    globalMux_.RLock();
    RUnlock unlock{globalMux_};
    read();
}

}  // namespace qelserver::events::command::jobsync
