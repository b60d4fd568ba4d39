#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "lib/helpers/pool/growing.h"
#include "lib/helpers/rpanic/rpanic.h"
#include "lib/log/log.h"
#include "eventmodel/record/record.h"
#include "lib/zvweb/httpserver/httpserver.h"

namespace lib::zvweb::httpserver {

namespace errors = lib::log::errors;
using eventmodel::record::EqualFoldASCII;
namespace http = boost::beast::http;
namespace asio = boost::asio;

namespace {

// Body bytes are gathered up to this size before they go out as one chunk.
constexpr std::size_t kWriteBuffer = 16 * 1024;
// What is read of a body the handler left unread before the connection is kept for the next request.
constexpr std::int64_t kMaxDrain = 256 * 1024;
// How long such a rest may pause before the connection is closed instead.
constexpr std::chrono::milliseconds kDrainPause{100};

std::string peerAddress(int fd) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
    char host[INET6_ADDRSTRLEN] = {};
    if (sa.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(sa);
        ::inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
    }
    const auto& a = reinterpret_cast<const sockaddr_in6&>(sa);
    if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
        ::inet_ntop(AF_INET, &a.sin6_addr.s6_addr[12], host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(a.sin6_port));
    }
    ::inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(a.sin6_port));
}


bool bodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

}  // namespace

namespace internal {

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

// Wakes requests whose client has closed its side while their handler runs. A connection stays
// watched from its first exchange until it is closed (each exchange sets and clears its stop), so a
// run of requests costs no system call here.
class Watcher {
public:
    Watcher() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = wake_.FD();
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_.FD(), &ev);
        thread_ = std::thread([this] { run(); });
    }
    ~Watcher() {
        done_ = true;
        wake_.Wake();
        thread_.join();
        ::close(epoll_);
    }
    // The exchange on fd begins: its stop ends when the client closes.
    void Add(int fd, std::stop_source* stop) {
        std::lock_guard lock(mu_);
        const auto [it, added] = watched_.try_emplace(fd, stop);
        if (!added) {
            it->second = stop;
            return;
        }
        epoll_event ev{};
        ev.events = EPOLLRDHUP;
        ev.data.fd = fd;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    }
    // The exchange on fd has ended; the connection stays watched for its next one.
    void Release(int fd) {
        std::lock_guard lock(mu_);
        if (auto it = watched_.find(fd); it != watched_.end()) it->second = nullptr;
    }
    // Forgets the connection; call before its descriptor is closed.
    void Remove(int fd) {
        std::lock_guard lock(mu_);
        if (watched_.erase(fd) != 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    }

private:
    void run() {
        epoll_event events[32];
        while (!done_) {
            const int n = ::epoll_wait(epoll_, events, 32, -1);
            std::lock_guard lock(mu_);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == wake_.FD()) continue;
                if (auto it = watched_.find(fd); it != watched_.end()) {
                    if (it->second) it->second->request_stop();
                    watched_.erase(it);
                    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
                }
            }
        }
    }

    int epoll_;
    Wakeup wake_;
    std::atomic<bool> done_{false};
    std::mutex mu_;
    std::map<int, std::stop_source*> watched_;
    std::thread thread_;
};

// Sends the answers that handlers handed over with Drip, all on one thread: a connection waiting for
// its next piece holds no thread of its own.
class Pacer {
public:
    struct Entry {
        int fd = -1;
        std::chrono::milliseconds every{};
        std::function<bool(std::string&)> next;
        bool chunked = false;
        std::chrono::steady_clock::time_point due{};
        std::string pending;
        bool ending = false;
    };

    Pacer() = default;
    ~Pacer() {
        {
            std::lock_guard lock(mu_);
            done_ = true;
        }
        wake();
        if (thread_.joinable()) thread_.join();
        for (auto& e : incoming_) ::close(e.fd);
    }
    void Add(Entry e) {
        std::lock_guard lock(mu_);
        if (done_ || closing_) {
            ::close(e.fd);
            return;
        }
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                ::close(e.fd);  // the answer ends broken; the next one tries again
                return;
            }
        }
        e.due = std::chrono::steady_clock::now() + e.every;
        incoming_.push_back(std::move(e));
        wake();
    }
    // Ends every paced answer now.
    void CloseAll() {
        {
            std::lock_guard lock(mu_);
            closing_ = true;
        }
        wake();
    }

private:
    void wake() { wake_.Wake(); }
    void run() {
        std::vector<Entry> live;
        std::vector<pollfd> fds;
        for (;;) {
            {
                std::lock_guard lock(mu_);
                for (auto& e : incoming_) live.push_back(std::move(e));
                incoming_.clear();
                if (done_ || closing_) {
                    for (auto& e : live) ::close(e.fd);
                    live.clear();
                    if (done_) return;
                }
            }
            auto now = std::chrono::steady_clock::now();
            int timeout = -1;
            fds.assign(1, pollfd{wake_.FD(), POLLIN, 0});
            for (auto& e : live) {
                short want = POLLIN | POLLRDHUP;
                if (!e.pending.empty()) want |= POLLOUT;
                else {
                    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(e.due - now).count();
                    const int t = int(std::max<std::int64_t>(0, ms));
                    timeout = timeout < 0 ? t : std::min(timeout, t);
                }
                fds.push_back(pollfd{e.fd, want, 0});
            }
            ::poll(fds.data(), nfds_t(fds.size()), timeout);
            if (fds[0].revents & POLLIN) wake_.Drain();
            now = std::chrono::steady_clock::now();
            std::vector<Entry> kept;
            kept.reserve(live.size());
            for (std::size_t i = 0; i < live.size(); ++i) {
                Entry& e = live[i];
                if (step(e, fds[i + 1].revents, now)) {
                    kept.push_back(std::move(e));
                } else {
                    ::close(e.fd);
                }
            }
            live.swap(kept);
        }
    }
    // Returns whether the answer goes on.
    static bool step(Entry& e, short revents, std::chrono::steady_clock::time_point now) {
        if (revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) return false;
        if (revents & POLLIN) {
            char scratch[4096];
            const ssize_t n = ::recv(e.fd, scratch, sizeof scratch, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        }
        if (e.pending.empty() && !e.ending && now >= e.due) {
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
            e.due = now + e.every;
        }
        while (!e.pending.empty()) {
            const ssize_t n = ::send(e.fd, e.pending.data(), e.pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                return false;
            }
            e.pending.erase(0, std::size_t(n));
        }
        return !(e.ending && e.pending.empty());
    }

    Wakeup wake_;
    std::mutex mu_;
    bool done_ = false, closing_ = false;
    std::vector<Entry> incoming_;
    std::thread thread_;
};

