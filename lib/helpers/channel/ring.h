// ring: a bounded queue whose senders never wait — not for room, not for a lock. TrySend either takes a
// free cell with one compare-and-swap or, when the queue is full, returns false after two atomic loads,
// so many threads can push onto a full queue without slowing each other. Receivers take values in
// order and may wait for one (Receive); a waiting receiver is woken without a system call on the
// sender's side while nobody waits.
//
//   lib::helpers::channel::Ring<std::string> q(100);
//   if (!q.Full()) q.TrySend(address);            // the check skips building a value that would drop
//   while (auto v = q.Receive(stop)) Show(*v);     // ends at Close or the stop, once drained
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

namespace lib::helpers::channel {

template <class T>
class Ring {
public:
    // Returns a queue with room for capacity values (at least 2: one cell cannot tell full from empty).
    explicit Ring(std::size_t capacity)
        : capacity_(capacity < 2 ? 2 : capacity), cells_(std::make_unique<Cell[]>(capacity_)) {
        for (std::size_t i = 0; i < capacity_; ++i) cells_[i].seq.store(i, std::memory_order_relaxed);
    }
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    // Puts v into the queue when there is room; returns false when full or closed (v is dropped).
    bool TrySend(T v) {
        if (closed_.load(std::memory_order_relaxed)) return false;
        std::size_t pos = tail_.load(std::memory_order_relaxed);
        Cell* cell = nullptr;
        for (;;) {
            cell = &cells_[pos % capacity_];
            const std::size_t seq = cell->seq.load(std::memory_order_acquire);
            const auto diff = static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(pos);
            if (diff == 0) {
                if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
            } else if (diff < 0) {
                return false;  // the cell still holds the value of one round ago: full
            } else {
                pos = tail_.load(std::memory_order_relaxed);
            }
        }
        cell->value = std::move(v);
        cell->seq.store(pos + 1, std::memory_order_release);
        signal_.fetch_add(1, std::memory_order_release);
        signal_.notify_one();
        return true;
    }

    // Returns whether the queue holds capacity values now (a hint: it may change at once).
    bool Full() const {
        const std::size_t pos = tail_.load(std::memory_order_relaxed);
        const std::size_t seq = cells_[pos % capacity_].seq.load(std::memory_order_acquire);
        return static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(pos) < 0;
    }

    // Takes the oldest value when there is one; returns nullopt otherwise.
    std::optional<T> TryReceive() {
        std::size_t pos = head_.load(std::memory_order_relaxed);
        Cell* cell = nullptr;
        for (;;) {
            cell = &cells_[pos % capacity_];
            const std::size_t seq = cell->seq.load(std::memory_order_acquire);
            const auto diff = static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(pos + 1);
            if (diff == 0) {
                if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
            } else if (diff < 0) {
                return std::nullopt;  // empty
            } else {
                pos = head_.load(std::memory_order_relaxed);
            }
        }
        std::optional<T> v(std::move(cell->value));
        cell->value = T();
        cell->seq.store(pos + capacity_, std::memory_order_release);
        return v;
    }

    // Takes the oldest value, waiting while the queue is empty; returns nullopt once closed and
    // drained, or when the stop is requested.
    std::optional<T> Receive(std::stop_token stop = {}) {
        std::stop_callback wake(stop, [this] {
            signal_.fetch_add(1, std::memory_order_release);
            signal_.notify_all();
        });
        for (;;) {
            const std::uint32_t seen = signal_.load(std::memory_order_acquire);
            if (auto v = TryReceive()) return v;
            if (closed_.load(std::memory_order_acquire) || stop.stop_requested()) return std::nullopt;
            signal_.wait(seen, std::memory_order_acquire);
        }
    }

    // Closes the queue: later sends fail, waiting receivers wake up. Closing twice is harmless.
    void Close() {
        closed_.store(true, std::memory_order_release);
        signal_.fetch_add(1, std::memory_order_release);
        signal_.notify_all();
    }
    bool Closed() const { return closed_.load(std::memory_order_acquire); }

    // Returns the number of values queued now (a hint while others send or receive).
    std::size_t Size() const {
        const std::size_t tail = tail_.load(std::memory_order_acquire), head = head_.load(std::memory_order_acquire);
        return tail > head ? tail - head : 0;
    }
    std::size_t Capacity() const { return capacity_; }

private:
    struct Cell {
        std::atomic<std::size_t> seq{0};
        T value{};
    };
    const std::size_t capacity_;
    std::unique_ptr<Cell[]> cells_;
    alignas(64) std::atomic<std::size_t> tail_{0};
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::uint32_t> signal_{0};
    std::atomic<bool> closed_{false};
};

}  // namespace lib::helpers::channel
