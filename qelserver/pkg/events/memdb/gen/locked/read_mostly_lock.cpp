#include "qelserver/pkg/events/memdb/gen/locked/read_mostly_lock.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#ifdef __linux__
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace qelserver::events::memdb::gen::locked {

namespace internal {

namespace {

static_assert(kReaderSlots == 64, "one bit of a 64-bit word per slot number");
std::atomic<std::uint64_t> gClaimedReaderSlots{0};

bool registerHeavyBarrier() noexcept {
#if defined(__SANITIZE_THREAD__) || !defined(__linux__)
    // ThreadSanitizer cannot see the ordering the barrier gives, and would report every biased read.
    return false;
#else
    const long cmds = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    if (cmds < 0 || (cmds & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
    return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
#endif
}

const bool gHeavyBarrier = registerHeavyBarrier();

}  // namespace

ReaderSlotClaim::ReaderSlotClaim() noexcept : slot(kSharedReaderSlot) {
    std::uint64_t claimed = gClaimedReaderSlots.load(std::memory_order_relaxed);
    while (~claimed != 0) {
        const int free = std::countr_one(claimed);
        if (gClaimedReaderSlots.compare_exchange_weak(claimed, claimed | (std::uint64_t{1} << free),
                                                      std::memory_order_acquire, std::memory_order_relaxed)) {
            slot = static_cast<std::size_t>(free);
            return;
        }
    }
}

ReaderSlotClaim::~ReaderSlotClaim() {
    if (slot >= kReaderSlots) return;
    const std::uint64_t bit = std::uint64_t{1} << slot;
    // A lock taken later in this thread's exit shares the extra counter instead of a slot that may
    // already belong to a new thread.
    slot = kSharedReaderSlot;
    gClaimedReaderSlots.fetch_and(~bit, std::memory_order_release);
}

bool HeavyBarrierAvailable() noexcept { return gHeavyBarrier; }

void HeavyBarrier() noexcept {
#if defined(__linux__)
    if (syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0) return;
    // Not expected once registered; the slower system-wide form orders as much.
    if (syscall(__NR_membarrier, MEMBARRIER_CMD_GLOBAL, 0, 0) == 0) return;
#endif
    // Biased readers would go unseen: stop rather than let a write run beside them.
    std::fputs("ReadMostlyLock: the process-wide memory barrier failed\n", stderr);
    std::abort();
}

}  // namespace internal

void ReadMostlyLock::lock() {
    writers_.lock();
    writer_.store(1, std::memory_order_seq_cst);
    writes_.store(writes_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (biased_.load(std::memory_order_relaxed)) {
        biased_.store(false, std::memory_order_relaxed);
        internal::HeavyBarrier();
    }
    // Usually nobody is inside: one pass over the used counters settles it.
    const std::uint64_t used = used_.load(std::memory_order_seq_cst);
    std::uint32_t inside = shared_.readers.load(std::memory_order_seq_cst);
    for (std::uint64_t u = used; u != 0; u &= u - 1) {
        inside |= slots_[static_cast<std::size_t>(std::countr_zero(u))].readers.load(std::memory_order_seq_cst);
    }
    if (inside == 0) return;
    for (std::uint64_t u = used; u != 0; u &= u - 1) {
        waitUntilEmpty(slots_[static_cast<std::size_t>(std::countr_zero(u))].readers);
    }
    waitUntilEmpty(shared_.readers);
}

void ReadMostlyLock::noteSlot(std::size_t at) noexcept {
    // A full barrier before the slot's first count: a writer that reads used_ after raising its flag
    // either finds the slot or is seen by the reader.
    used_.fetch_or(std::uint64_t{1} << at, std::memory_order_seq_cst);
    slots_[at].noted = true;
}

void ReadMostlyLock::unlock() {
    writer_.store(0, std::memory_order_release);
    writer_.notify_all();
    writers_.unlock();
}

void ReadMostlyLock::lockSharedFenced(Slot& s, std::uint32_t n) {
    for (;;) {
        s.readers.store(n + 1, std::memory_order_seq_cst);
        if (writer_.load(std::memory_order_seq_cst) == 0) break;
        s.readers.store(n, std::memory_order_release);
        writer_.wait(1, std::memory_order_acquire);
    }
    // Inside now. After a run of reads without a write, readers may enter unfenced again; only with no
    // writer at work (none can be waiting for this reader while it holds writers_).
    const std::uint64_t seen = writes_.load(std::memory_order_relaxed);
    if (seen != s.seenWrites) {
        s.seenWrites = seen;
        s.quietReads = 0;
    } else if (++s.quietReads >= kQuietReads) {
        s.quietReads = 0;
        if (internal::HeavyBarrierAvailable() && writers_.try_lock()) {
            biased_.store(true, std::memory_order_relaxed);
            writers_.unlock();
        }
    }
}

void ReadMostlyLock::lockSharedCounter() {
    for (;;) {
        shared_.readers.fetch_add(1, std::memory_order_seq_cst);
        if (writer_.load(std::memory_order_seq_cst) == 0) return;
        shared_.readers.fetch_sub(1, std::memory_order_release);
        writer_.wait(1, std::memory_order_acquire);
    }
}

void ReadMostlyLock::waitUntilEmpty(const std::atomic<std::uint32_t>& readers) noexcept {
    // Readers leave with a plain store and wake nobody: spin briefly, then poll ever more slowly.
    std::chrono::microseconds nap{10};
    for (int round = 0; readers.load(std::memory_order_seq_cst) != 0; ++round) {
        if (round < 128) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        } else if (round < 192) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(nap);
            nap = std::min(nap * 2, std::chrono::microseconds{1000});
        }
    }
}

}  // namespace qelserver::events::memdb::gen::locked