// One client connection: one descriptor, nothing else of the system's. Between exchanges it sits in
// the Waiter; a pool thread has it for one exchange at a time, so its buffer is only ever used by one
// thread.
struct Conn {
    int fd = -1;
    std::mutex stopMu;  // guards stop: the exchange sets it, Close ends it
    std::stop_source stop;
    std::atomic<bool> idle{true};
    boost::beast::flat_buffer buffer;
    std::string peer;
    // In the waiter's epoll set (armed only while it waits), and in its list of waiting connections.
    bool registered = false;
    bool waiting = false;
    std::atomic<bool> expired{false};  // its time ran out while it waited: it is closed, never served
    // Counts the times it was armed: the thread that then takes it reads what the one that armed it
    // wrote (the epoll set orders the two, but not in the eyes of the thread checker).
    std::atomic<std::uint32_t> arms{0};
    Conn* prevWaiting = nullptr;
    Conn* nextWaiting = nullptr;
    // Waiting for the next request: when the wait ends, and how far the buffer was searched.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    bool headerStarted = false;  // the header limit runs
    bool encrypted = false;      // TLS: the waiter only waits for its first bytes, the pool thread reads
    std::size_t scanned = 0;
    std::size_t headerEnd = 0;   // past the blank line of a whole header; 0 while it is incomplete
    std::size_t need = 0;        // the bytes to gather before the exchange starts (header and short body)
    // A taken-over link's hold: the server's copy; the connection finishes when the last one goes.
    std::shared_ptr<void> held;
};

// Starts the search for the next request's header in what the buffer holds.
inline void rescan(Conn& c) {
    c.scanned = 0;
    c.headerEnd = 0;
    c.need = 0;
}

// Returns whether the buffer holds a whole request header (the blank line after leading line ends),
// noting where it ends.
inline bool headerComplete(Conn& c) {
    if (c.headerEnd != 0) return true;
    const auto data = c.buffer.cdata();
    const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
    const std::size_t start = bytes.find_first_not_of("\r\n");
    if (start == std::string_view::npos) return false;
    const std::size_t from = std::max(start, c.scanned >= 3 ? c.scanned - 3 : 0);
    c.scanned = bytes.size();
    const std::size_t end = bytes.find("\r\n\r\n", from);
    if (end == std::string_view::npos) return false;
    c.headerEnd = end + 4;
    return true;
}

// A body this short, with its length declared, is gathered by the waiter before a handler runs, so
// that a client sending it slowly holds no thread.
constexpr std::size_t kGatheredBody = 64 * 1024;

// Calls fn(name, value) for each field of the whole header at hand, the value without surrounding
// blanks, until fn returns false.
template <class Fn>
inline void eachField(const Conn& c, Fn&& fn) {
    const auto data = c.buffer.cdata();
    std::string_view head(static_cast<const char*>(data.data()), c.headerEnd);
    while (!head.empty()) {
        const std::size_t eol = head.find("\r\n");
        const std::string_view line = head.substr(0, eol);
        head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        if (!fn(name, value)) return;
    }
}

// Returns how many bytes of the buffer the exchange needs at hand before it starts: the header, and a
// short body of declared length. A body sent in chunks, a long one, and one the client sends only
// after "100 Continue" are read by the handler.
inline std::size_t neededBytes(const Conn& c) {
    std::size_t length = 0;
    int lengths = 0;
    bool whole = false;  // the handler reads the body
    eachField(c, [&](std::string_view name, std::string_view value) {
        if (EqualFoldASCII(name, "Transfer-Encoding") || EqualFoldASCII(name, "Expect")) {
            whole = true;
            return false;
        }
        if (EqualFoldASCII(name, "Content-Length")) {
            const auto r = std::from_chars(value.data(), value.data() + value.size(), length);
            if (r.ec != std::errc() || r.ptr != value.data() + value.size()) {
                whole = true;
                return false;
            }
            ++lengths;
        }
        return true;
    });
    if (whole || lengths != 1 || length > kGatheredBody) return c.headerEnd;
    return c.headerEnd + length;
}

// Returns whether the whole header at hand asks to upgrade the link (a WebSocket), whose handler
// holds its thread for as long as the socket lasts.
inline bool upgradeRequested(const Conn& c) {
    bool upgrade = false;
    eachField(c, [&](std::string_view name, std::string_view) {
        upgrade = EqualFoldASCII(name, "Upgrade");
        return !upgrade;
    });
    return upgrade;
}

// What a read of the bytes at hand found: the link ended, or the exchange can start (what it needs
// is at hand, or the header is over the cap, which the exchange answers with 431), and whether bytes
// came.
struct Arrived {
    bool open = true;
    bool serve = false;
    bool progress = false;
};
// Reads what the client has sent, up to the end of the header and of a short body (neededBytes); a
// longer body is the handler's.
inline Arrived readArrived(Conn& c, std::size_t maxHeader) {
    Arrived a;
    for (;;) {
        if (c.headerEnd == 0 && headerComplete(c)) c.need = neededBytes(c);
        if (c.headerEnd != 0 ? c.buffer.size() >= c.need : c.buffer.size() > maxHeader) {
            a.serve = true;
            return a;
        }
        const std::size_t room = c.headerEnd != 0 ? std::min<std::size_t>(c.need - c.buffer.size(), 16384) : 4096;
        auto space = c.buffer.prepare(room);
        const ssize_t n = ::recv(c.fd, space.data(), space.size(), MSG_DONTWAIT);
        if (n > 0) {
            c.buffer.commit(std::size_t(n));
            a.progress = true;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return a;
        if (n < 0 && errno == EINTR) continue;
        // The client closed or the link broke: a whole header is still served (its body, if cut
        // short, fails the handler's read).
        a.open = false;
        a.serve = c.headerEnd != 0;
        return a;
    }
}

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

    Waiter(std::size_t maxHeader, std::chrono::milliseconds headerLimit, std::chrono::milliseconds bodyLimit, Callback gone)
        : maxHeader_(maxHeader), headerLimit_(headerLimit), bodyLimit_(bodyLimit), gone_(std::move(gone)) {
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
    // between its waits, disarmed while a thread has it.
    void Add(Conn* c) {
        c->idle = true;
        std::lock_guard lock(mu_);
        link(c);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        ev.data.ptr = c;
        c->arms.fetch_add(1, std::memory_order_release);
        ::epoll_ctl(epoll_, c->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c->fd, &ev);
        c->registered = true;
        if (c->deadline < next_) {
            next_ = c->deadline;
            timesChanged_.notify_one();
        }
    }
    // Takes c out of the epoll set; call before its descriptor is closed or handed on (a copy of it
    // would keep the registration alive).
    void Forget(Conn* c) {
        std::lock_guard lock(mu_);
        unlink(c);
        if (c->registered) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c->fd, nullptr);
        c->registered = false;
    }
    // Waits up to the limit for a connection whose request is at hand (or an encrypted one with its
    // first bytes), reading what arrives on the others meanwhile; returns it, no longer waiting, or
    // null when the limit passed or the waiter stops.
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
            gone_(c);
            return nullptr;
        }
        if (c->encrypted) {
            take(c);
            return c;
        }
        const Arrived a = readArrived(*c, maxHeader_);
        if (!a.open || a.serve) {
            take(c);
            if (a.serve) return c;
            gone_(c);
            return nullptr;
        }
        std::lock_guard lock(mu_);
        if (c->headerEnd != 0 && a.progress) {
            // A short body arriving: the limit is on each pause.
            c->deadline = bodyLimit_.count() > 0 ? std::chrono::steady_clock::now() + bodyLimit_ : std::chrono::steady_clock::time_point::max();
        } else if (!c->headerStarted && c->buffer.size() > 0) {
            // First bytes of a request on a kept connection: from now on its header has the limit.
            c->headerStarted = true;
            c->deadline = std::chrono::steady_clock::now() + headerLimit_;
        }
        if (c->deadline < next_) {
            next_ = c->deadline;
            timesChanged_.notify_one();
        }
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        ev.data.ptr = c;
        c->arms.fetch_add(1, std::memory_order_release);
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c->fd, &ev);
        return nullptr;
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
                    ::shutdown(c->fd, SHUT_RDWR);
                } else {
                    next_ = std::min(next_, c->deadline);
                }
            }
        }
    }

    std::size_t maxHeader_;
    std::chrono::milliseconds headerLimit_, bodyLimit_;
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


}  // namespace internal

