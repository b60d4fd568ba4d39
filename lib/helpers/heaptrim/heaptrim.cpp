#include "lib/helpers/heaptrim/heaptrim.h"

#include <malloc.h>

#include <algorithm>
#include <limits>

#include "lib/helpers/procinfo.h"

namespace lib::helpers::heaptrim {

Heap SystemHeap() {
    return {.freeBytes = [] { return mallinfo2().fordblks; },
            .trim = [] { (void)malloc_trim(0); },
            .residentBytes = [] { return std::size_t(MemoryInUse()); }};
}

bool FixThresholds(std::size_t mmapThreshold, std::size_t trimThreshold) {
    if (mmapThreshold > std::size_t(std::numeric_limits<int>::max()) ||
        trimThreshold > std::size_t(std::numeric_limits<int>::max()))
        return false;
    const bool mmapSet = mallopt(M_MMAP_THRESHOLD, int(mmapThreshold)) == 1;
    return mallopt(M_TRIM_THRESHOLD, int(trimThreshold)) == 1 && mmapSet;
}

Trimmer::Trimmer(std::size_t threshold, Heap heap)
    : threshold_(threshold), heap_(std::move(heap)), base_(heap_.freeBytes()), residentBase_(heap_.residentBytes()) {}

bool Trimmer::Tick() {
    const std::size_t free = heap_.freeBytes();
    const std::size_t resident = heap_.residentBytes();
    // Free blocks taken again lower the mark: what is freed later counts from there. The trimmed
    // blocks stay counted as free (their pages are gone, not the blocks), so the marks are read anew.
    base_ = std::min(base_, free);
    residentBase_ = std::min(residentBase_, resident);
    const bool freed = free - base_ >= threshold_;
    const bool retaken = resident - residentBase_ >= threshold_ && free >= threshold_;
    if (!freed && !retaken) return false;
    heap_.trim();
    base_ = heap_.freeBytes();
    residentBase_ = heap_.residentBytes();
    return true;
}

}  // namespace lib::helpers::heaptrim
