#include "lib/qelbase/qelclient/cache/clock.h"

#include <time.h>

#include <algorithm>

namespace lib::qelbase::qelclient::cache {

namespace {

class SteadyClock final : public Clock {
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
    // The same time base as the steady clock, without reading the hardware counter.
    TimePoint CoarseNow() const override { return CoarseSteadyNow(); }
    Deadline At(TimePoint when) const override { return {.Real = when, .Passed = {}}; }
};

}  // namespace

std::shared_ptr<const Clock> SystemClock() {
    static const auto clock = std::make_shared<const SteadyClock>();
    return clock;
}

Clock::TimePoint ManualClock::Now() const {
    std::lock_guard l(mu_);
    return now_;
}

Clock::Deadline ManualClock::At(TimePoint when) const {
    auto source = std::make_shared<std::stop_source>();
    std::lock_guard l(mu_);
    if (when <= now_) {
        source->request_stop();
    } else {
        waiting_.push_back({when, source});
    }
    return {.Real = TimePoint::max(), .Passed = source->get_token(), .Hold = source};
}

void ManualClock::Advance(std::chrono::nanoseconds by) {
    std::vector<std::shared_ptr<std::stop_source>> due;
    {
        std::lock_guard l(mu_);
        now_ += std::chrono::duration_cast<TimePoint::duration>(by);
        std::erase_if(waiting_, [&](const Waiting& w) {
            if (w.when > now_) return w.source.expired();
            if (auto s = w.source.lock()) due.push_back(std::move(s));
            return true;
        });
    }
    // Outside the lock: a stop wakes waiters, which may read the clock at once.
    for (auto& s : due) s->request_stop();
}

std::optional<Clock::TimePoint> ManualClock::NextDeadline() const {
    std::lock_guard l(mu_);
    std::optional<TimePoint> next;
    for (const auto& w : waiting_) {
        if (w.source.expired()) continue;
        if (!next || w.when < *next) next = w.when;
    }
    return next;
}

}  // namespace lib::qelbase::qelclient::cache
