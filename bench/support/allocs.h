// allocs: counts every heap allocation of a benchmark process, so a benchmark can report allocations per
// operation next to its time; KeepFreedMemory makes large freed blocks stay in the process.
//
//   const std::int64_t before = bench::support::Allocations();
//   ... timed work ...
//   state.counters["allocs/op"] = double(bench::support::Allocations() - before) / state.iterations();
//
// Linking this package replaces the global operator new and delete (malloc underneath) in that executable.
#pragma once

#include <cstdint>

namespace bench::support {

// Returns the number of calls of the global operator new so far, from every thread.
std::int64_t Allocations() noexcept;

// Raises glibc's thresholds so that freed blocks up to mmapThreshold bytes stay in the process instead
// of going back to the system at once: large columns then run on reused memory, as in a long-running
// server. Call before the benchmark's data is built.
void KeepFreedMemory(int mmapThreshold = 32 << 20, int trimThreshold = 256 << 20) noexcept;

// Returns the process's one T, built on first use after KeepFreedMemory and never destroyed, so that
// every benchmark of the executable runs on the same data.
template <class T>
T& BuiltOnce() {
    static T* made = [] {
        KeepFreedMemory();
        return new T();
    }();
    return *made;
}

}  // namespace bench::support
