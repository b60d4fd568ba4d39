// pool: one bounded pool of worker threads for the short tasks of a process (the parameter and column
// tasks of the field engine), and TaskGroup, the tasks one caller starts and then waits for.
//
// Tasks nest: a task may start a group of its own and wait for it. A waiting caller does not just
// block: it takes the queued tasks of its own group and runs them itself, so nested waits never need
// a free worker and the pool's size bounds the threads however deep the nesting goes.
//
// Tasks queued with RunLater wait behind every task queued with Run: work that nobody waits for yet
// (made ahead, for later) gives way to work somebody waits for.
//
// The tasks are short (a column of a few hundred microseconds), so waking a sleeping thread would
// cost about as much as one: a worker that ran out of tasks, and a caller whose tasks run elsewhere,
// look again for up to kSpin (yielding) before they sleep.
//
//   lib::helpers::pool::TaskGroup group;              // on the process-wide pool
//   for (std::size_t i = 0; i < params.size(); ++i) group.Run([&, i] { out[i] = eval(i); });
//   group.Wait();                                     // out is complete; rethrows a task's exception
//   group.RunEach(rows.size(), [&](std::size_t i) { sum[i] = add(rows[i]); });   // a few tasks
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lib::helpers::pool {

class TaskGroup;

// How long idle workers and waiting callers look for work or an end before they sleep.
inline constexpr std::chrono::microseconds kSpin{100};

class Pool {
public:
    // A pool of `workers` threads (at least 1).
    explicit Pool(std::size_t workers);
    // Stops the workers once the queue is empty; every group must have been waited for.
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Returns the process-wide pool: one worker per hardware thread, at least 2; never destroyed.
    static Pool& Default();
    // Returns the number of workers.
    std::size_t Workers() const noexcept { return workers_.size(); }

private:
    friend class TaskGroup;
    struct Item {
        TaskGroup* group;
        std::function<void()> fn;
    };

    // Queues `copies` copies of fn under one lock.
    void post(TaskGroup* group, std::function<void()> fn, bool later, std::size_t copies = 1);
    // Returns whether tasks queued with Run wait (looked at without the lock).
    bool urgentQueued() const noexcept { return urgent_.load(std::memory_order_relaxed) != 0; }
    // Removes and returns the newest queued task of the group; false when it has none queued.
    bool takeOwn(TaskGroup* group, Item& item);
    void work();

    std::mutex mu_;
    std::condition_variable ready_;
    std::deque<Item> queue_;
    std::deque<Item> later_;              // taken when queue_ is empty
    std::atomic<std::size_t> queued_{0};  // of both, for looking without the lock
    std::atomic<std::size_t> urgent_{0};  // of queue_
    std::size_t sleeping_ = 0;            // workers waiting on ready_
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

class TaskGroup {
public:
    explicit TaskGroup(Pool& pool = Pool::Default()) : pool_(pool) {}
    // Waits for the group's tasks (an exception of theirs is dropped here).
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Queues fn on the pool.
    void Run(std::function<void()> fn);
    // Queues fn behind the tasks that Run queues, of every group.
    void RunLater(std::function<void()> fn);
    // Calls fn(i) for every i in [0, n) on at most one task per worker, each task taking the next i
    // until none is left: many small items cost a few queue entries, not one each. later: queued as
    // RunLater queues, and between two items a task gives way to the tasks queued with Run meanwhile.
    // Wait() as for Run.
    void RunEach(std::size_t n, std::function<void(std::size_t)> fn, bool later = false);
    // Returns once every task of the group has finished, running queued ones in the calling thread
    // meanwhile; rethrows the first exception a task threw.
    void Wait();

private:
    friend class Pool;
    // Runs one task of the group and counts it done.
    void runOne(std::function<void()>& fn) noexcept;

    Pool& pool_;
    std::mutex mu_;
    std::condition_variable done_;
    std::atomic<std::size_t> pending_{0};  // queued or running; changed under mu_
    std::exception_ptr error_;
};

}  // namespace lib::helpers::pool
