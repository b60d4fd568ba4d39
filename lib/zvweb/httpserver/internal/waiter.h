// waiter: holds the connections that wait for their next request without a thread, hands a whole
// request to the handler thread that sees it, and ends those whose time ran out.
#pragma once

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "lib/zvweb/httpserver/httpserver.h"
#include "lib/zvweb/httpserver/internal/answers.h"
#include "lib/zvweb/httpserver/internal/conn.h"
#include "lib/zvweb/httpserver/internal/link.h"
#include "lib/zvweb/httpserver/internal/request.h"
#include "lib/zvweb/httpserver/internal/wakeup.h"

namespace lib::zvweb::httpserver::internal {

// Holds the connections that wait for their next request (idle, or its header or short body still
// arriving): they hold no thread. The handler threads wait here in Next, each for any connection: the
// thread that sees a request whole serves it itself, without handing it to another. A header must be
// whole within the header limit from its first byte (from the accept on a new connection); a short
// body must not pause longer than the body limit; an idle kept connection waits for the idle limit.
// The waiter's own thread only keeps these times: a connection whose time ran out is shut down, and
// the thread that then sees it ended closes it (through the callback), so that a connection is only
// ever in the hands of one thread.
class Waiter {
public:
    using Callback = std::function<void(Conn*)>;

    Waiter(const Options& options, Spooler& spooler, Callback gone) : options_(options), spooler_(spooler), gone_(std::move(gone)) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;  // level-triggered: once stopping, every Next sees it
        ev.data.ptr = nullptr;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_.FD(), &ev);
        thread_ = std::thread([this] { keepTimes(); });
    }
    ~Waiter() {
        Stop();
        {
            std::lock_guard lock(mu_);
            done_ = true;
        }
        timesChanged_.notify_all();
        thread_.join();
        ::close(epoll_);
    }
    // Waits for c's next request; the deadline is set already. The connection stays in the epoll set
    // between its waits, disarmed while a thread has it. Bytes at hand already (a request sent while
    // the last answer went out, or kept by its TLS session) are looked at once.
    void Add(Conn* c) {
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
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT | (atHand ? unsigned(EPOLLOUT) : 0u);
        ev.data.ptr = c;
        const bool added = std::exchange(c->registered, true);
        arm(c, added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, ev);
    }
    // Takes c out of the epoll set; call before its descriptor is closed or handed on (a copy of it
    // would keep the registration alive).
    void Forget(Conn* c) {
        std::lock_guard lock(mu_);
        unlink(c);
        if (c->registered) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c->fd, nullptr);
        c->registered = false;
    }
    // Waits up to the limit for a connection whose request is at hand, reading what arrives on the
    // others meanwhile (going on with their TLS handshakes); returns it, no longer waiting, or null
    // when the limit passed or the waiter stops.
    Conn* Next(std::chrono::milliseconds limit) {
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
    // Ends every Next, now and later.
    void Stop() {
        stopping_ = true;
        wake_.Wake();
    }
    bool Stopping() const { return stopping_; }

private:
    // Takes what arrived; returns the connection once its request is whole, closes it once it ended,
    // or waits on.
    Conn* readable(Conn* c) {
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
        epoll_event ev{};
        // TLS bytes the link did not take (a handshake answer) go once it takes more.
        const bool unsent = c->tls && !c->tls->Output().empty();
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT | (unsent ? unsigned(EPOLLOUT) : 0u);
        ev.data.ptr = c;
        arm(c, EPOLL_CTL_MOD, ev);
        return nullptr;
    }
    // Arms c in the set, under its own lock: the thread that takes it may close it at once, and
    // takes that lock first (Conn::armMu).
    void arm(Conn* c, int op, epoll_event& ev) {
        std::lock_guard lock(c->armMu);
        c->arms.fetch_add(1, std::memory_order_release);
        ::epoll_ctl(epoll_, op, c->fd, &ev);
    }
    // Takes c from the waiting connections; its registration stays, disarmed (one-shot).
    void take(Conn* c) {
        std::lock_guard lock(mu_);
        unlink(c);
        c->idle = false;
    }
    // The list of waiting connections, kept in the connections themselves: no allocation per wait.
    void link(Conn* c) {
        if (c->waiting) return;
        c->waiting = true;
        c->prevWaiting = nullptr;
        c->nextWaiting = first_;
        if (first_) first_->prevWaiting = c;
        first_ = c;
    }
    void unlink(Conn* c) {
        if (!c->waiting) return;
        c->waiting = false;
        if (c->prevWaiting) c->prevWaiting->nextWaiting = c->nextWaiting;
        else first_ = c->nextWaiting;
        if (c->nextWaiting) c->nextWaiting->prevWaiting = c->prevWaiting;
        c->prevWaiting = c->nextWaiting = nullptr;
    }
    // Shuts down the waiting connections whose time ran out; a thread in Next then closes each.
    void keepTimes() {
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

    const Options& options_;
    Spooler& spooler_;
    Callback gone_;
    int epoll_ = -1;
    Wakeup wake_;
    std::atomic<bool> stopping_{false};
    std::mutex mu_;
    std::condition_variable timesChanged_;
    bool done_ = false;
    Conn* first_ = nullptr;  // the waiting connections
    std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::time_point::max();
    std::thread thread_;
};

}  // namespace lib::zvweb::httpserver::internal
