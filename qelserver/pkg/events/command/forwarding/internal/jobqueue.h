// The mirror's queue of write jobs waiting to be sent, with its rules: a warning for every 50 jobs
// above 100, and a stop once more than 500 wait and nothing was sent for 15 minutes. Each opening of
// the queue belongs to one start (its generation), so a verdict names the start it is about.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/qelbase/job/job.h"

namespace qelserver::events::command::forwarding::internal {

using JobRef = std::shared_ptr<const lib::qelbase::job::QELJob>;

// Of the machines we run on; fixed, so that the layout does not change with compiler flags.
inline constexpr std::size_t kCacheLine = 64;

class JobQueue {
public:
    static constexpr std::size_t kWarnAbove = 100;
    static constexpr std::size_t kWarnEvery = 50;
    static constexpr std::size_t kStopAbove = 500;
    static constexpr std::int64_t kStopIdleSeconds = 900;

    enum class Verdict { queued, warn, tooLong, refused };
    struct Pushed {
        Verdict verdict;
        std::size_t length;        // after the append
        std::uint64_t generation;  // of the start the queue was opened for
    };

    // Appends the job unless the queue is closed; returns what the caller must do about the length.
    // now() is read only for a long queue; it and the times given to MarkSent are in whole seconds.
    template <class Now>
    Pushed Push(JobRef job, const Now& now) {
        std::size_t n;
        std::uint64_t gen;
        {
            std::unique_lock lock = lockSoon();
            if (generation_ == 0) return {Verdict::refused, count_, 0};
            if (count_ == ring_.size()) grow();
            const std::size_t mask = ring_.size() - 1;
            const std::size_t at = (head_ + count_) & mask;
            // The sender last wrote the slots (taking jobs off): fetch the line after this one now, so
            // that its transfer overlaps these pushes instead of stalling the next ones.
            prefetchForWrite(&ring_[(at + kSlotsAhead) & mask]);
            ring_[at] = std::move(job);
            n = ++count_;
            gen = generation_;
        }
        if (n > kStopAbove && now() - lastSent_.load(std::memory_order_relaxed) > kStopIdleSeconds) {
            return {Verdict::tooLong, n, gen};
        }
        if (n > kWarnAbove && n % kWarnEvery == 0) return {Verdict::warn, n, gen};
        return {Verdict::queued, n, gen};
    }
    // Returns the oldest job, taken off the queue; null when empty.
    JobRef Pop() {
        std::lock_guard lock(mu_);
        if (count_ == 0) return nullptr;
        JobRef job = std::move(ring_[head_]);
        head_ = (head_ + 1) & (ring_.size() - 1);
        --count_;
        return job;
    }
    // Empties the queue; a generation other than 0 opens it for that start, 0 closes it.
    void Reset(std::uint64_t generation) {
        std::vector<JobRef> old;
        {
            std::lock_guard lock(mu_);
            old.swap(ring_);
            head_ = count_ = 0;
            generation_ = generation;
        }
    }
    void MarkSent(std::int64_t now) noexcept { lastSent_.store(now, std::memory_order_relaxed); }
    std::size_t Size() const {
        std::lock_guard lock(mu_);
        return count_;
    }

private:
    static constexpr std::size_t kFirstCapacity = 256;  // a power of two, as every later one

    // Doubles the ring, the oldest job first. The ring keeps its size until a reset, so that a queue
    // in use allocates nothing per job.
    void grow() {
        std::vector<JobRef> bigger(ring_.empty() ? kFirstCapacity : 2 * ring_.size());
        for (std::size_t i = 0; i < count_; ++i) bigger[i] = std::move(ring_[(head_ + i) & (ring_.size() - 1)]);
        ring_.swap(bigger);
        head_ = 0;
    }

    static constexpr std::size_t kSlotsAhead = 2 * kCacheLine / sizeof(JobRef);
    static constexpr int kSpins = 64;

    // The other side holds the mutex only for a few instructions: the write path tries again for a
    // moment before it would sleep in the kernel and wait to be woken.
    std::unique_lock<std::mutex> lockSoon() {
        for (int i = 0; i < kSpins; ++i) {
            if (mu_.try_lock()) return std::unique_lock(mu_, std::adopt_lock);
#if defined(__x86_64__)
            __builtin_ia32_pause();
#endif
        }
        return std::unique_lock(mu_);
    }

    static void prefetchForWrite(const void* p) noexcept {
#if defined(__x86_64__)
        asm volatile("prefetchw %0" ::"m"(*static_cast<const char*>(p)));
#else
        __builtin_prefetch(p, 1);
#endif
    }

    // What both sides write on every job shares one line; the ring's bounds and the generation,
    // written only on growth and reset, follow it; the sender stamps lastSent_ after every job on a
    // line of its own, so that the write path does not find the others evicted by it.
    alignas(kCacheLine) mutable std::mutex mu_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::vector<JobRef> ring_;  // a power of two in size; count_ jobs from head_ on, wrapping
    std::uint64_t generation_ = 0;
    alignas(kCacheLine) std::atomic<std::int64_t> lastSent_{0};
};

}  // namespace qelserver::events::command::forwarding::internal
