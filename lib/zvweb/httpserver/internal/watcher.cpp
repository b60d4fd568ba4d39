#include "lib/zvweb/httpserver/internal/watcher.h"

#include <sys/epoll.h>
#include <unistd.h>

namespace lib::zvweb::httpserver::internal {

Watcher::Watcher() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_.FD(), &ev);
    thread_ = std::thread([this] { run(); });
}

Watcher::~Watcher() {
    done_ = true;
    wake_.Wake();
    thread_.join();
    ::close(epoll_);
}

void Watcher::Watch(Conn* c) {
    if (c->watched.exchange(true)) return;
    std::lock_guard lock(mu_);
    c->watchID = ++serial_;
    watched_.emplace(c->watchID, c);
    epoll_event ev{};
    ev.events = EPOLLRDHUP;
    ev.data.u64 = c->watchID;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c->fd, &ev);
}

void Watcher::Remove(Conn* c) {
    std::lock_guard lock(mu_);
    if (c->watchID != 0 && watched_.erase(c->watchID) != 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c->fd, nullptr);
    c->watchID = 0;
}

void Watcher::run() {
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

}  // namespace lib::zvweb::httpserver::internal
