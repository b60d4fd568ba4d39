// clock: the time source of the client's background tasks (the cache sweep, the trigger delivery
// limit). A wait turns a point in time into a Deadline: the system clock waits on the steady clock,
// a ManualClock stops the deadline's token once it is moved past it, so tests drive time by hand.
//
//   auto clock = std::make_shared<ManualClock>();
//   auto d = clock->At(clock->Now() + 10s);
//   cv.wait_until(lock, d.Passed, d.Real, [&] { return closed; });   // returns once moved 10 s on
//   clock->Advance(10s);
#pragma once

#include <time.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace lib::qelbase::qelclient::cache {

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // A deadline as timed waits take it: wait until Real or until Passed is stopped, whichever comes
    // first. Hold it for as long as the wait lasts.
    struct Deadline {
        TimePoint Real;
        std::stop_token Passed;
        std::shared_ptr<void> Hold{};
    };

    virtual ~Clock() = default;
    // Returns the current time.
    virtual TimePoint Now() const = 0;
    // Returns the current time read cheaply: it may lag Now() by a few milliseconds.
    virtual TimePoint CoarseNow() const { return Now(); }
    // Returns the deadline of the point in time when.
    virtual Deadline At(TimePoint when) const = 0;
};

// Returns the clock of the process: the steady clock (its coarse reading the kernel's tick).
std::shared_ptr<const Clock> SystemClock();

// Returns the CoarseNow of SystemClock(), for callers that read it on every hit: the steady clock's
// time base without reading the hardware counter.
inline Clock::TimePoint CoarseSteadyNow() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return Clock::TimePoint(std::chrono::duration_cast<Clock::TimePoint::duration>(
        std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

// A clock that moves only when told to; it starts at an arbitrary fixed point.
class ManualClock final : public Clock {
public:
    TimePoint Now() const override;
    Deadline At(TimePoint when) const override;

    // Moves the clock forward and ends the waits whose deadline it reaches.
    void Advance(std::chrono::nanoseconds by);
    // Returns the earliest deadline somebody waits for, if any.
    std::optional<TimePoint> NextDeadline() const;

private:
    struct Waiting {
        TimePoint when;
        std::weak_ptr<std::stop_source> source;
    };
    mutable std::mutex mu_;
    TimePoint now_{std::chrono::hours(1000)};
    mutable std::vector<Waiting> waiting_;
};

}  // namespace lib::qelbase::qelclient::cache
