// growing: a pool of threads for tasks that may block for long (jobs waiting on an event's locks). A
// task never waits for a free thread: when none is idle a new one starts; a thread idle for a while
// ends. An idle thread looks for work for 100 us before it sleeps, so a run of jobs skips wake-ups. So blocked tasks
// cannot starve the others, and a steady load reuses its threads. A pool given a most number of threads grows up to it
// and queues the tasks beyond, in order. A thread the system refuses to make is no failure while the pool has one: the
// task waits its turn.
//
//   lib::helpers::pool::GrowingPool::Default().Post([job] { Handle(job); });
//   lib::helpers::pool::GrowingPool handlers(std::chrono::seconds(5), 64);   // at most 64 threads
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace lib::helpers::pool {

class GrowingPool {
public:
    // A pool whose threads end after idleExit without work.
    // A pool whose threads end after idleExit without work, with at most maxThreads of them (0: no limit).
    explicit GrowingPool(std::chrono::nanoseconds idleExit = std::chrono::seconds(60), std::size_t maxThreads = 0)
        : idleExit_(idleExit), maxThreads_(maxThreads) {}
    // Runs the queued tasks to their end, then joins every thread, so that nothing of theirs (thread-local
    // state of the libraries they called) outlives the pool.
    ~GrowingPool();
    GrowingPool(const GrowingPool&) = delete;
    GrowingPool& operator=(const GrowingPool&) = delete;

    // Returns the process-wide pool; never destroyed.
    static GrowingPool& Default();

    // Runs fn on an idle thread, or on a new one when none is idle, or queues it behind the others when
    // the pool is at its limit. Returns false, with fn dropped, only when the pool has no thread and the
    // system makes none. An exception fn throws ends the process, as in any thread: tasks bring their own
    // crash guard.
    bool Post(std::function<void()> fn);
    // Returns the number of threads now (running or idle).
    std::size_t Threads() const;

private:
    using Threads_ = std::list<std::thread>;
    void work(Threads_::iterator self);
    // Joins the threads that ended on their own; they are past their last task, so this is quick.
    void reap(std::unique_lock<std::mutex>& lock);

    const std::chrono::nanoseconds idleExit_;
    const std::size_t maxThreads_;
    mutable std::mutex mu_;
    std::condition_variable ready_;
    std::condition_variable ended_;
    std::deque<std::function<void()>> queue_;
    std::atomic<std::size_t> queued_{0};  // queue_.size(), for threads looking for work unlocked
    std::size_t waiting_ = 0;             // threads looking for work or asleep
    std::size_t threads_ = 0;
    Threads_ running_;  // the threads' handles; a thread moves its own to ended_ as it leaves
    Threads_ ended_threads_;
    bool stopping_ = false;
};

}  // namespace lib::helpers::pool
