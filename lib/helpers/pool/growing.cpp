#include "lib/helpers/pool/growing.h"

#include <system_error>
#include <thread>

namespace lib::helpers::pool {

GrowingPool::~GrowingPool() {
    std::unique_lock lock(mu_);
    stopping_ = true;
    ready_.notify_all();
    ended_.wait(lock, [&] { return threads_ == 0; });
    reap(lock);
}

void GrowingPool::reap(std::unique_lock<std::mutex>& lock) {
    if (ended_threads_.empty()) return;
    Threads_ ended;
    ended.swap(ended_threads_);
    lock.unlock();
    for (auto& t : ended) t.join();
    lock.lock();
}

GrowingPool& GrowingPool::Default() {
    static auto* pool = new GrowingPool();
    return *pool;
}

bool GrowingPool::Post(std::function<void()> fn) {
    std::unique_lock lock(mu_);
    queue_.push_back(std::move(fn));
    queued_.store(queue_.size(), std::memory_order_release);
    // Each waiting thread takes one task; a task beyond them gets a thread of its own, up to the limit.
    if (waiting_ >= queue_.size()) {
        ready_.notify_one();
        return true;
    }
    if (maxThreads_ != 0 && threads_ >= maxThreads_) return true;
    ++threads_;
    // The thread files its own handle away when it ends; it cannot get there before this lock is let go.
    const auto self = running_.emplace(running_.end());
    try {
        *self = std::thread([this, self] { work(self); });
    } catch (const std::system_error&) {
        running_.erase(self);
        --threads_;
        // A thread of the pool takes the task later; without one it would wait forever.
        if (threads_ == 0) {
            queue_.pop_back();
            queued_.store(queue_.size(), std::memory_order_release);
            return false;
        }
    }
    reap(lock);
    return true;
}

std::size_t GrowingPool::Threads() const {
    std::lock_guard lock(mu_);
    return threads_;
}

void GrowingPool::work(Threads_::iterator self) {
    std::unique_lock lock(mu_);
    for (;;) {
        if (!queue_.empty()) {
            auto fn = std::move(queue_.front());
            queue_.pop_front();
            queued_.store(queue_.size(), std::memory_order_release);
            lock.unlock();
            fn();
            fn = nullptr;
            lock.lock();
            continue;
        }
        if (stopping_) break;
        ++waiting_;
        // Jobs tend to come in runs: look for the next one briefly before sleeping, which costs a wake-up.
        lock.unlock();
        const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
        while (queued_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < spinUntil) {
            std::this_thread::yield();
        }
        lock.lock();
        const bool woken = ready_.wait_for(lock, idleExit_, [&] { return !queue_.empty() || stopping_; });
        --waiting_;
        if (!woken) break;
    }
    ended_threads_.splice(ended_threads_.end(), running_, self);
    --threads_;
    ended_.notify_all();
}

}  // namespace lib::helpers::pool
