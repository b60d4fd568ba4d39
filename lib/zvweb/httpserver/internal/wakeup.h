// wakeup: the eventfd that wakes a thread waiting in poll or epoll (the waiter, the watcher, the pacer).
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace lib::zvweb::httpserver::internal {

// An eventfd that wakes a thread waiting in poll or epoll; the three connection threads below use one each.
class Wakeup {
public:
    Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Wakeup() { ::close(fd_); }
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    int FD() const { return fd_; }
    void Wake() {
        const std::uint64_t one = 1;
        (void)!::write(fd_, &one, sizeof one);
    }
    void Drain() {
        std::uint64_t n;
        (void)!::read(fd_, &n, sizeof n);
    }

private:
    int fd_;
};

}  // namespace lib::zvweb::httpserver::internal
