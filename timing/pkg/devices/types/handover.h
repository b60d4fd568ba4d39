// handover: how a driver's task hands passings (or the lines they are read from) to its streams.
//
// A HandOver is one stream's queue: the driver's task gives, the stream's Recv takes. Closing it is the
// first thing a stream's Close does, before it takes any lock: a give that waits on a stream nobody
// reads any more is released at once, and nothing is handed over afterwards. A StreamList is a
// device's list of started streams; it hands each value to all of them under its read lock and removes
// a stream only after closing its queue, so a stream whose reader stopped can always be closed.
//
//   types::StreamList<std::string> streams;
//   auto queue = std::make_shared<types::HandOver<std::string>>();
//   streams.Add(queue);                        // the stream started
//   streams.Deliver(line);                     // driver task: waits while a stream's queue is full
//   auto next = queue->Take();                 // stream's Recv: none once closed
//   streams.Remove(queue);                     // stream's Close: closes the queue, then takes the lock
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "eventmodel/zone/zone.h"
#include "lib/helpers/channel/channel.h"

namespace timing::devices::types {

template <class T>
class HandOver {
public:
    // Returns a queue holding up to capacity values (at least 1).
    explicit HandOver(std::size_t capacity = 1) : ch_(capacity) {}

    // Hands v over, waiting while the queue is full; returns false once the queue is (or gets) closed,
    // v then dropped.
    bool Give(T v) {
        if (closed_.load()) return false;
        return ch_.Send(std::move(v));
    }
    // Takes the next value, waiting while there is none; none at once after Close, even with values
    // still queued.
    std::optional<T> Take() {
        std::optional<T> v = ch_.Receive();
        if (closed_.load()) return std::nullopt;
        return v;
    }
    // Closes the queue and wakes every waiting Give and Take; takes no lock but the queue's own.
    // Closing twice is harmless.
    void Close() {
        closed_.store(true);
        ch_.Close();
    }
    // Returns whether Close was called.
    bool Closed() const { return closed_.load(); }
    // Ends the queue from the giving side, as when the device is gone: gives fail from now on, values
    // queued are still taken, then none.
    void End() { ch_.Close(); }

private:
    std::atomic<bool> closed_{false};
    ::lib::helpers::channel::Channel<T> ch_;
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

}  // namespace timing::devices::types
