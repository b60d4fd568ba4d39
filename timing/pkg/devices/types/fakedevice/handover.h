// handover: how the stand-in device hands passings to its streams: a queue per stream that its giver
// may wait on, as the stand-in's tests need (the drivers' streams never make their task wait, see
// types/pushedstream.h). Not for production code.
//
// A HandOver is one stream's queue: the driver's task gives, the stream's Recv takes. Closing it is the
// first thing a stream's Close does, before it takes any lock: a give that waits on a stream nobody
// reads any more is released at once, and nothing is handed over afterwards. A holding queue (of a
// device that cannot send a passing again) never makes its giver wait: it keeps up to its capacity
// while the reader takes nothing and counts what it drops beyond that. A StreamList is a
// device's list of started streams; it hands each value to all of them under its read lock and removes
// a stream only after closing its queue, so a stream whose reader stopped can always be closed.
//
//   fakedevice::StreamList<std::string> streams;
//   auto queue = std::make_shared<fakedevice::HandOver<std::string>>();
//   streams.Add(queue);                        // the stream started
//   streams.Deliver(line);                     // driver task: waits while a stream's queue is full
//   auto next = queue->Take();                 // stream's Recv: none once closed
//   fakedevice::HandOver<std::string> held(3, fakedevice::WhenFull::Drop);   // held.Dropped() counts the rest
//   streams.Remove(queue);                     // stream's Close: closes the queue, then takes the lock
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "eventmodel/zone/zone.h"

namespace timing::devices::types::fakedevice {

// What a give does on a full queue: wait until the taker makes room, or drop the value and count it.
enum class WhenFull { Wait, Drop };

template <class T>
class HandOver {
public:
    // Returns a queue holding up to capacity values (at least 1) that the giving side has not yet seen
    // taken.
    explicit HandOver(std::size_t capacity = 1, WhenFull full = WhenFull::Wait)
        : capacity_(capacity == 0 ? 1 : capacity), drop_(full == WhenFull::Drop) {}

    // Hands v over, waiting while the queue is full; returns false once the queue is (or gets) closed
    // or ended, v then dropped, or when a dropping queue is full (v counted in Dropped).
    bool Give(T v) { return GiveAll(std::make_move_iterator(&v), std::make_move_iterator(&v + 1)); }
    // Hands over the values of [first, last) in order as Give does one by one, waking a waiting taker
    // once per batch rather than once per value; returns false once the queue is (or gets) closed or
    // ended, the values not yet handed over then dropped, or when a dropping queue had no room for
    // all of them (the rest counted in Dropped).
    template <class It>
    bool GiveAll(It first, It last) {
        std::unique_lock lock(mu_);
        while (first != last) {
            if (pending_.size() >= capacity_ && !ended_) {
                if (drop_) {
                    dropped_.fetch_add(static_cast<std::int64_t>(std::distance(first, last)),
                                       std::memory_order_relaxed);
                    return false;
                }
                notFull_.wait(lock, [&] { return ended_ || pending_.size() < capacity_; });
            }
            if (ended_) return false;
            // Only a taker that found nothing waits, so only the first values after it woke wake it.
            const bool wasEmpty = pending_.empty();
            for (; first != last && pending_.size() < capacity_; ++first) pending_.push_back(*first);
            if (wasEmpty) notEmpty_.notify_one();
        }
        return true;
    }
    // Takes the next value in the order given, waiting while there is none; none at once after Close,
    // even with values still queued. A taker that wakes takes every value queued since, under one lock.
    std::optional<T> Take() {
        std::lock_guard taking(takeMu_);
        if (next_ == batch_.size()) {
            batch_.clear();
            next_ = 0;
            std::unique_lock lock(mu_);
            notEmpty_.wait(lock, [&] { return ended_ || !pending_.empty(); });
            if (pending_.empty()) return std::nullopt;  // ended and drained
            const bool wasFull = pending_.size() >= capacity_;
            batch_.swap(pending_);
            if (wasFull) notFull_.notify_all();
        }
        if (closed_.load(std::memory_order_acquire)) return std::nullopt;
        return std::optional<T>(std::move(batch_[next_++]));
    }
    // Closes the queue and wakes every waiting Give and Take; takes no lock but the queue's own.
    // Closing twice is harmless.
    void Close() {
        closed_.store(true, std::memory_order_release);
        End();
    }
    // Returns whether Close was called.
    bool Closed() const { return closed_.load(std::memory_order_acquire); }
    // Returns how many values a dropping queue found no room for.
    std::int64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
    // Returns the most values the queue holds.
    std::size_t Capacity() const {
        std::lock_guard lock(mu_);
        return capacity_;
    }
    // Changes the most values the queue holds (at least 1); a give waiting for room goes on once there is.
    void SetCapacity(std::size_t capacity) {
        std::lock_guard lock(mu_);
        capacity_ = capacity == 0 ? 1 : capacity;
        notFull_.notify_all();
    }
    // Ends the queue from the giving side, as when the device is gone: gives fail from now on, values
    // queued are still taken, then none.
    void End() {
        std::lock_guard lock(mu_);
        ended_ = true;
        notEmpty_.notify_all();
        notFull_.notify_all();
    }

private:
    std::size_t capacity_;  // under mu_
    const bool drop_;
    std::atomic<bool> closed_{false};
    std::atomic<std::int64_t> dropped_{0};

