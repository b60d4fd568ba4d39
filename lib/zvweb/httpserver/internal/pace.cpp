#include "lib/zvweb/httpserver/internal/pace.h"

#include <algorithm>
#include <cstdint>

namespace lib::zvweb::httpserver::internal {

Clock::time_point Pace::Expiry() const {
    constexpr auto never = Clock::time_point::max();
    if (!waiting_) return never;
    auto t = pause_.count() > 0 ? last_ + pause_ : never;
    std::chrono::milliseconds allowed = std::chrono::milliseconds::max();
    if (limits_->deadline.count() > 0) allowed = limits_->deadline;
    if (limits_->minBytesPerSecond > 0) {
        const auto earned = std::chrono::milliseconds(std::min<std::int64_t>(bytes_, INT64_MAX / 1000) * 1000 /
                                                      limits_->minBytesPerSecond);
        allowed = std::min(allowed, limits_->grace + earned);
    }
    if (allowed != std::chrono::milliseconds::max())
        t = std::min(t, since_ + (allowed - std::chrono::duration_cast<std::chrono::milliseconds>(waited_)));
    return t;
}

int pollTimeout(Clock::time_point t, Clock::time_point now) {
    if (t == Clock::time_point::max()) return -1;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
    return int(std::clamp<std::int64_t>(ms, 0, INT32_MAX));
}

}  // namespace lib::zvweb::httpserver::internal
