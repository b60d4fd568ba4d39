#include "lib/helpers/dofrequently/dofrequently.h"

namespace lib::helpers::dofrequently {

namespace {
// Pauses longer than this never end (and would overflow the clock).
constexpr std::chrono::nanoseconds kForever = std::chrono::hours(24 * 365 * 100);
}  // namespace

DoFrequently::DoFrequently(std::function<void()> fn, std::chrono::nanoseconds interval)
    : fn_(std::move(fn)), interval_(interval) {}

std::shared_ptr<DoFrequently> NewDoFrequently(std::function<void()> fn, std::chrono::nanoseconds interval) {
    auto d = std::make_shared<DoFrequently>(std::move(fn), interval);
    // The thread holds the task's state, so dropping the handle leaves the task running.
    std::thread t([d] { d->Run(); });
    {
        std::lock_guard lock(d->mu_);
        d->taskThread_ = t.get_id();
    }
    t.detach();
    return d;
}

void DoFrequently::Run() {
    std::unique_lock lock(mu_);
    while (true) {
        // A stop that arrives while the pause ends wins: no further call.
        if (interval_ > kForever) {
            cv_.wait(lock, [&] { return stop_; });
            return;
        }
        if (cv_.wait_until(lock, std::chrono::steady_clock::now() + interval_, [&] { return stop_; })) return;
        executing_.store(true);
        lock.unlock();
        if (fn_) fn_();
        lock.lock();
        executing_.store(false);
        cv_.notify_all();
        if (stop_) return;
    }
}

void DoFrequently::ShutDown(bool wait) {
    std::unique_lock lock(mu_);
    stop_ = true;
    cv_.notify_all();
    if (!wait || std::this_thread::get_id() == taskThread_) return;
    cv_.wait(lock, [&] { return !executing_.load(); });
}

}  // namespace lib::helpers::dofrequently