    mutable std::mutex mu_;  // guards pending_, ended_ and capacity_
    std::condition_variable notEmpty_;
    std::condition_variable notFull_;
    std::vector<T> pending_;  // given, not yet taken over by a taker
    bool ended_ = false;

    std::mutex takeMu_;     // one taker at a time; guards batch_ and next_
    std::vector<T> batch_;  // taken over from pending_, handed out from next_ on
    std::size_t next_ = 0;
};

template <class T>
class StreamList {
public:
    using Queue = std::shared_ptr<HandOver<T>>;

    // Notes that a stream was asked for at now: the start of streaming when none is open.
    void NoteRequest(const eventmodel::zone::Reading& now) {
        std::unique_lock lock(mu_);
        if (queues_.empty()) since_ = now;
    }
    // Returns when streaming began: the last request made while no stream was open.
    eventmodel::zone::Reading Since() const {
        std::shared_lock lock(mu_);
        return since_;
    }
    // Registers a started stream's queue.
    void Add(Queue q) {
        std::unique_lock lock(mu_);
        queues_.push_back(std::move(q));
    }
    // Closes the queue, then unregisters it; unknown queues are only closed.
    void Remove(const Queue& q) {
        q->Close();
        std::unique_lock lock(mu_);
        std::erase(queues_, q);
    }
    // Returns the number of registered queues.
    std::size_t Count() const {
        std::shared_lock lock(mu_);
        return queues_.size();
    }
    // Hands a copy of v to every registered queue in order, waiting on each while it is full; returns
    // how many took it.
    std::size_t Deliver(const T& v) {
        std::shared_lock lock(mu_);
        std::size_t n = 0;
        for (const Queue& q : queues_) n += q->Give(v) ? 1 : 0;
        return n;
    }
    // Ends and unregisters every queue; their readers still take what is queued (HandOver::End).
    void EndAll() {
        std::vector<Queue> all;
        {
            std::shared_lock lock(mu_);
            all = queues_;
        }
        for (const Queue& q : all) q->End();
        std::unique_lock lock(mu_);
        for (const Queue& q : queues_) q->End();
        queues_.clear();
    }
    // Closes and unregisters every queue.
    void CloseAll() {
        std::vector<Queue> all;
        {
            std::shared_lock lock(mu_);
            all = queues_;
        }
        // Closed before the write lock, so that deliveries waiting on them end and let it be taken.
        for (const Queue& q : all) q->Close();
        std::unique_lock lock(mu_);
        for (const Queue& q : queues_) q->Close();  // added meanwhile
        queues_.clear();
    }

private:
    mutable std::shared_mutex mu_;
    std::vector<Queue> queues_;
    eventmodel::zone::Reading since_{};
};

}  // namespace timing::devices::types::fakedevice