namespace {

using internal::Conn;
using Parser = http::request_parser<http::buffer_body>;

// A plain connection's descriptor (non-blocking) as the blocking stream that Beast reads and writes:
// each wait for the client is limited, so a client that stops sending a body or taking an answer
// frees its thread after the limit without a byte (timed_out).
class FdStream {
public:
    // What an encrypted stream over it needs: itself as the lowest layer, and an executor, of an
    // io_context nobody runs (only the blocking calls are used).
    using lowest_layer_type = FdStream;
    using executor_type = asio::io_context::executor_type;

    FdStream(int fd, std::chrono::milliseconds limit, asio::io_context* io = nullptr) : fd_(fd), io_(io) { SetLimit(limit); }
    int native_handle() const { return fd_; }
    lowest_layer_type& lowest_layer() { return *this; }
    const lowest_layer_type& lowest_layer() const { return *this; }
    executor_type get_executor() { return io_->get_executor(); }
    // Sets the longest wait for the client from now on.
    void SetLimit(std::chrono::milliseconds limit) { limit_ = limit.count() <= 0 ? -1 : int(std::min<std::int64_t>(limit.count(), INT32_MAX)); }

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
        return transfer(buffers, false, ec);
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        return orThrow(transfer(buffers, false, lastError_));
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
        return transfer(buffers, true, ec);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers) {
        return orThrow(transfer(buffers, true, lastError_));
    }

private:
    static constexpr int kMaxParts = 16;
    template <class Buffers>
    static int gather(const Buffers& buffers, iovec* v) {
        int parts = 0;
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers) && parts < kMaxParts; ++it) {
            const auto b = *it;
            if (b.size() == 0) continue;
            v[parts].iov_base = const_cast<void*>(static_cast<const void*>(b.data()));
            v[parts].iov_len = b.size();
            ++parts;
        }
        return parts;
    }
    // Receives into or sends from the buffers what the link takes now, waiting up to the limit when it
    // takes nothing.
    template <class Buffers>
    std::size_t transfer(const Buffers& buffers, bool sending, boost::system::error_code& ec) {
        ec = {};
        iovec v[kMaxParts];
        const int parts = gather(buffers, v);
        if (parts == 0) return 0;
        msghdr m{};
        m.msg_iov = v;
        m.msg_iovlen = std::size_t(parts);
        for (;;) {
            const ssize_t n = sending ? ::sendmsg(fd_, &m, MSG_NOSIGNAL) : ::recvmsg(fd_, &m, 0);
            if (n > 0 || (n == 0 && sending)) return std::size_t(n);
            if (n == 0) {
                ec = asio::error::eof;
                return 0;
            }
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait(sending ? POLLOUT : POLLIN, ec)) {
                if (!ec) ec = boost::system::error_code(errno, boost::system::system_category());
                return 0;
            }
        }
    }
    std::size_t orThrow(std::size_t n) const {
        if (lastError_) throw boost::system::system_error(lastError_);
        return n;
    }
    // Waits until the descriptor is ready; false with timed_out after the limit.
    bool wait(short events, boost::system::error_code& ec) {
        pollfd p{fd_, events, 0};
        for (;;) {
            const int r = ::poll(&p, 1, limit_);
            if (r > 0) return true;
            if (r == 0) {
                ec = asio::error::timed_out;
                return false;
            }
            if (errno != EINTR) return false;
        }
    }

    int fd_;
    asio::io_context* io_;
    int limit_ = -1;
    boost::system::error_code lastError_;  // of the calls without an error argument
};

using TLSStream = boost::beast::ssl_stream<FdStream&>;

template <class Stream>
void shutdownLink(Stream& s) {
    ::shutdown(boost::beast::get_lowest_layer(s).native_handle(), SHUT_RDWR);
}


template <class Stream>
class SocketBody final : public Body {
public:
    SocketBody(Stream& socket, boost::beast::flat_buffer& buffer, Parser& parser, const Request& req)
        : socket_(socket), buffer_(buffer), parser_(parser), req_(req) {}

