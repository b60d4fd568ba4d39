// clock: the time source of the drivers and the device registry. Each reading carries the steady
// clock beside the instant, so "time since" (device clocks, SinceLastSeen, expiry) is measured on it.
// Tests hand a ManualClock to the registry and move it by hand instead of waiting.
//
//   auto clock = std::make_shared<types::ManualClock>();
//   users::List users("proxy:8111", {.clock = clock});
//   clock->Advance(std::chrono::minutes(5));
//   users.RemoveExpired();
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "eventmodel/zone/zone.h"

namespace timing::devices::types {

class Clock {
public:
    virtual ~Clock() = default;
    // Returns the current reading.
    virtual eventmodel::zone::Reading Now() const = 0;
    // Returns the current instant alone, for stamps that need no "time since" (cheaper than Now).
    virtual eventmodel::zone::Time Wall() const { return Now().wall; }
};

// Returns the clock of the process: the system clock with the steady clock beside it.
std::shared_ptr<const Clock> SystemClock();

// A clock that moves only when told to. It starts at 2024-06-01 10:00:00 UTC unless given a start.
class ManualClock final : public Clock {
public:
    ManualClock();
    explicit ManualClock(eventmodel::zone::Time start);

    eventmodel::zone::Reading Now() const override;
    // Moves both the instant and the steady clock forward.
    void Advance(std::chrono::nanoseconds by);
    // Sets the instant alone, as when the computer's clock is set.
    void SetWall(eventmodel::zone::Time wall);

private:
    mutable std::mutex mu_;
    eventmodel::zone::Reading now_;
};

}  // namespace timing::devices::types
