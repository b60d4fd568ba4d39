// random: the process-wide source of the random start times. One generator behind a mutex, seeded
// once from the system; tests seed it to get the same draws every run.
#pragma once

#include <cstdint>
#include <vector>

namespace qelserver::events::command::times::internal {

// Returns count whole numbers drawn uniformly from 0 up to but excluding bound (bound > 0), drawn
// under one hold of the source's lock.
std::vector<std::int64_t> DrawBelow(std::int64_t bound, std::size_t count);
// Seeds the source again (tests).
void SeedRandom(std::uint64_t seed);

}  // namespace qelserver::events::command::times::internal