    Result<std::size_t> Read(std::span<char> out) override {
        if (parser_.is_done() || out.empty()) return std::size_t(0);
        if (req_.contentLength > req_.maxBodyBytes || read_ > req_.maxBodyBytes) return tooLarge();
        if (!continued_) {
            continued_ = true;
            if (req_.version == 11 && EqualFoldASCII(req_.header.Get("Expect"), "100-continue")) {
                boost::system::error_code ec;
                asio::write(socket_, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), ec);
            }
        }
        // One byte past the cap tells a body over it from one that ends there.
        const std::size_t want = std::size_t(std::min<std::int64_t>(std::int64_t(out.size()), req_.maxBodyBytes + 1 - read_));
        const std::size_t n = readSome(out.data(), want);
        if (failed_) {
            if (ec_ == asio::error::timed_out && !refused_) LogRefusal(req_.remoteAddr, 408, "request body stalled");
            refused_ = true;
            return std::unexpected(errors::WithMsg(errors::FromErrorCode(ec_), "reading body"));
        }
        read_ += std::int64_t(n);
        if (read_ > req_.maxBodyBytes) return tooLarge();
        return n;
    }

    // Reads and drops what is left of the body, up to a limit and only while it comes at once;
    // returns whether the body ended. A refused or broken body is not read on.
    bool Drain() {
        if (refused_ || failed_) return false;
        boost::beast::get_lowest_layer(socket_).SetLimit(kDrainPause);
        char scratch[8192];
        std::int64_t left = kMaxDrain;
        while (!parser_.is_done() && left > 0) {
            const std::size_t n = readSome(scratch, sizeof scratch);
            if (failed_) return false;
            left -= std::int64_t(n);
        }
        return parser_.is_done();
    }

private:
    Result<std::size_t> tooLarge() {
        if (!refused_) LogRefusal(req_.remoteAddr, 413, "request body too large");
        refused_ = true;
        return std::unexpected(ErrBodyTooLarge());
    }
    std::size_t readSome(char* data, std::size_t size) {
        auto& body = parser_.get().body();
        body.data = data;
        body.size = size;
        boost::system::error_code ec;
        while (!parser_.is_done() && body.size == size) {
            http::read(socket_, buffer_, parser_, ec);
            if (ec == http::error::need_buffer) ec = {};
            if (ec) {
                ec_ = ec;
                failed_ = true;
                break;
            }
        }
        return size - body.size;
    }

    Stream& socket_;
    boost::beast::flat_buffer& buffer_;
    Parser& parser_;
    const Request& req_;
    std::int64_t read_ = 0;
    bool continued_ = false;
    bool failed_ = false;
    bool refused_ = false;
    boost::system::error_code ec_;
};

template <class Stream>
class SocketWriter final : public ResponseWriter {
public:
    SocketWriter(Stream& socket, const Request& req, const std::string& name)
        : socket_(socket), req_(req), name_(name), head_(req.method == "HEAD") {}

    Header& Headers() override { return header_; }
    void WriteHeader(int status) override {
        if (status_ != 0) return;
        if (status < 100 || status > 999) status = 500;
        setStatus(status);
    }
    Result<std::size_t> Write(std::string_view bytes) override {
        if (hijacked_) return std::unexpected(ErrClientGone());
        if (aborted_ || failed_) return std::unexpected(gone());
        if (status_ == 0) setStatus(200);
        if (bytes.empty()) return std::size_t(0);
        if (!bodyAllowed(status_) || head_) return bytes.size();
        if (buffer_.empty() && bytes.size() >= kWriteBuffer) {
            if (auto r = send(bytes, false); !r) return std::unexpected(r.error());
            return bytes.size();
        }
        buffer_.append(bytes);
        if (buffer_.size() >= kWriteBuffer) {
            if (auto r = Flush(); !r) return std::unexpected(r.error());
        }
        return bytes.size();
    }
    Result<void> Flush() override {
        if (aborted_ || failed_) return std::unexpected(gone());
        if (status_ == 0) setStatus(200);
        std::string pending;
        pending.swap(buffer_);
        auto r = send(pending, false);
        pending.clear();
        buffer_.swap(pending);
        return r;
    }
    bool Started() const override { return status_ != 0 || hijacked_; }
    int Hijack() override {
        if constexpr (!std::is_same_v<Stream, FdStream>) {
            return -1;
        } else {
            if (hijacked_ || aborted_ || failed_ || status_ != 0 || dripNext_) return -1;
            const int fd = ::dup(socket_.native_handle());
            if (fd >= 0) hijacked_ = true;
            return fd;
        }
    }
    std::shared_ptr<void> Hold() override {
        if (!hijacked_ || !hold_) return nullptr;
        return hold_();
    }
    // Sets what Hold asks the server for.
    void SetHold(std::function<std::shared_ptr<void>()> hold) { hold_ = std::move(hold); }
    bool Drip(std::chrono::milliseconds every, std::function<bool(std::string&)> next) override {
        // The pacer writes to the descriptor itself, which an encrypted link does not allow.
        if constexpr (!std::is_same_v<Stream, FdStream>) return false;
        if (aborted_ || failed_ || head_ || dripNext_) return false;
        if (status_ == 0) setStatus(200);
        if (!bodyAllowed(status_)) return false;
        dripEvery_ = every;
        dripNext_ = std::move(next);
        return true;
    }
    // Sends what is written so far for a dripped answer; returns its entry for the pacer (fd unset),
    // or nothing when the link failed or the answer is not dripped.
    std::optional<internal::Pacer::Entry> TakeDrip() {
        if (!dripNext_ || aborted_ || failed_) return std::nullopt;
        if (!Flush()) return std::nullopt;
        internal::Pacer::Entry e;
        e.every = dripEvery_;
        e.next = std::move(dripNext_);
        e.chunked = chunked_;
        return e;
    }
    void Abort() override {
        if (aborted_) return;
        aborted_ = true;
        shutdownLink(socket_);
    }
    int Status() const override { return status_; }

    // Completes the answer after the handler; returns whether the connection may serve another request.
    bool Finish() {
        if (aborted_ || failed_ || hijacked_) return false;
        if (status_ == 0) setStatus(200);
        if (!headerSent_) {
            std::string body;
            body.swap(buffer_);
            if (!send(body, true)) return false;
        } else {
            if (!buffer_.empty() && !Flush()) return false;
            if (chunked_ && !writeRaw("0\r\n\r\n")) return false;
        }
        if (declared_ >= 0 && written_ < declared_ && bodyAllowed(status_) && !head_) {
            lib::log::Debug().String("request", req_.target).Msgf("%s: handler wrote %d of %d declared bytes", name_, written_, declared_);
            return false;
        }
        return !close_;
    }

private:
    // The header goes out as it is when the status is set; later changes have no effect.
    void setStatus(int status) {
        status_ = status;
        fixed_ = render(header_);
    }
    Error gone() const { return aborted_ ? ErrClientGone() : failure_; }

