#include "timing/pkg/devices/types/clock.h"

namespace timing::devices::types {

namespace zone = eventmodel::zone;

namespace {

class System final : public Clock {
public:
    zone::Reading Now() const override { return zone::Reading::Now(); }
    zone::Time Wall() const override { return zone::Time::Now(); }
};

}  // namespace

std::shared_ptr<const Clock> SystemClock() {
    static const std::shared_ptr<const Clock> kClock = std::make_shared<System>();
    return kClock;
}

ManualClock::ManualClock() : ManualClock(zone::Time::FromCivil({2024, 6, 1, 10, 0, 0, 0})) {}

// The steady clock starts far from its epoch, which marks a reading without one.
ManualClock::ManualClock(zone::Time start)
    : now_{start, std::chrono::steady_clock::time_point(std::chrono::hours(1000))} {}

zone::Reading ManualClock::Now() const {
    std::lock_guard lock(mu_);
    return now_;
}

void ManualClock::Advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mu_);
    now_ = now_.Add(by);
}

void ManualClock::SetWall(zone::Time wall) {
    std::lock_guard lock(mu_);
    now_.wall = wall;
}

}  // namespace timing::devices::types
