// channel: a bounded, closable first-in first-out queue between tasks.
//
// Senders block while the queue is full (Send, SendAll) or give up at once (TrySend); receivers block
// while it is empty. After Close, sends fail and receivers get the values still queued, then the end (nullopt).
//
//   lib::helpers::channel::Channel<std::string> ch(10);
//   ch.TrySend("line");                       // false when full or closed
//   while (auto v = ch.Receive()) Show(*v);   // ends after Close once drained
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>

namespace lib::helpers::channel {

template <class T>
class Channel {
public:
    // Returns a channel with room for capacity values (at least 1).
    explicit Channel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Puts v into the queue, waiting while it is full; returns false when the channel is (or gets) closed.
    bool Send(T v) {
        std::unique_lock lock(mu_);
        notFull_.wait(lock, [&] { return closed_ || q_.size() < capacity_; });
        if (closed_) return false;
        q_.push_back(std::move(v));
        notEmpty_.notify_one();
        return true;
    }

    // Send that also gives up (false, v dropped) as soon as the stop is requested.
    bool Send(T v, std::stop_token stop) {
        std::unique_lock lock(mu_);
        if (!notFull_.wait(lock, stop, [&] { return closed_ || q_.size() < capacity_; }) || closed_) return false;
        q_.push_back(std::move(v));
        notEmpty_.notify_one();
        return true;
    }

    // Send that gives up (false, v dropped) once deadline has passed or the stop is requested; with
    // room in the queue it never waits.
    template <class Clock, class Duration>
    bool SendUntil(T v, std::chrono::time_point<Clock, Duration> deadline, std::stop_token stop = {}) {
        std::unique_lock lock(mu_);
        if (!notFull_.wait_until(lock, stop, deadline, [&] { return closed_ || q_.size() < capacity_; }) || closed_) {
            return false;
        }
        q_.push_back(std::move(v));
        notEmpty_.notify_one();
        return true;
    }

    // Puts the values into the queue in order, waiting while it is full, with one wake for those that
    // go in together; returns false when the channel is (or gets) closed, the rest then dropped.
    bool SendAll(std::span<T> vs) {
        std::unique_lock lock(mu_);
        for (std::size_t i = 0; i < vs.size();) {
            notFull_.wait(lock, [&] { return closed_ || q_.size() < capacity_; });
            if (closed_) return false;
            const std::size_t first = i;
            while (i < vs.size() && q_.size() < capacity_) q_.push_back(std::move(vs[i++]));
            // Woken after the lock is let go, a receiver does not wait for it at once.
            lock.unlock();
            if (i - first > 1) {
                notEmpty_.notify_all();
            } else {
                notEmpty_.notify_one();
            }
            if (i < vs.size()) lock.lock();
        }
        return true;
    }

    // Puts v into the queue when there is room; returns false when full or closed (v is dropped).
    bool TrySend(T v) {
        std::lock_guard lock(mu_);
        if (closed_ || q_.size() >= capacity_) return false;
        q_.push_back(std::move(v));
        notEmpty_.notify_one();
        return true;
    }

    // TrySend that leaves v untouched when it is not taken, so the caller can still wait with it.
    bool TrySendOrKeep(T& v) {
        std::lock_guard lock(mu_);
        if (closed_ || q_.size() >= capacity_) return false;
        q_.push_back(std::move(v));
        notEmpty_.notify_one();
        return true;
    }

    // Takes the oldest value, waiting while the queue is empty; returns nullopt once closed and drained.
    std::optional<T> Receive() {
        std::unique_lock lock(mu_);
        notEmpty_.wait(lock, [&] { return closed_ || !q_.empty(); });
        return PopLocked();
    }

    // Receive that also ends (nullopt) when the stop is requested.
    std::optional<T> Receive(std::stop_token stop) {
        std::unique_lock lock(mu_);
        notEmpty_.wait(lock, stop, [&] { return closed_ || !q_.empty(); });
        return PopLocked();
    }

    // Receive that ends (nullopt) at the deadline or when the stop is requested.
    template <class Clock, class Duration>
    std::optional<T> ReceiveUntil(std::stop_token stop, std::chrono::time_point<Clock, Duration> deadline) {
        std::unique_lock lock(mu_);
        notEmpty_.wait_until(lock, stop, deadline, [&] { return closed_ || !q_.empty(); });
        return PopLocked();
    }

    // Takes the oldest value when there is one; returns nullopt otherwise.
    std::optional<T> TryReceive() {
        std::lock_guard lock(mu_);
        return PopLocked();
    }

    // Receive with a time limit; returns nullopt when nothing arrived in time or closed and drained.
    template <class Rep, class Period>
    std::optional<T> ReceiveFor(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mu_);
        notEmpty_.wait_for(lock, timeout, [&] { return closed_ || !q_.empty(); });
        return PopLocked();
    }

    // Closes the channel: later sends fail, waiting senders and receivers wake up. Closing twice is harmless.
    void Close() {
        std::lock_guard lock(mu_);
        closed_ = true;
        notEmpty_.notify_all();
        notFull_.notify_all();
    }

    // Returns whether Close was called.
    bool Closed() const {
        std::lock_guard lock(mu_);
        return closed_;
    }

    // Returns the number of values queued now.
    std::size_t Size() const {
        std::lock_guard lock(mu_);
        return q_.size();
    }

    std::size_t Capacity() const { return capacity_; }

private:
    std::optional<T> PopLocked() {
        if (q_.empty()) return std::nullopt;
        std::optional<T> v(std::move(q_.front()));
        q_.pop_front();
        notFull_.notify_one();
        return v;
    }

    const std::size_t capacity_;
    mutable std::mutex mu_;
    std::condition_variable_any notEmpty_;
    std::condition_variable_any notFull_;
    std::deque<T> q_;
    bool closed_ = false;
};

}  // namespace lib::helpers::channel