    // Sends the header first when it has not gone out (final: data is the whole body), then data.
    // One gathered write: the body is not copied, a large answer passes without a block per write.
    Result<void> send(std::string_view data, bool final) {
        std::string head;
        if (!headerSent_) {
            head = header(final ? std::int64_t(data.size()) : -1);
            headerSent_ = true;
        }
        if (!bodyAllowed(status_) || head_) data = {};
        char size[24];
        std::string_view sizeLine, end;
        if (!data.empty()) {
            if (declared_ >= 0 && written_ + std::int64_t(data.size()) > declared_) {
                lib::log::Debug().String("request", req_.target).Msgf("%s: handler wrote more than the declared %d bytes", name_, declared_);
                Abort();
                return std::unexpected(errors::New("wrote more than the declared Content-Length"));
            }
            written_ += std::int64_t(data.size());
            if (chunked_) {
                sizeLine = std::string_view(size, std::size_t(std::snprintf(size, sizeof size, "%zx\r\n", data.size())));
                end = "\r\n";
            }
        }
        if (head.empty() && data.empty()) return {};
        const std::array<asio::const_buffer, 4> parts{asio::buffer(head), asio::buffer(sizeLine.data(), sizeLine.size()),
                                                      asio::buffer(data.data(), data.size()), asio::buffer(end.data(), end.size())};
        if (!writeAll(parts)) return std::unexpected(failure_);
        return {};
    }

    bool writeRaw(std::string_view data) { return writeAll(asio::buffer(data.data(), data.size())); }
    template <class Buffers>
    bool writeAll(const Buffers& data) {
        boost::system::error_code ec;
        asio::write(socket_, data, ec);
        if (ec) {
            failed_ = true;
            failure_ = errors::New("client disconnected: " + ec.message());
            return false;
        }
        return true;
    }

    // Returns the status line and the fields of the header to send, noting the declared length and
    // a "Connection" field; the framing comes with the first bytes sent (header()).
    std::string render(const Header& fields) {
        std::string out = req_.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
        out += std::to_string(status_);
        out += ' ';
        const auto reason = http::obsolete_reason(http::int_to_status(unsigned(status_)));
        out.append(reason.data(), reason.size());
        out += "\r\n";
        const bool body = bodyAllowed(status_);
        for (const auto& [k, v] : fields.Fields()) {
            if (EqualFoldASCII(k, "Connection")) connectionField_ = true;
            if (!ValidHeaderValue(v) || !ValidHeaderValue(k) || k.empty()) {
                lib::log::Debug().String("header", k).Msgf("%s: header value with CR, LF or NUL not sent", name_);
                continue;
            }
            if (EqualFoldASCII(k, "Transfer-Encoding")) continue;
            if (EqualFoldASCII(k, "Content-Length")) {
                if (!body || declared_ >= 0) continue;
                std::int64_t n = 0;
                const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
                if (r.ec != std::errc() || r.ptr != v.data() + v.size() || n < 0) continue;
                declared_ = n;
            }
            if (EqualFoldASCII(k, "Connection") && EqualFoldASCII(v, "close")) close_ = true;
            out += k;
            out += ": ";
            out += v;
            out += "\r\n";
        }
        return out;
    }

    std::string header(std::int64_t wholeBody) {
        std::string out = std::move(fixed_);
        const bool body = bodyAllowed(status_);
        const bool hasLength = declared_ >= 0;
        if (body && !hasLength) {
            if (head_) {
                // An answer to HEAD has no body whatever its header says: nothing to frame.
            } else if (wholeBody >= 0) {
                out += "Content-Length: " + std::to_string(wholeBody) + "\r\n";
            } else if (req_.version == 11) {
                chunked_ = true;
                out += "Transfer-Encoding: chunked\r\n";
            } else {
                close_ = true;
            }
        }
        if (!req_.keepAlive) close_ = true;
        if (close_ && !connectionField_) out += "Connection: close\r\n";
        out += "\r\n";
        return out;
    }

    Stream& socket_;
    const Request& req_;
    const std::string& name_;
    const bool head_;
    Header header_;
    std::string fixed_;  // status line and fields, rendered when the status was set
    int status_ = 0;
    bool headerSent_ = false, chunked_ = false, aborted_ = false, failed_ = false, close_ = false, hijacked_ = false;
    bool connectionField_ = false;
    std::int64_t declared_ = -1, written_ = 0;
    std::string buffer_;
    Error failure_;
    std::chrono::milliseconds dripEvery_{};
    std::function<bool(std::string&)> dripNext_;
    std::function<std::shared_ptr<void>()> hold_;
};

}  // namespace

struct Server::Impl {
    Impl(Options o, Handler h) : options(std::move(o)), handler(std::move(h)) {}

    enum class Next { kAgain, kClose, kHandedOver, kHeld };
    // Serves the connection's exchanges on a pool thread while whole headers are at hand, then
    // puts it back to wait, or closes it.
    void serve(Conn* conn);
    // Puts the connection back to wait for its next request, or closes it once the server stops.
    void wait(Conn* conn);
    // Forgets and closes the connection.
    void finish(Conn* conn, bool shutdown);
    // Readies a new connection's socket.
    void open(Conn& conn);

    // Closes the listener; called under mu.
    void stopAccepting() {
        stopped = true;
        if (const int lfd = listener.exchange(-1); lfd >= 0) {
            ::shutdown(lfd, SHUT_RDWR);
            ::close(lfd);
        }
    }

    // Answers a connection beyond what the server takes (or one it cannot serve now) 503 without
    // waiting for the client; the caller closes it.
    static void refuse(int fd, std::string_view why);

    Options options;
    std::size_t maxConnections = 0;
    std::unique_ptr<asio::ssl::context> tls;
    std::string alpnWire;  // the offered protocols, each after its length byte
    // The executor the encrypted links' streams ask for; never run: their reads and writes wait on
    // their own.
    asio::io_context tlsIO;
    Handler handler;
    std::atomic<int> listener{-1};
    std::atomic<bool> stopped{false};
    mutable std::mutex mu;
    std::condition_variable cv;
    std::map<int, std::unique_ptr<Conn>> live;
    internal::Watcher watcher;
    internal::Pacer pacer;
    internal::Waiter waiter{options.maxHeaderBytes, options.headerTimeout, options.bodyTimeout,
                            [this](Conn* c) { finish(c, true); }};
    // The handler threads: each waits in the waiter for any connection's request and serves it.
    // Handlers are synchronous and may wait long (jobs, long polls): one more thread starts when the
    // last waiting one takes a request, up to the pool's size; requests beyond wait, in the order they
    // came, for a thread to come back; a thread that waited a few seconds in vain ends (the last stays).
    // Of the idle ones, a few wait in the waiter (many threads on one epoll set contend for its
    // locks); the others sleep until the last waiting one takes a request.
    const std::size_t maxLoops = options.handlerThreads > 0 ? options.handlerThreads : kDefaultHandlerThreads;
    const std::size_t maxWaitingLoops = std::max<std::size_t>(2, std::thread::hardware_concurrency() / 2);
    std::mutex loopMu;
    std::condition_variable loopNeeded;
    std::size_t loops = 0, waitingLoops = 0, sleepingLoops = 0;
    lib::helpers::pool::GrowingPool workers{std::chrono::seconds(5), maxLoops};
    // Upgraded links (WebSockets) may hold their thread for their life (presenters; a held link, as a
    // trigger socket's, returns at once): they get threads of their own, bounded by the connection
    // cap, so that open sockets never leave the plain requests waiting for a thread.
    lib::helpers::pool::GrowingPool upgrades{std::chrono::seconds(5), 0};

