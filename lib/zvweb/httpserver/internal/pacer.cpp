#include "lib/zvweb/httpserver/internal/pacer.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "lib/zvweb/httpserver/internal/link.h"

namespace lib::zvweb::httpserver::internal {

Pacer::~Pacer() {
    {
        std::lock_guard lock(mu_);
        stopped_ = true;
    }
    wake_.Wake();
    if (thread_.joinable()) thread_.join();
}

void Pacer::Add(Entry e) {
    Conn* c = e.conn;
    {
        std::lock_guard lock(mu_);
        bool started = thread_.joinable();
        if (!started && !closing_ && !stopped_) {
            try {
                thread_ = std::thread([this] { run(); });
                started = true;
            } catch (const std::system_error&) {
            }
        }
        if (started && !closing_ && !stopped_) {
            e.due = Clock::now() + e.every;
            incoming_.push_back(std::move(e));
            wake_.Wake();
            return;
        }
    }
    done_(c, false);  // the answer ends broken
}

void Pacer::CloseAll() {
    {
        std::lock_guard lock(mu_);
        closing_ = true;
    }
    wake_.Wake();
}

void Pacer::run() {
    std::vector<Entry> live, kept, ended;
    std::vector<pollfd> fds;
    for (;;) {
        bool closing;
        {
            std::lock_guard lock(mu_);
            for (auto& e : incoming_) live.push_back(std::move(e));
            incoming_.clear();
            closing = closing_ || stopped_;
            if (stopped_ && live.empty()) return;
        }
        if (closing) {
            for (auto& e : live) done_(e.conn, false);
            live.clear();
            std::unique_lock lock(mu_);
            if (stopped_) return;
            lock.unlock();
            wait(-1);
            continue;
        }
        auto now = Clock::now();
        Clock::time_point wake = Clock::time_point::max();
        fds.assign(1, pollfd{wake_.FD(), POLLIN, 0});
        for (auto& e : live) {
            // A dripped answer ends when the client leaves; the rest of a plain one leaves the
            // next request's bytes unread.
            short want = e.next ? short(POLLIN | POLLRDHUP) : short(0);
            if (e.sent < e.pending.size()) {
                want |= POLLOUT;
                wake = std::min(wake, e.conn->answerPace.Expiry());
            } else if (!e.ending) {
                wake = std::min(wake, e.due);
            }
            fds.push_back(pollfd{e.conn->fd, want, 0});
        }
        ::poll(fds.data(), nfds_t(fds.size()), pollTimeout(wake, now));
        if (fds[0].revents & POLLIN) wake_.Drain();
        now = Clock::now();
        kept.clear();
        for (std::size_t i = 0; i < live.size(); ++i) {
            Entry& e = live[i];
            const int result = step(e, fds[i + 1].revents, now);
            if (result > 0)
                kept.push_back(std::move(e));
            else
                done_(e.conn, result == 0 && !e.next && e.conn->againAfterFlush);
        }
        live.swap(kept);
    }
}

void Pacer::wait(int timeout) {
    pollfd p{wake_.FD(), POLLIN, 0};
    ::poll(&p, 1, timeout);
    wake_.Drain();
}

int Pacer::step(Entry& e, short revents, Clock::time_point now) {
    Conn& c = *e.conn;
    if (revents & (POLLERR | POLLHUP | POLLNVAL)) return -1;
    if (e.next && (revents & POLLRDHUP)) return -1;
    if (e.next && (revents & POLLIN)) {
        char scratch[4096];
        const ssize_t n = ::recv(c.fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
    }
    if (e.sent == e.pending.size() && e.next && !e.ending && now >= e.due) {
        e.pending.clear();
        e.sent = 0;
        std::string piece;
        if (!e.next(piece)) {
            e.ending = true;
            if (e.chunked) e.pending = "0\r\n\r\n";
        } else if (!piece.empty()) {
            if (e.chunked) {
                char size[24];
                const int n = std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                e.pending.assign(size, std::size_t(n));
                e.pending += piece;
                e.pending += "\r\n";
            } else {
                e.pending = std::move(piece);
            }
        }
        // As fast as the client takes them: the next piece is due once this one is out; none
        // ready is asked for again after a short pause.
        e.due = now + (e.every.count() > 0 || !e.pending.empty() ? e.every : std::chrono::milliseconds(10));
        if (!e.pending.empty() && !seal(c, e.pending)) return -1;
    }
    while (e.sent < e.pending.size()) {
        c.answerPace.Wait(now);
        const ssize_t n =
            ::send(c.fd, e.pending.data() + e.sent, e.pending.size() - e.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return -1;
        }
        e.sent += std::size_t(n);
        c.answerPace.Progress(std::size_t(n), now);
    }
    if (e.sent < e.pending.size()) return now >= c.answerPace.Expiry() ? -1 : 1;
    c.answerPace.Idle(now);
    if (!e.next || e.ending) return 0;
    return 1;
}

}  // namespace lib::zvweb::httpserver::internal
