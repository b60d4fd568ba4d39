#include "lib/helpers/pool/pool.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace lib::helpers::pool {

Pool::Pool(std::size_t workers) {
    workers = std::max<std::size_t>(workers, 1);
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

Pool::~Pool() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : workers_) t.join();
}

Pool& Pool::Default() {
    // Never destroyed: tasks may still run while static objects are torn down at exit.
    static Pool* pool = new Pool(std::max(2u, std::thread::hardware_concurrency()));
    return *pool;
}

void Pool::post(TaskGroup* group, std::function<void()> fn, bool later, std::size_t copies) {
    std::size_t wake = 0, asleep = 0;
    {
        std::lock_guard lock(mu_);
        std::deque<Item>& q = later ? later_ : queue_;
        for (std::size_t i = 1; i < copies; ++i) q.push_back(Item{group, fn});
        q.push_back(Item{group, std::move(fn)});
        queued_.store(queue_.size() + later_.size(), std::memory_order_relaxed);
        urgent_.store(queue_.size(), std::memory_order_relaxed);
        asleep = sleeping_;
        wake = std::min(copies, asleep);  // the others are taken by looking workers
    }
    if (wake > 1 && wake == asleep) {
        ready_.notify_all();
    } else {
        for (std::size_t i = 0; i < wake; ++i) ready_.notify_one();
    }
}

bool Pool::takeOwn(TaskGroup* group, Item& item) {
    std::lock_guard lock(mu_);
    for (std::deque<Item>* q : {&queue_, &later_}) {
        for (auto it = q->rbegin(); it != q->rend(); ++it) {
            if (it->group == group) {
                item = std::move(*it);
                q->erase(std::next(it).base());
                queued_.store(queue_.size() + later_.size(), std::memory_order_relaxed);
                urgent_.store(queue_.size(), std::memory_order_relaxed);
                return true;
            }
        }
    }
    return false;
}

void Pool::work() {
    for (;;) {
        Item item;
        const auto until = std::chrono::steady_clock::now() + kSpin;
        while (queued_.load(std::memory_order_relaxed) == 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        {
            std::unique_lock lock(mu_);
            if (queue_.empty() && later_.empty() && !stopping_) {
                ++sleeping_;
                ready_.wait(lock, [this] { return stopping_ || !queue_.empty() || !later_.empty(); });
                --sleeping_;
            }
            std::deque<Item>& from = queue_.empty() ? later_ : queue_;
            if (from.empty()) return;
            item = std::move(from.front());
            from.pop_front();
            queued_.store(queue_.size() + later_.size(), std::memory_order_relaxed);
            urgent_.store(queue_.size(), std::memory_order_relaxed);
        }
        item.group->runOne(item.fn);
    }
}

TaskGroup::~TaskGroup() {
    try {
        Wait();
    } catch (...) {
    }
}

void TaskGroup::Run(std::function<void()> fn) {
    {
        std::lock_guard lock(mu_);
        ++pending_;
    }
    pool_.post(this, std::move(fn), false);
}

void TaskGroup::RunLater(std::function<void()> fn) {
    {
        std::lock_guard lock(mu_);
        ++pending_;
    }
    pool_.post(this, std::move(fn), true);
}

void TaskGroup::RunEach(std::size_t n, std::function<void(std::size_t)> fn, bool later) {
    if (n == 0) return;
    struct Items {
        std::atomic<std::size_t> next{0};
        std::size_t n;
        std::function<void(std::size_t)> fn;
    };
    auto items = std::make_shared<Items>();
    items->n = n, items->fn = std::move(fn);
    const std::size_t tasks = std::min(n, pool_.Workers());
    {
        std::lock_guard lock(mu_);
        pending_ += tasks;
    }
    if (!later) {
        pool_.post(
            this,
            [items] {
                for (std::size_t i; (i = items->next.fetch_add(1, std::memory_order_relaxed)) < items->n;) items->fn(i);
            },
            false, tasks);
        return;
    }
    // A later task that sees urgent work queued again after an item queues itself behind it.
    struct Later {
        TaskGroup* group;
        std::shared_ptr<Items> items;
        void operator()() const {
            for (std::size_t i; (i = items->next.fetch_add(1, std::memory_order_relaxed)) < items->n;) {
                items->fn(i);
                if (group->pool_.urgentQueued() && items->next.load(std::memory_order_relaxed) < items->n) {
                    group->RunLater(*this);
                    return;
                }
            }
        }
    };
    pool_.post(this, Later{this, items}, true, tasks);
}

void TaskGroup::runOne(std::function<void()>& fn) noexcept {
    try {
        fn();
    } catch (...) {
        std::lock_guard lock(mu_);
        if (!error_) error_ = std::current_exception();
    }
    fn = nullptr;  // what the task holds goes before the waiter is told
    std::lock_guard lock(mu_);
    if (--pending_ == 0) done_.notify_all();
}

void TaskGroup::Wait() {
    Pool::Item item;
    while (pool_.takeOwn(this, item)) runOne(item.fn);
    const auto until = std::chrono::steady_clock::now() + kSpin;
    while (pending_.load(std::memory_order_acquire) != 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
    // Taken even when the tasks are done: the last one lets go of mu_ before the group may go.
    std::unique_lock lock(mu_);
    done_.wait(lock, [this] { return pending_ == 0; });
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

}  // namespace lib::helpers::pool
