// dofrequently: a periodic task that calls a function again and again with a fixed pause.
//
// The first call comes one pause after the start; each pause is counted from the end of the previous
// call, so calls never overlap and a slow call delays the next instead of being caught up. ShutDown
// stops the task and can wait for a call in progress. A task whose handle is dropped runs on until
// the process ends.
//
//   auto sweep = lib::helpers::dofrequently::NewDoFrequently([&] { SweepIdleTables(); }, std::chrono::seconds(1));
//   ...
//   sweep->ShutDown(true);   // returns once no call is running; no call starts afterwards
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace lib::helpers::dofrequently {

class DoFrequently {
public:
    // Asks the task to stop; with wait, returns only when no call of the function is in progress
    // (called from inside the function itself it does not wait for that call).
    void ShutDown(bool wait);
    // Returns whether a call of the function is in progress.
    bool Executing() const { return executing_.load(); }

    DoFrequently(std::function<void()> fn, std::chrono::nanoseconds interval);
    DoFrequently(const DoFrequently&) = delete;
    DoFrequently& operator=(const DoFrequently&) = delete;

private:
    friend std::shared_ptr<DoFrequently> NewDoFrequently(std::function<void()>, std::chrono::nanoseconds);
    void Run();

    std::function<void()> fn_;
    const std::chrono::nanoseconds interval_;
    std::atomic<bool> executing_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread::id taskThread_;
};

// Starts the task in a thread of its own and returns its handle at once.
std::shared_ptr<DoFrequently> NewDoFrequently(std::function<void()> fn, std::chrono::nanoseconds interval);

}  // namespace lib::helpers::dofrequently