    // Starts one more handler thread; false when the system makes none.
    bool startLoop() {
        {
            std::lock_guard lock(loopMu);
            ++loops;
            ++waitingLoops;
        }
        if (workers.Post([this] { loop(); })) return true;
        std::lock_guard lock(loopMu);
        --loops;
        --waitingLoops;
        return false;
    }
    // A handler thread: serves the requests it finds whole, one connection at a time.
    void loop() {
        constexpr auto kIdleEnd = std::chrono::seconds(5);
        for (;;) {
            Conn* c = waiter.Next(kIdleEnd);
            bool more = false;
            {
                std::lock_guard lock(loopMu);
                --waitingLoops;
                if (c == nullptr) {
                    if (waiter.Stopping() || loops > 1) {
                        --loops;
                        if (waitingLoops == 0 && sleepingLoops > 0) loopNeeded.notify_one();
                        return;
                    }
                    ++waitingLoops;
                    continue;
                }
                if (waitingLoops == 0) {
                    if (sleepingLoops > 0) loopNeeded.notify_one();
                    else more = loops < maxLoops;
                }
            }
            if (more) (void)startLoop();  // refused: the requests wait for the threads there are
            dispatch(c);
            std::unique_lock lock(loopMu);
            if (waitingLoops >= maxWaitingLoops) {
                ++sleepingLoops;
                const bool needed = loopNeeded.wait_for(lock, kIdleEnd, [&] { return waitingLoops == 0 || waiter.Stopping(); });
                --sleepingLoops;
                if (!needed || waiter.Stopping()) {
                    --loops;
                    return;
                }
            }
            ++waitingLoops;
        }
    }
    // Ends the handler threads once the waiter stopped.
    void endLoops() {
        waiter.Stop();
        std::lock_guard lock(loopMu);
        loopNeeded.notify_all();
    }
    // Serves a connection whose request is at hand on this thread; an upgrade goes to a thread of its own.
    void dispatch(Conn* c) {
        if (c->encrypted || c->headerEnd == 0 || !internal::upgradeRequested(*c)) return serve(c);
        if (upgrades.Post([this, c] { serve(c); })) return;
        LogRefusal(c->peer, 503, "no thread for the request");
        refuse(c->fd, {});
        finish(c, false);
    }
};

namespace {

// Returns the connections a server takes by default: half the descriptors the process may open, so
// that its handlers (event files, the event server's links) keep the other half.
std::size_t defaultMaxConnections() {
    rlimit l{};
    if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return 512;
    const rlim_t cur = l.rlim_cur == RLIM_INFINITY ? rlim_t(1) << 20 : std::min<rlim_t>(l.rlim_cur, rlim_t(1) << 20);
    return std::max<std::size_t>(16, std::size_t(cur / 2));
}

}  // namespace

std::size_t RaiseDescriptorLimit() {
    rlimit l{};
    if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return 0;
    const rlim_t want = l.rlim_max == RLIM_INFINITY ? 65536 : std::min<rlim_t>(l.rlim_max, 65536);
    if (l.rlim_cur != RLIM_INFINITY && l.rlim_cur < want) {
        l.rlim_cur = want;
        if (::setrlimit(RLIMIT_NOFILE, &l) != 0) (void)::getrlimit(RLIMIT_NOFILE, &l);
    }
    return std::size_t(l.rlim_cur);
}

Server::Server(Options options, Handler handler) : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {
    impl_->maxConnections = impl_->options.maxConnections > 0 ? std::size_t(impl_->options.maxConnections) : defaultMaxConnections();
}

Server::~Server() {
    Close();
    {
        // The handler threads close what is left.
        std::unique_lock lock(impl_->mu);
        impl_->cv.wait(lock, [&] { return impl_->live.empty(); });
    }
    impl_->endLoops();
}

namespace {

// Offers the first of the server's protocols that the client asks for; none in common: no ALPN.
int selectALPN(SSL*, const unsigned char** out, unsigned char* outLen, const unsigned char* in, unsigned inLen, void* arg) {
    const auto& wire = *static_cast<const std::string*>(arg);
    unsigned char* chosen = nullptr;
    const int r = SSL_select_next_proto(&chosen, outLen, reinterpret_cast<const unsigned char*>(wire.data()),
                                        unsigned(wire.size()), in, inLen);
    if (r != OPENSSL_NPN_NEGOTIATED) return SSL_TLSEXT_ERR_NOACK;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

}  // namespace

Result<void> Server::Listen() {
    if (const auto& t = impl_->options.tls; t && !impl_->tls) {
        auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        boost::system::error_code ec;
        ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
        ctx->use_certificate_chain(asio::buffer(t->certChainPEM), ec);
        if (!ec) ctx->use_private_key(asio::buffer(t->keyPEM), asio::ssl::context::pem, ec);
        if (ec) return std::unexpected(errors::New("tls certificate: " + ec.message()));
        for (const auto& p : t->alpn) {
            if (p.empty() || p.size() > 255) return std::unexpected(errors::New("tls: bad application protocol name"));
            impl_->alpnWire += char(p.size());
            impl_->alpnWire += p;
        }
        if (!impl_->alpnWire.empty()) SSL_CTX_set_alpn_select_cb(ctx->native_handle(), selectALPN, &impl_->alpnWire);
        impl_->tls = std::move(ctx);
    }
    const std::string address = impl_->options.address == "localhost" ? "127.0.0.1" : impl_->options.address;
    sockaddr_storage sa{};
    socklen_t len = 0;
    int family = AF_INET;
    const int port = impl_->options.port;
    if (auto* a4 = reinterpret_cast<sockaddr_in*>(&sa); inet_pton(AF_INET, address.c_str(), &a4->sin_addr) == 1) {
        a4->sin_family = AF_INET;
        a4->sin_port = htons(std::uint16_t(port));
        len = sizeof(sockaddr_in);
    } else if (auto* a6 = reinterpret_cast<sockaddr_in6*>(&sa); inet_pton(AF_INET6, address.c_str(), &a6->sin6_addr) == 1) {
        family = AF_INET6;
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(std::uint16_t(port));
        len = sizeof(sockaddr_in6);
    } else {
        return std::unexpected(errors::New("not an address: " + impl_->options.address));
    }
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errors::FromErrno(errno, "socket"));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd, 128) != 0) {
        const int e = errno;
        ::close(fd);
        return std::unexpected(errors::FromErrno(e, "listen tcp " + address + ":" + std::to_string(port)));
    }
    sockaddr_storage bound{};
    socklen_t blen = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(bound).sin_port
                                    : reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
    impl_->listener = fd;
    return {};
}

