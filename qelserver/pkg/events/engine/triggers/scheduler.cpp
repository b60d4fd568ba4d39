#include <condition_variable>

#include "lib/helpers/rpanic/rpanic.h"
#include "qelserver/pkg/events/engine/triggers/triggers.h"

namespace qelserver::events::engine::triggers {

namespace {

class NoSplitNames final : public SplitNames {
public:
    std::string GetSplitNameByRawDataTime(PartID, Decimal) override { return {}; }
};

class SteadyClock final : public SchedulerClock {
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
    bool WaitUntil(TimePoint deadline, std::stop_token stop) const override {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        // Nothing but the stop signal or the deadline ends the wait.
        cv.wait_until(lock, stop, deadline, [] { return false; });
        return !stop.stop_requested();
    }
};

}  // namespace

SplitNames& NoSplits() {
    static NoSplitNames none;
    return none;
}

std::shared_ptr<const SchedulerClock> SystemSchedulerClock() {
    static const auto clock = std::make_shared<const SteadyClock>();
    return clock;
}

Scheduler::Scheduler(std::shared_ptr<const SchedulerClock> clock) : clock_(std::move(clock)) {}

Scheduler::~Scheduler() { StopAndWait(); }

void Scheduler::AddTrigger(TimePoint at, std::function<void()> work) {
    std::lock_guard lock(listAndRunningMux_);
    if (stop_.stop_requested()) return;
    itemList_.push_back(Item{at, std::move(work)});
    if (running_) return;
    running_ = true;
    // A previous task has set running_ to false and only returns; it takes the lock no more.
    if (task_.joinable()) task_.join();
    task_ = std::jthread([this] { loop(); });
}

void Scheduler::Stop() {
    stop_.request_stop();
    std::lock_guard lock(listAndRunningMux_);
    itemList_.clear();
}

void Scheduler::StopAndWait() {
    stop_.request_stop();
    std::jthread task;
    {
        std::lock_guard lock(listAndRunningMux_);
        task = std::move(task_);
        itemList_.clear();
    }
    if (!task.joinable()) return;
    if (task.get_id() == std::this_thread::get_id()) {
        task.detach();  // the last work of the task let go of its own trigger
    } else {
        task.join();
    }
}

std::size_t Scheduler::Waiting() const {
    std::lock_guard lock(listAndRunningMux_);
    return itemList_.size();
}

bool Scheduler::Running() const {
    std::lock_guard lock(listAndRunningMux_);
    return running_ && !stop_.stop_requested();
}

void Scheduler::loop() {
    const std::stop_token stop = stop_.get_token();
    for (;;) {
        TimePoint at;
        {
            std::lock_guard lock(listAndRunningMux_);
            if (itemList_.empty()) {
                running_ = false;
                return;
            }
            at = itemList_.front().At;
        }
        if (!clock_->WaitUntil(at, stop)) return;  // stopped for good: running_ stays true
        fireDue(clock_->Now());
    }
}

void Scheduler::fireDue(TimePoint t) {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(listAndRunningMux_);
            if (itemList_.empty() || itemList_.front().At > t || stop_.stop_requested()) return;
            work = std::move(itemList_.front().Fn);
            itemList_.pop_front();
        }
        lib::helpers::rpanic::Handler("Scheduler", [&] { work(); });
    }
}

}  // namespace qelserver::events::engine::triggers
