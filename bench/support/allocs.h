// allocs: counts every heap allocation of a benchmark process, so a benchmark can report allocations per
// operation next to its time.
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

}  // namespace bench::support
