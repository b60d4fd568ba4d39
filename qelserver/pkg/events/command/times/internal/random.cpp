#include "qelserver/pkg/events/command/times/internal/random.h"

#include <mutex>
#include <random>

namespace qelserver::events::command::times::internal {

namespace {

struct RandomSource {
    std::mutex mux;
    std::mt19937_64 engine{std::random_device{}()};
};

RandomSource& randomSource() {
    static RandomSource source;
    return source;
}

}  // namespace

std::vector<std::int64_t> DrawBelow(std::int64_t bound, std::size_t count) {
    std::vector<std::int64_t> out(count);
    std::uniform_int_distribution<std::int64_t> uniform(0, bound - 1);
    RandomSource& s = randomSource();
    std::lock_guard guard(s.mux);
    for (auto& v : out) v = uniform(s.engine);
    return out;
}

void SeedRandom(std::uint64_t seed) {
    RandomSource& s = randomSource();
    std::lock_guard guard(s.mux);
    s.engine.seed(seed);
}

}  // namespace qelserver::events::command::times::internal
