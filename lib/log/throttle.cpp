#include "lib/log/throttle.h"

#include <utility>

namespace lib::log {

// The causes of a window are few (one per failing file or event); the bound only keeps a flood of
// new ones from growing the table.
constexpr std::size_t kCauses = 4096;

Throttle::Throttle(std::chrono::seconds window, Clock now)
    : limiter_({.attempts = 1, .window = window, .keys = kCauses}, std::move(now)) {}

bool Throttle::Due(std::string_view cause) { return limiter_.Attempt(cause).count() == 0; }

bool OncePerMinute(std::string_view cause) {
    // Never destroyed: tasks log while the process ends.
    static auto* const throttle = new Throttle();
    return throttle->Due(cause);
}

}  // namespace lib::log
