#include "bench/support/allocs.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// One counter per thread slot, each on its own cache line: threads that allocate at once would
// otherwise all write one line, and counting would cost parallel work more than the work itself.
struct alignas(64) Counter {
    std::atomic<std::int64_t> n{0};
};
constexpr std::size_t kSlots = 64;
Counter gAllocations[kSlots];
std::atomic<std::size_t> gNextSlot{0};

std::atomic<std::int64_t>& ownCounter() noexcept {
    thread_local const std::size_t slot = gNextSlot.fetch_add(1, std::memory_order_relaxed) % kSlots;
    return gAllocations[slot].n;
}
}  // namespace

namespace bench::support {
std::int64_t Allocations() noexcept {
    std::int64_t sum = 0;
    for (const Counter& c : gAllocations) sum += c.n.load(std::memory_order_relaxed);
    return sum;
}
void KeepFreedMemory(int mmapThreshold, int trimThreshold) noexcept {
    mallopt(M_MMAP_THRESHOLD, mmapThreshold);
    mallopt(M_TRIM_THRESHOLD, trimThreshold);
}
}  // namespace bench::support

// noinline: GCC must not pair a call of the replaced new with a free it can see through.
[[gnu::noinline]] void* operator new(std::size_t n) {
    ownCounter().fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t n) { return ::operator new(n); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The nothrow forms too: memory they give is freed by the plain delete above (std::stable_sort's
// buffer, for one), which a sanitizer checks against the new that made it.
[[gnu::noinline]] void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    ownCounter().fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n == 0 ? 1 : n);
}
[[gnu::noinline]] void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return ::operator new(n, t); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
