// RwLock: a reader/writer lock that prefers writers.
//
// A writer that waits keeps new readers out until it has had its turn, so a constant stream of
// readers can neither starve a write nor the eviction of an idle table. glibc's default rwlock
// (and with it std::shared_mutex) prefers readers, which is why the containers use this one.
// It meets the SharedLockable requirements, so std::unique_lock and std::shared_lock work:
//
//   RwLock mux;
//   { std::shared_lock r(mux); /* read */ }
//   { std::unique_lock w(mux); /* write */ }
//
// The lock is not re-entrant. Builds without NDEBUG throw std::logic_error when a thread takes a
// lock it already holds (in either mode) instead of deadlocking.
//
// One atomic word holds the state: entering and leaving shared is one atomic add each, inline, and
// waiting is a futex wait on that word (std::atomic wait and notify).
#pragma once

#include <atomic>
#include <cstdint>

namespace qelserver::events::memdb::gen::locked {

class RwLock {
public:
    RwLock() noexcept = default;
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    // Takes the lock exclusively; waits for readers and writers to leave.
    void lock();
    // Returns true when the lock was taken exclusively without waiting.
    bool try_lock();
    void unlock();

    // Takes the lock shared; waits while a writer holds it or waits for it.
    void lock_shared() {
        noteTaking(this);
        if ((state_.fetch_add(1, std::memory_order_acquire) & (kWriter | kWaiters)) != 0) waitShared();
    }
    // Returns true when the lock was taken shared without waiting.
    bool try_lock_shared();
    void unlock_shared() noexcept {
        noteReleased(this);
        leaveShared();
    }

private:
    // Readers inside (low 20 bits), writers waiting (next 11 bits), a writer inside (top bit).
    static constexpr std::uint32_t kReaders = (1u << 20) - 1;
    static constexpr std::uint32_t kWaiter = 1u << 20;
    static constexpr std::uint32_t kWaiters = 0x7FFu << 20;
    static constexpr std::uint32_t kWriter = 1u << 31;

    // Steps back out of a shared entry that found a writer inside or waiting, waits until there is
    // none and enters again.
    void waitShared();
    void leaveShared() noexcept {
        const std::uint32_t before = state_.fetch_sub(1, std::memory_order_release);
        // The last reader out lets a waiting writer in.
        if ((before & kReaders) == 1 && (before & kWaiters) != 0) state_.notify_all();
    }

#ifdef NDEBUG
    static void noteTaking(const RwLock*) noexcept {}
    static void noteReleased(const RwLock*) noexcept {}
#else
    // Record the locks this thread holds, to turn a re-entry into an error.
    static void noteTaking(const RwLock* l);
    static void noteReleased(const RwLock* l) noexcept;
#endif

    std::atomic<std::uint32_t> state_{0};
};

}  // namespace qelserver::events::memdb::gen::locked
