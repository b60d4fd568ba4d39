// watcher: ends the stop of a request whose client closed its side while the handler runs.
#pragma once

#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "lib/zvweb/httpserver/internal/conn.h"
#include "lib/zvweb/httpserver/internal/wakeup.h"

namespace lib::zvweb::httpserver::internal {

// Wakes requests whose client has closed its side while their handler runs. A connection is watched
// from its first exchange until it is closed, and the stop it ends is the connection's own, whose
// token its exchanges take: a run of requests costs neither a system call nor a shared lock here.
class Watcher {
public:
    Watcher() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = 0;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_.FD(), &ev);
        thread_ = std::thread([this] { run(); });
    }
    ~Watcher() {
        done_ = true;
        wake_.Wake();
        thread_.join();
        ::close(epoll_);
    }
    // An exchange on c begins: its stop ends when the client closes.
    void Watch(Conn* c) {
        if (c->watched.exchange(true)) return;
        std::lock_guard lock(mu_);
        c->watchID = ++serial_;
        watched_.emplace(c->watchID, c);
        epoll_event ev{};
        ev.events = EPOLLRDHUP;
        ev.data.u64 = c->watchID;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c->fd, &ev);
    }
    // Forgets the connection; call before its descriptor is closed.
    void Remove(Conn* c) {
        std::lock_guard lock(mu_);
        if (c->watchID != 0 && watched_.erase(c->watchID) != 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c->fd, nullptr);
        c->watchID = 0;
    }

private:
    void run() {
        epoll_event events[32];
        while (!done_) {
            const int n = ::epoll_wait(epoll_, events, 32, -1);
            std::lock_guard lock(mu_);
            for (int i = 0; i < n; ++i) {
                const auto it = watched_.find(events[i].data.u64);
                if (it == watched_.end()) continue;  // the wake, or a connection gone meanwhile
                Conn* c = it->second;
                watched_.erase(it);
                ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c->fd, nullptr);
                c->watchID = 0;
                c->watched.store(false);
                std::lock_guard stopLock(c->stopMu);
                c->stop.request_stop();
            }
        }
    }

    int epoll_;
    Wakeup wake_;
    std::atomic<bool> done_{false};
    std::mutex mu_;
    std::uint64_t serial_ = 0;
    std::unordered_map<std::uint64_t, Conn*> watched_;  // by the number of their registration
    std::thread thread_;
};

}  // namespace lib::zvweb::httpserver::internal
