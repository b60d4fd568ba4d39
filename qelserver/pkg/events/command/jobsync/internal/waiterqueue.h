// The first-come first-served queue of waiting lock requests: a ring buffer that doubles (at least 8
// places) when full, moving the waiting entries in order to the front.
#pragma once

#include <cstddef>
#include <vector>

namespace qelserver::events::command::jobsync::internal {

template <class T>
class WaiterQueue {
public:
    bool Empty() const noexcept { return size_ == 0; }
    std::size_t Size() const noexcept { return size_; }
    std::size_t Capacity() const noexcept { return buf_.size(); }

    void Push(T v) {
        if (size_ == buf_.size()) grow();
        buf_[tail_] = v;
        tail_ = (tail_ + 1) % buf_.size();
        ++size_;
    }
    // Removes and returns the oldest entry; the queue must not be empty.
    T Pop() {
        T v = buf_[head_];
        buf_[head_] = T{};
        head_ = (head_ + 1) % buf_.size();
        --size_;
        return v;
    }

private:
    void grow() {
        std::vector<T> next(buf_.size() < 4 ? 8 : buf_.size() * 2);
        for (std::size_t i = 0; i < size_; ++i) next[i] = buf_[(head_ + i) % buf_.size()];
        buf_ = std::move(next);
        head_ = 0;
        tail_ = size_;
    }

    std::vector<T> buf_;
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
    std::size_t size_ = 0;
};

}  // namespace qelserver::events::command::jobsync::internal