Result<void> Server::Run() {
    Impl& s = *impl_;
    bool started;
    {
        std::lock_guard lock(s.loopMu);
        started = s.loops > 0;
    }
    if (!started && !s.startLoop()) return std::unexpected(errors::New(s.options.name + ": no thread for the handlers"));
    std::chrono::milliseconds pause{5};
    // Kept for the moment descriptors run out: let go, it takes one more client, who is told so.
    int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    struct CloseSpare {
        int& fd;
        ~CloseSpare() {
            if (fd >= 0) ::close(fd);
        }
    } closeSpare{spare};
    for (;;) {
        const int lfd = s.listener.load();
        if (lfd < 0 || s.stopped) return {};
        const int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int e = errno;
            if (s.stopped) return {};
            if (e == EINTR || e == ECONNABORTED) continue;
            if ((e == EMFILE || e == ENFILE) && spare >= 0) {
                ::close(spare);
                if (const int late = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); late >= 0) {
                    LogRefusal(peerAddress(late), 503, "out of descriptors");
                    Impl::refuse(late, "503 Service Unavailable: too many connections");
                    ::close(late);
                }
                spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                continue;
            }
            // Out of descriptors or memory passes; wait a little longer each time.
            if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
                std::this_thread::sleep_for(pause);
                pause = std::min(pause * 2, std::chrono::milliseconds(1000));
                if (spare < 0) spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                continue;
            }
            return std::unexpected(errors::FromErrno(e, s.options.name + " accept"));
        }
        pause = std::chrono::milliseconds(5);
        std::size_t open;
        {
            std::lock_guard lock(s.mu);
            open = s.live.size();
        }
        if (open >= s.maxConnections) {
            LogRefusal(peerAddress(fd), 503, "too many connections");
            Impl::refuse(fd, "503 Service Unavailable: too many connections");
            ::close(fd);
            continue;
        }
        auto conn = std::make_unique<Conn>();
        conn->fd = fd;
        conn->encrypted = s.tls != nullptr;
        s.open(*conn);
        Conn* c = conn.get();
        {
            std::lock_guard lock(s.mu);
            if (s.stopped) {
                conn.reset();
                ::close(fd);
                return {};
            }
            s.live[fd] = std::move(conn);
        }
        // A new connection's first header has the limit from now.
        c->headerStarted = true;
        c->deadline = std::chrono::steady_clock::now() + s.options.headerTimeout;
        s.waiter.Add(c);
    }
}

void Server::Impl::refuse(int fd, std::string_view text) {
    // What the client sent already is read first: unread bytes would turn the close into a reset,
    // which can cost the client the answer.
    char scratch[4096];
    for (int i = 0; i < 16 && ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
    }
    if (text.empty()) text = "503 Service Unavailable";
    const std::string out = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
                            "Retry-After: 5\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + std::string(text);
    (void)!::send(fd, out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
}

namespace {

template <class Stream>
void answerPlain(Stream& socket, int status, std::string_view text) {
    const auto reason = http::obsolete_reason(http::int_to_status(unsigned(status)));
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                      "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(text.size()) + "\r\n\r\n" + std::string(text);
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(out), ec);
}

// Returns the status and reason of a request whose header frames it ambiguously: two Host fields
// (which one names the site?), a transfer coding other than chunked (its body's end is unknown).
std::optional<std::pair<int, std::string_view>> framingRefusal(const http::request_header<>& msg) {
    if (msg.count(http::field::host) > 1) return std::pair{400, std::string_view("Bad Request: more than one Host")};
    int codings = 0;
    bool known = true;
    for (const auto& f : msg) {
        if (f.name() != http::field::transfer_encoding) continue;
        std::string_view list(f.value().data(), f.value().size());
        while (!list.empty()) {
            const std::size_t comma = list.find(',');
            std::string_view token = list.substr(0, comma);
            list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
            while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
            while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
            if (token.empty()) continue;
            ++codings;
            if (!EqualFoldASCII(token, "chunked")) known = false;
        }
    }
    if (!known || codings > 1) return std::pair{501, std::string_view("Not Implemented: transfer coding")};
    return std::nullopt;
}

// Serves one request of the link.
template <class Stream>
Server::Impl::Next exchangeOn(Server::Impl& s, Conn& conn, Stream& socket) {
    using Next = Server::Impl::Next;
    const auto& options = s.options;
    const auto& stopped = s.stopped;
    auto& watcher = s.watcher;
    auto& pacer = s.pacer;
    auto& handler = s.handler;
    auto& buffer = conn.buffer;
    boost::system::error_code ec;
    if (stopped) return Next::kClose;
    // An encrypted link waits for its next request here (a plain one in the waiter): the idle limit.
    auto& link = boost::beast::get_lowest_layer(socket);
    link.SetLimit(conn.encrypted ? options.idleTimeout : options.bodyTimeout);
    Parser parser;
    parser.header_limit(std::uint32_t(std::min<std::size_t>(options.maxHeaderBytes, UINT32_MAX)));
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // the body reader keeps the cap
    bool fieldTooLarge = false;
    try {
        http::read_header(socket, buffer, parser, ec);
    } catch (const std::length_error&) {
        // The header store holds a name or value up to 64 KiB; a longer one under the header cap
        // is refused as any too large header is.
        fieldTooLarge = true;
    }
    if (ec == http::error::need_buffer && parser.is_header_done()) ec = {};
    if (fieldTooLarge || ec == http::error::header_limit) {
        LogRefusal(conn.peer, 431, "request header too large");
        answerPlain(socket, 431, "431 Request Header Fields Too Large");
        return Next::kClose;
    }
    if (ec) {
        // A malformed request is answered; a link that ended or broke is not.
        if (ec.category() == make_error_code(http::error::end_of_stream).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message) {
            LogRefusal(conn.peer, 400, "malformed request: " + ec.message());
            answerPlain(socket, 400, "400 Bad Request");
        }
        return Next::kClose;
    }
    if (stopped) return Next::kClose;
    conn.idle = false;
    link.SetLimit(options.bodyTimeout);
    if (const auto refusal = framingRefusal(parser.get())) {
        LogRefusal(conn.peer, refusal->first, refusal->second);
        answerPlain(socket, refusal->first, std::to_string(refusal->first) + " " + std::string(refusal->second));
        return Next::kClose;
    }
    const auto& msg = parser.get();
    Request req;
    req.method.assign(msg.method_string().data(), msg.method_string().size());
    req.target.assign(msg.target().data(), msg.target().size());
    const auto q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.rawQuery = req.target.substr(q + 1);
    req.version = int(msg.version());
    req.keepAlive = msg.keep_alive();
    for (const auto& f : msg) {
        req.header.Add(std::string_view(f.name_string().data(), f.name_string().size()),
                       std::string_view(f.value().data(), f.value().size()));
    }
    req.remoteAddr = conn.peer;
    req.tls = conn.encrypted;
    req.maxBodyBytes = options.maxBodyBytes;
    const bool hasBody = !parser.is_done();
    if (auto n = parser.content_length()) req.contentLength = std::int64_t(*n);
    else req.contentLength = hasBody ? -1 : 0;
    std::stop_source stop;
    req.stop = stop.get_token();
    {
        std::lock_guard lock(conn.stopMu);
        conn.stop = stop;
        if (stopped) stop.request_stop();
    }
    SocketBody<Stream> body(socket, buffer, parser, req);
    if (hasBody) req.body = &body;
    SocketWriter<Stream> writer(socket, req, options.name);
    writer.SetHold([&s, &conn] {
        if (!conn.held) {
            conn.held = std::shared_ptr<void>(&conn, [&s](void* c) { s.finish(static_cast<Conn*>(c), false); });
        }
        return conn.held;
    });
    watcher.Add(conn.fd, &stop);
    bool crashed = true;
    lib::helpers::rpanic::Handler(options.name, [&] {
        handler(writer, req);
        crashed = false;
    });
    watcher.Release(conn.fd);
    // The link is its taker's now, also after a crash: it ends the connection when done with it.
    if (conn.held) return Next::kHeld;
    if (crashed) {
        if (writer.Started()) {
            writer.Abort();
            return Next::kClose;
        }
        writer.Headers().Clear();
        writer.Headers().Set("Content-Type", "text/plain; charset=utf-8");
        writer.WriteHeader(500);
        (void)writer.Write("Internal Server Error");
    }
    if (!crashed) {
        if (auto drip = writer.TakeDrip()) {
            // The pacer owns the connection from here on; it sends on a copy of the descriptor.
            drip->fd = ::dup(conn.fd);
            if (drip->fd >= 0) pacer.Add(std::move(*drip));
            return Next::kHandedOver;
        }
    }
    if (!writer.Finish()) return Next::kClose;
    if (!req.keepAlive) return Next::kClose;
    if (hasBody && !body.Drain()) return Next::kClose;
    return Next::kAgain;
}

// An encrypted link (timing devices on loopback) is served whole on its pool thread; the handshake
// has the header limit for each pause.
Server::Impl::Next serveTLS(Server::Impl& s, Conn& conn) {
    using Next = Server::Impl::Next;
    FdStream link(conn.fd, s.options.headerTimeout, &s.tlsIO);
    TLSStream stream(link, *s.tls);
    boost::system::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return Next::kClose;
    for (;;) {
        if (s.stopped) return Next::kClose;
        conn.idle = true;
        if (const auto next = exchangeOn(s, conn, stream); next != Next::kAgain) return next;
    }
}

}  // namespace

