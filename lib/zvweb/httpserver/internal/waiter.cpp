#include "lib/zvweb/httpserver/internal/waiter.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

#include "lib/zvweb/httpserver/internal/answers.h"
#include "lib/zvweb/httpserver/internal/link.h"
#include "lib/zvweb/httpserver/internal/request.h"

namespace lib::zvweb::httpserver::internal {

Waiter::Waiter(const Options& options, Spooler& spooler, Callback gone)
    : options_(options), spooler_(spooler), gone_(std::move(gone)) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;  // level-triggered: once stopping, every Next sees it
    ev.data.ptr = nullptr;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_.FD(), &ev);
    thread_ = std::thread([this] { keepTimes(); });
}

Waiter::~Waiter() {
    Stop();
    {
        std::lock_guard lock(mu_);
        done_ = true;
    }
    timesChanged_.notify_all();
    thread_.join();
    ::close(epoll_);
}

void Waiter::Add(Conn* c) {
    c->idle = true;
    const bool atHand = c->buffer.size() > 0 || (c->tls && (c->tls->Buffered() || !c->tls->Output().empty()));
    {
        std::lock_guard lock(mu_);
        link(c);
        c->bodyPhase = c->headerEnd != 0;
        if (c->deadline < next_) {
            next_ = c->deadline;
            timesChanged_.notify_one();
        }
    }
    // Armed once it is in the list (a thread may take it at once), outside the waiter's lock: only
    // the thread that has the connection arms it or takes it out of the set.
    const bool added = std::exchange(c->registered, true);
    arm(c, added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD,
        EPOLLIN | EPOLLRDHUP | EPOLLONESHOT | (atHand ? unsigned(EPOLLOUT) : 0u));
}

void Waiter::Forget(Conn* c) {
    std::lock_guard lock(mu_);
    unlink(c);
    if (c->registered) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c->fd, nullptr);
    c->registered = false;
}

Conn* Waiter::Next(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (stopping_) return nullptr;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return nullptr;
        epoll_event ev{};
        const int n = ::epoll_wait(epoll_, &ev, 1, int(std::min<std::int64_t>(left, 60'000)));
        if (n <= 0) continue;
        auto* c = static_cast<Conn*>(ev.data.ptr);
        if (c == nullptr) continue;  // the wake of Stop
        if (Conn* ready = readable(c)) return ready;
    }
}

void Waiter::Stop() {
    stopping_ = true;
    wake_.Wake();
}

Conn* Waiter::readable(Conn* c) {
    (void)c->arms.load(std::memory_order_acquire);
    if (c->expired) {
        take(c);
        // A TLS body too slow is told so here, where the session is this thread's.
        if (c->tls && c->bodyPhase) sendNow(*c, tooSlow());
        gone_(c);
        return nullptr;
    }
    const Arrived a = readArrived(*c, options_, spooler_);
    if (!a.open || a.serve) {
        take(c);
        if (a.serve) return c;
        gone_(c);
        return nullptr;
    }
    std::unique_lock lock(mu_);
    if (c->headerEnd != 0) {
        // A body arriving: its pauses, its whole time and its rate have limits.
        c->bodyPhase = true;
        c->deadline = c->bodyPace.Expiry();
    } else if (!c->headerStarted && c->buffer.size() > 0) {
        // First bytes of a request on a kept connection: from now on its header has the limit.
        c->headerStarted = true;
        c->deadline = std::chrono::steady_clock::now() + options_.headerTimeout;
    }
    if (c->deadline < next_) {
        next_ = c->deadline;
        timesChanged_.notify_one();
    }
    lock.unlock();
    // TLS bytes the link did not take (a handshake answer) go once it takes more.
    const bool unsent = c->tls && !c->tls->Output().empty();
    arm(c, EPOLL_CTL_MOD, EPOLLIN | EPOLLRDHUP | EPOLLONESHOT | (unsent ? unsigned(EPOLLOUT) : 0u));
    return nullptr;
}

void Waiter::arm(Conn* c, int op, std::uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = c;
    std::lock_guard lock(c->armMu);
    c->arms.fetch_add(1, std::memory_order_release);
    ::epoll_ctl(epoll_, op, c->fd, &ev);
}

void Waiter::take(Conn* c) {
    std::lock_guard lock(mu_);
    unlink(c);
    c->idle = false;
}

void Waiter::link(Conn* c) {
    if (c->waiting) return;
    c->waiting = true;
    c->prevWaiting = nullptr;
    c->nextWaiting = first_;
    if (first_) first_->prevWaiting = c;
    first_ = c;
}

void Waiter::unlink(Conn* c) {
    if (!c->waiting) return;
    c->waiting = false;
    if (c->prevWaiting)
        c->prevWaiting->nextWaiting = c->nextWaiting;
    else
        first_ = c->nextWaiting;
    if (c->nextWaiting) c->nextWaiting->prevWaiting = c->prevWaiting;
    c->prevWaiting = c->nextWaiting = nullptr;
}

void Waiter::keepTimes() {
    std::unique_lock lock(mu_);
    while (!done_) {
        if (next_ == std::chrono::steady_clock::time_point::max()) {
            timesChanged_.wait(lock);
        } else {
            timesChanged_.wait_until(lock, next_);
        }
        const auto now = std::chrono::steady_clock::now();
        if (done_ || now < next_) continue;
        next_ = std::chrono::steady_clock::time_point::max();
        for (Conn* c = first_; c != nullptr; c = c->nextWaiting) {
            if (c->deadline <= now) {
                c->expired = true;
                c->deadline = std::chrono::steady_clock::time_point::max();
                if (c->bodyPhase) {
                    // A body too slow is told so; an idle or unfinished header just ends. A TLS
                    // session may be in a reader's hands now: the thread that sees the end seals it.
                    LogRefusal(c->peer, 408, "request body too slow");
                    if (c->tls) {
                        ::shutdown(c->fd, SHUT_RD);
                        continue;
                    }
                    const std::string out = tooSlow();
                    (void)!::send(c->fd, out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                }
                ::shutdown(c->fd, SHUT_RDWR);
            } else {
                next_ = std::min(next_, c->deadline);
            }
        }
    }
}

}  // namespace lib::zvweb::httpserver::internal
