#include "qelserver/pkg/events/memdb/gen/locked/clock.h"

#include <memory>
#include <utility>

#include "lib/helpers/dofrequently/dofrequently.h"

namespace qelserver::events::memdb::gen::locked {

namespace {

std::int64_t unixSecondsNow() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

class ProcessClock final : public Clock {
public:
    // The refresh waits a full second before each call, so the coarse time lags by at most about
    // a second.
    ProcessClock()
        : now_(unixSecondsNow()),
          refresher_(lib::helpers::dofrequently::NewDoFrequently(
              [this] { now_.store(unixSecondsNow(), std::memory_order_relaxed); }, std::chrono::seconds(1))) {}

    std::int64_t Now() const noexcept override { return now_.load(std::memory_order_relaxed); }
    std::chrono::system_clock::time_point Wall() const override { return std::chrono::system_clock::now(); }

private:
    std::atomic<std::int64_t> now_;
    std::shared_ptr<lib::helpers::dofrequently::DoFrequently> refresher_;
};

}  // namespace

const Clock& CoarseClock() {
    // Never destroyed: the refresh runs for the life of the process, up to its last instruction.
    static const ProcessClock* clock = new ProcessClock;
    return *clock;
}

ManualClock::ManualClock(std::int64_t unixSeconds)
    : now_(unixSeconds),
      wall_(std::chrono::system_clock::time_point(std::chrono::seconds(unixSeconds)).time_since_epoch().count()) {}

std::int64_t ManualClock::Now() const noexcept { return now_.load(std::memory_order_relaxed); }

std::chrono::system_clock::time_point ManualClock::Wall() const {
    std::function<void()> hook;
    {
        std::lock_guard g(hookMux_);
        hook = std::exchange(hook_, nullptr);
    }
    if (hook) hook();
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(wall_.load()));
}

void ManualClock::Set(std::int64_t unixSeconds) {
    now_.store(unixSeconds);
    SetWall(std::chrono::system_clock::time_point(std::chrono::seconds(unixSeconds)));
}

void ManualClock::Advance(std::chrono::seconds by) { Set(now_.load() + by.count()); }

void ManualClock::SetWall(std::chrono::system_clock::time_point wall) { wall_.store(wall.time_since_epoch().count()); }

void ManualClock::CallOnNextWallRead(std::function<void()> fn) {
    std::lock_guard g(hookMux_);
    hook_ = std::move(fn);
}

}  // namespace qelserver::events::memdb::gen::locked