void Server::Impl::open(Conn& conn) {
    const int on = 1;
    ::setsockopt(conn.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    conn.peer = peerAddress(conn.fd);
}

void Server::Impl::finish(Conn* conn, bool shutdown) {
    const int fd = conn->fd;
    waiter.Forget(conn);
    watcher.Remove(fd);
    if (shutdown) ::shutdown(fd, SHUT_RDWR);
    std::lock_guard lock(mu);
    // Closed under the lock: Close shuts down only descriptors that are still the connections'.
    if (auto it = live.find(fd); it != live.end()) live.erase(it);
    ::close(fd);
    cv.notify_all();
}

void Server::Impl::wait(Conn* conn) {
    if (stopped) {
        finish(conn, true);
        return;
    }
    internal::rescan(*conn);
    if (conn->buffer.size() > 0) {
        conn->headerStarted = true;
        conn->deadline = std::chrono::steady_clock::now() + options.headerTimeout;
    } else {
        conn->headerStarted = false;
        conn->deadline = options.idleTimeout.count() > 0 ? std::chrono::steady_clock::now() + options.idleTimeout
                                                         : std::chrono::steady_clock::time_point::max();
    }
    waiter.Add(conn);
}

void Server::Impl::serve(Conn* conn) {
    Next next = Next::kClose;
    lib::helpers::rpanic::Handler(options.name, [&] {
        FdStream plain(conn->fd, options.bodyTimeout);
        for (;;) {
            if (conn->encrypted) {
                next = serveTLS(*this, *conn);
                break;
            }
            next = exchangeOn(*this, *conn, plain);
            if (next != Next::kAgain || stopped) break;
            internal::rescan(*conn);
            // A request at hand already (pipelined, or sent while the answer went out) is served on
            // this thread; otherwise the connection waits for its next one without a thread, at once.
            const internal::Arrived a = internal::readArrived(*conn, options.maxHeaderBytes);
            if (!a.serve) {
                if (!a.open) next = Next::kClose;
                break;  // a request begun goes to the waiter, which keeps its time limits
            }
        }
    });
    if (next == Next::kHeld) {
        // The last hold finishes the connection: this one, unless the link's taker still has one.
        watcher.Remove(conn->fd);
        auto held = std::move(conn->held);
        return;
    }
    if (next == Next::kAgain && !stopped) {
        wait(conn);
    } else {
        finish(conn, next == Next::kClose);
    }
}

bool Server::Shutdown(std::chrono::milliseconds limit) {
    Impl& s = *impl_;
    std::unique_lock lock(s.mu);
    s.stopAccepting();
    for (auto& [fd, c] : s.live) {
        if (c->idle) ::shutdown(fd, SHUT_RDWR);  // the waiter sees the end and closes it
    }
    return s.cv.wait_for(lock, limit, [&] { return s.live.empty(); });
}

void Server::Close() {
    Impl& s = *impl_;
    std::lock_guard lock(s.mu);
    s.pacer.CloseAll();
    s.stopAccepting();
    for (auto& [fd, c] : s.live) {
        {
            std::lock_guard stopLock(c->stopMu);
            c->stop.request_stop();
        }
        ::shutdown(fd, SHUT_RDWR);
    }
}

int Server::OpenConnections() const {
    std::lock_guard lock(impl_->mu);
    return int(impl_->live.size());
}

}  // namespace lib::zvweb::httpserver
