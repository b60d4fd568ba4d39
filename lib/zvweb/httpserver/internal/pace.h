// pace: the limits of one transfer with a slow peer (its longest pause, its deadline and its least rate),
// and the poll timeout that waits for the next of them.
//
//   Pace p; p.Reset(options.bodyLimits, options.bodyTimeout);
//   p.Wait(now); ... p.Progress(n, now); ... if (now >= p.Expiry()) /* too slow */;
#pragma once

#include <chrono>
#include <cstdint>

#include "lib/zvweb/httpserver/httpserver.h"

namespace lib::zvweb::httpserver::internal {

using Clock = std::chrono::steady_clock;

// Keeps the limits of one transfer with a slow peer: the longest pause, the total deadline and the
// least rate, counted over the time the server waited on the peer (not while it had nothing to send).
class Pace {
public:
    void Reset(const TransferLimits& limits, std::chrono::milliseconds pause) {
        limits_ = &limits;
        pause_ = pause;
        waited_ = {};
        bytes_ = 0;
        waiting_ = false;
    }
    // The server waits on the peer from now.
    void Wait(Clock::time_point now) {
        if (waiting_ || limits_ == nullptr) return;
        waiting_ = true;
        since_ = last_ = now;
    }
    // The server has nothing to wait on the peer for.
    void Idle(Clock::time_point now) {
        if (!waiting_) return;
        waited_ += now - since_;
        waiting_ = false;
    }
    void Progress(std::size_t n, Clock::time_point now) {
        bytes_ += std::int64_t(n);
        last_ = now;
    }
    // Returns when the transfer has failed unless more moves; max while the server does not wait.
    Clock::time_point Expiry() const;

private:
    const TransferLimits* limits_ = nullptr;
    std::chrono::milliseconds pause_{};
    Clock::duration waited_{};
    Clock::time_point since_{}, last_{};
    std::int64_t bytes_ = 0;
    bool waiting_ = false;
};

// Returns the milliseconds from now to t for poll (-1: no limit), at least 0.
int pollTimeout(Clock::time_point t, Clock::time_point now);

}  // namespace lib::zvweb::httpserver::internal
