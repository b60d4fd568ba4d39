// heaptrim: gives the memory that finished work freed back to the system.
//
// glibc keeps freed blocks in its arenas (one for each of the threads that allocated at once): after
// an import or a document of many rows they hold tens to hundreds of megabytes the process no longer
// uses, resident until the same sizes are asked again. A periodic task calls Tick, which returns them
// (malloc_trim) once the free memory the arenas hold has grown by the threshold since the last
// return: a quiet or steady process pays a look at the arenas' totals per tick and nothing else, and
// no request ever waits for a trim of its own.
//
//   lib::helpers::heaptrim::Trimmer trim;                        // threshold 16 MiB
//   auto task = NewDoFrequently([&trim] { trim.Tick(); }, 5s);   // after large work, within 5 s
#pragma once

#include <cstddef>
#include <functional>

namespace lib::helpers::heaptrim {

// The allocator's side: the free bytes its arenas hold, and the return of them to the system.
struct Heap {
    std::function<std::size_t()> freeBytes;
    std::function<void()> trim;
};

// Returns glibc's heap: mallinfo2's free bytes and malloc_trim(0).
Heap SystemHeap();

class Trimmer {
public:
    explicit Trimmer(std::size_t threshold = std::size_t(16) << 20, Heap heap = SystemHeap());
    // Trims when the arenas' free bytes exceed those left after the last trim (or the least seen
    // since, as reuse lowers them) by the threshold; returns whether it trimmed. Not for concurrent
    // calls.
    bool Tick();

private:
    const std::size_t threshold_;
    const Heap heap_;
    std::size_t base_;
};

}  // namespace lib::helpers::heaptrim
