// heaptrim: gives the memory that finished work freed back to the system.
//
// glibc keeps freed blocks in its arenas (one for each of the threads that allocated at once): after
// an import or a document of many rows they hold tens to hundreds of megabytes the process no longer
// uses, resident until the same sizes are asked again. A periodic task calls Tick, which returns them
// (malloc_trim) once the free memory the arenas hold, or the process's resident size while they hold
// that much free, has grown by the threshold since the last return: a quiet or steady process pays a
// look at the arenas' totals and its resident size per tick and nothing else, and no request ever
// waits for a trim of its own.
//
// malloc_trim leaves the free top of every arena but the main one alone; only a free that grows that
// top past the trim threshold gives it back. glibc raises that threshold (and the size from which a
// block is mapped on its own) after each large mapped block is freed, up to 64 MiB, so a long-running
// server calls FixThresholds once at start: the top of a thread's arena then holds at most a few
// megabytes after large work, and large blocks go back to the system as they are freed.
//
//   lib::helpers::heaptrim::FixThresholds();                    // first thing in main
//   lib::helpers::heaptrim::Trimmer trim;                        // threshold 16 MiB
//   auto task = NewDoFrequently([&trim] { trim.Tick(); }, 5s);   // after large work, within 5 s
#pragma once

#include <cstddef>
#include <functional>

namespace lib::helpers::heaptrim {

// The allocator's side: the free bytes its arenas hold, the return of them to the system, and the
// process's resident bytes.
struct Heap {
    std::function<std::size_t()> freeBytes;
    std::function<void()> trim;
    std::function<std::size_t()> residentBytes;
};

// Returns glibc's heap: mallinfo2's free bytes, malloc_trim(0) and the resident size of
// /proc/self/statm.
Heap SystemHeap();

// glibc's own values at the start of a process that freed a block of about 1 MiB; fixed, they no
// longer follow the largest block freed.
inline constexpr std::size_t kMmapThreshold = std::size_t(1) << 20;
inline constexpr std::size_t kTrimThreshold = std::size_t(2) << 20;

// Fixes glibc's thresholds for the rest of the process: blocks of mmapThreshold bytes or more are
// mapped on their own and unmapped when freed, and a free that leaves more than trimThreshold free
// at the top of an arena gives the rest back. Returns whether the allocator took both.
bool FixThresholds(std::size_t mmapThreshold = kMmapThreshold, std::size_t trimThreshold = kTrimThreshold);

class Trimmer {
public:
    explicit Trimmer(std::size_t threshold = std::size_t(16) << 20, Heap heap = SystemHeap());
    // Trims when the arenas' free bytes exceed those left after the last trim (or the least seen
    // since, as reuse lowers them) by the threshold, or when the resident size does so while the
    // arenas hold at least the threshold free (free blocks taken again and freed again between two
    // ticks leave the free total as it was, their pages resident again); returns whether it
    // trimmed. Not for concurrent calls.
    bool Tick();

private:
    const std::size_t threshold_;
    const Heap heap_;
    std::size_t base_;
    std::size_t residentBase_;
};

}  // namespace lib::helpers::heaptrim
