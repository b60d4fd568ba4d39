// ReadMostlyLock: a reader/writer lock for data that many tasks query at once and few change.
//
// Each thread owns one of kSlots reader counters (a process-wide number it claims at first use and
// gives back when it ends), each on a cache line of its own; threads beyond kSlots share one more
// counter. Readers on different cores therefore never pass a line back and forth, and a reader leaves
// with a plain store. A writer raises its flag, which keeps new readers out (writers go first, as with
// the containers' RwLock), then waits until every counter is 0; a reader that finds the flag raised
// steps back out and waits until it is lowered. Writers look only at the counters of slots that
// have been used on this lock.
//
// While no writer has come for a while the lock is "read-biased": a reader enters with plain stores
// and no fence, and the writer that ends the quiet stretch pays for both sides with one process-wide
// memory barrier (membarrier) before it looks at the counters. After that readers fence on entry
// until one of them has gone kQuietReads reads without seeing a write, and turns the bias back on.
// So a steady stream of writes costs a fence per read and nothing more; where the kernel has no
// such barrier (or under ThreadSanitizer, which cannot see it) the lock is never biased.
//
//   ReadMostlyLock mux;
//   { std::shared_lock r(mux); /* read */ }
//   { std::unique_lock w(mux); /* write */ }
//
// Not re-entrant; a shared lock is released on the thread that took it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace qelserver::events::memdb::gen::locked {

namespace internal {

inline constexpr std::size_t kReaderSlots = 64;
inline constexpr std::size_t kSharedReaderSlot = kReaderSlots;  // for threads beyond kReaderSlots

// A thread's claim on a reader slot number, given back when the thread ends.
struct ReaderSlotClaim {
    ReaderSlotClaim() noexcept;
    ~ReaderSlotClaim();
    ReaderSlotClaim(const ReaderSlotClaim&) = delete;
    ReaderSlotClaim& operator=(const ReaderSlotClaim&) = delete;
    std::size_t slot;
};

// Returns whether the process-wide barrier can be used (decided once, at start-up).
bool HeavyBarrierAvailable() noexcept;
// Makes every running thread of the process pass a full memory barrier.
void HeavyBarrier() noexcept;

}  // namespace internal

class ReadMostlyLock {
public:
    static constexpr std::size_t kSlots = internal::kReaderSlots;
    // Fenced reads a thread makes without seeing a write before it turns the bias back on.
    static constexpr std::uint32_t kQuietReads = 4096;

    ReadMostlyLock() noexcept : biased_(internal::HeavyBarrierAvailable()) {}
    ReadMostlyLock(const ReadMostlyLock&) = delete;
    ReadMostlyLock& operator=(const ReadMostlyLock&) = delete;

    // Takes the lock exclusively: keeps new readers out, then waits for those inside to leave.
    void lock();
    void unlock();

    // Takes the lock shared; waits while a writer holds it or waits for it.
    void lock_shared() {
        const std::size_t at = ThisThreadSlot();
        if (at == internal::kSharedReaderSlot) return lockSharedCounter();
        Slot& s = slots_[at];
        if (!s.noted) [[unlikely]]
            noteSlot(at);
        const std::uint32_t n = s.readers.load(std::memory_order_relaxed);
        if (biased_.load(std::memory_order_relaxed)) {
            // The writer that ends the bias orders this store before its look at the counters with its
            // heavy barrier. Seeing the bias still on after the store means that barrier is still to come;
            // later writers, which use no barrier, find the readers fencing.
            s.readers.store(n + 1, std::memory_order_relaxed);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            if (writer_.load(std::memory_order_acquire) == 0 && biased_.load(std::memory_order_relaxed)) return;
            s.readers.store(n, std::memory_order_release);
        }
        lockSharedFenced(s, n);
    }
    void unlock_shared() noexcept {
        const std::size_t at = ThisThreadSlot();
        if (at == internal::kSharedReaderSlot) {
            shared_.readers.fetch_sub(1, std::memory_order_release);
            return;
        }
        std::atomic<std::uint32_t>& mine = slots_[at].readers;
        mine.store(mine.load(std::memory_order_relaxed) - 1, std::memory_order_release);
    }

    // Returns the reader slot of the calling thread (kSlots for a thread that shares the extra one).
    static std::size_t ThisThreadSlot() noexcept {
        thread_local const internal::ReaderSlotClaim claim;
        return claim.slot;
    }
    // Returns whether readers currently enter without a fence (for tests).
    bool Biased() const noexcept { return biased_.load(std::memory_order_relaxed); }

private:
    struct alignas(64) Slot {
        std::atomic<std::uint32_t> readers{0};
        // Touched by the owning thread only: whether the slot is in used_, the write count it saw last
        // and its reads since.
        bool noted = false;
        std::uint64_t seenWrites = 0;
        std::uint32_t quietReads = 0;
    };

    // Adds the slot to those writers look at, before its first count.
    void noteSlot(std::size_t at) noexcept;
    void lockSharedFenced(Slot& s, std::uint32_t n);
    void lockSharedCounter();
    // Waits until the counter is 0; the writer's flag is raised.
    static void waitUntilEmpty(const std::atomic<std::uint32_t>& readers) noexcept;

    std::array<Slot, kSlots> slots_;
    Slot shared_;  // threads without a slot of their own count here with atomic adds
    alignas(64) std::atomic<std::uint32_t> writer_{0};  // read by every reader, written by writers only
    std::atomic<bool> biased_;
    std::atomic<std::uint64_t> writes_{0};  // raised by every writer; readers watch it for quiet
    std::atomic<std::uint64_t> used_{0};    // the slots any thread has read through; never cleared
    std::mutex writers_;                    // one writer at a time; guards turning the bias on
};

}  // namespace qelserver::events::memdb::gen::locked
