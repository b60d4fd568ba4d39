#include "qelserver/pkg/events/memdb/gen/locked/rw_lock.h"

#include <array>
#include <cstddef>
#include <stdexcept>

namespace qelserver::events::memdb::gen::locked {

namespace {

#ifndef NDEBUG
// Locks held by this thread, to turn a re-entry (a deadlock in waiting) into a panic.
struct HeldLocks {
    std::array<const RwLock*, 32> locks{};
    std::size_t count = 0;

    void add(const RwLock* l) {
        for (std::size_t i = 0; i < count && i < locks.size(); ++i) {
            if (locks[i] == l) {
                throw std::logic_error("RwLock taken twice by one thread: the lock is not re-entrant");
            }
        }
        if (count < locks.size()) locks[count] = l;
        ++count;
    }
    void remove(const RwLock* l) {
        std::size_t n = count < locks.size() ? count : locks.size();
        for (std::size_t i = n; i-- > 0;) {
            if (locks[i] == l) {
                for (std::size_t j = i + 1; j < n; ++j) locks[j - 1] = locks[j];
                --count;
                return;
            }
        }
        if (count > locks.size()) --count;  // an untracked entry beyond the table
    }
};
thread_local HeldLocks heldLocks;
#endif

}  // namespace

#ifndef NDEBUG
void RwLock::noteTaking(const RwLock* l) { heldLocks.add(l); }
void RwLock::noteReleased(const RwLock* l) noexcept { heldLocks.remove(l); }
#endif

void RwLock::lock() {
    noteTaking(this);
    // Counted as waiting first: from now on no new reader enters.
    std::uint32_t s = state_.fetch_add(kWaiter, std::memory_order_relaxed) + kWaiter;
    for (;;) {
        if ((s & (kWriter | kReaders)) == 0) {
            if (state_.compare_exchange_weak(s, (s - kWaiter) | kWriter, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                return;
            }
            continue;
        }
        state_.wait(s, std::memory_order_relaxed);
        s = state_.load(std::memory_order_relaxed);
    }
}

bool RwLock::try_lock() {
    noteTaking(this);
    std::uint32_t s = state_.load(std::memory_order_relaxed);
    while ((s & (kWriter | kReaders)) == 0) {
        if (state_.compare_exchange_weak(s, s | kWriter, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    }
    noteReleased(this);
    return false;
}

void RwLock::unlock() {
    noteReleased(this);
    state_.fetch_and(~kWriter, std::memory_order_release);
    state_.notify_all();  // readers and writers that wait; no system call when none does
}

void RwLock::waitShared() {
    std::uint32_t s;
    do {
        leaveShared();
        s = state_.load(std::memory_order_relaxed);
        while ((s & (kWriter | kWaiters)) != 0) {
            state_.wait(s, std::memory_order_relaxed);
            s = state_.load(std::memory_order_relaxed);
        }
        s = state_.fetch_add(1, std::memory_order_acquire);
    } while ((s & (kWriter | kWaiters)) != 0);
}

bool RwLock::try_lock_shared() {
    noteTaking(this);
    std::uint32_t s = state_.load(std::memory_order_relaxed);
    while ((s & (kWriter | kWaiters)) == 0) {
        if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed)) return true;
    }
    noteReleased(this);
    return false;
}

}  // namespace qelserver::events::memdb::gen::locked
