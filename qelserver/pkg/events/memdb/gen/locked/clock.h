// Clock: the time source of the locked containers.
//
// Every Read and Write stamps the container's last use from a coarse clock (whole seconds, one
// atomic read); ReduceMem measures the idle time against the wall clock. CoarseClock() is the
// process clock, refreshed once a second by a background task; tests hand a ManualClock to the
// containers to drive eviction without sleeping:
//
//   ManualClock clock(1'700'000'000);
//   List<Row, int64_t> list(loader, pkOf, std::chrono::seconds(600), clock);
//   ...
//   clock.Advance(std::chrono::seconds(600));
//   list.ReduceMem();  // drops the rows
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace qelserver::events::memdb::gen::locked {

class Clock {
public:
    virtual ~Clock() = default;
    // Returns the coarse time: whole seconds since 1970-01-01 UTC, lagging the wall clock by up
    // to about a second.
    virtual std::int64_t Now() const noexcept = 0;
    // Returns the wall time against which ReduceMem measures idle time.
    virtual std::chrono::system_clock::time_point Wall() const = 0;
};

// Returns the process clock. Its first use sets the coarse time and starts the task that
// refreshes it every second for the life of the process.
const Clock& CoarseClock();

// A clock that moves only when told to. Coarse and wall time start equal; SetWall moves the wall
// alone, which models the lag of the coarse time.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t unixSeconds);

    // Returns the coarse time set last.
    std::int64_t Now() const noexcept override;
    // Returns the wall time set last, after running (once) the hook of CallOnNextWallRead.
    std::chrono::system_clock::time_point Wall() const override;

    // Sets coarse and wall time to the same second.
    void Set(std::int64_t unixSeconds);
    // Moves the coarse time forward and sets the wall time equal to it.
    void Advance(std::chrono::seconds by);
    // Moves the wall time alone.
    void SetWall(std::chrono::system_clock::time_point wall);
    // Runs fn at the next wall reading, before the reading returns: the way to let a caller act
    // between two steps of ReduceMem.
    void CallOnNextWallRead(std::function<void()> fn);

private:
    std::atomic<std::int64_t> now_;
    std::atomic<std::chrono::system_clock::rep> wall_;
    mutable std::mutex hookMux_;
    mutable std::function<void()> hook_;
};

}  // namespace qelserver::events::memdb::gen::locked
