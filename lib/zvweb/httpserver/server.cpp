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
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <unordered_map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "lib/helpers/pool/growing.h"
#include "lib/helpers/rpanic/rpanic.h"
#include "lib/log/log.h"
#include "eventmodel/record/record.h"
#include "lib/zvweb/httpserver/httpserver.h"
#include "lib/zvweb/httpserver/internal/tlssession.h"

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

// Returns a whole answer of the text that closes the connection, for refusals.
std::string plainAnswer(int status, std::string_view text, std::string_view extra = {}) {
    const auto reason = http::obsolete_reason(http::int_to_status(unsigned(status)));
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n" + std::string(extra) +
           "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + std::string(text);
}

// The answer to a body that came too slowly.
std::string tooSlow() { return plainAnswer(408, "408 Request Timeout: body too slow"); }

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

using Clock = std::chrono::steady_clock;

// Keeps the limits of one transfer with a slow peer: the longest pause, the total deadline and the
// least rate, counted over the time the server waited on the peer (not while it had nothing to send).
class Pace {
public:
    void Reset(const TransferLimits& limits, std::chrono::milliseconds pause) {
        limits_ = &limits;
        pause_ = pause;
        waited_ = {};
        bytes_ = 0;
        waiting_ = false;
    }
    // The server waits on the peer from now.
    void Wait(Clock::time_point now) {
        if (waiting_ || limits_ == nullptr) return;
        waiting_ = true;
        since_ = last_ = now;
    }
    // The server has nothing to wait on the peer for.
    void Idle(Clock::time_point now) {
        if (!waiting_) return;
        waited_ += now - since_;
        waiting_ = false;
    }
    void Progress(std::size_t n, Clock::time_point now) {
        bytes_ += std::int64_t(n);
        last_ = now;
    }
    // Returns when the transfer has failed unless more moves; max while the server does not wait.
    Clock::time_point Expiry() const {
        constexpr auto never = Clock::time_point::max();
        if (!waiting_) return never;
        auto t = pause_.count() > 0 ? last_ + pause_ : never;
        std::chrono::milliseconds allowed = std::chrono::milliseconds::max();
        if (limits_->deadline.count() > 0) allowed = limits_->deadline;
        if (limits_->minBytesPerSecond > 0) {
            const auto earned = std::chrono::milliseconds(std::min<std::int64_t>(bytes_, INT64_MAX / 1000) * 1000 / limits_->minBytesPerSecond);
            allowed = std::min(allowed, limits_->grace + earned);
        }
        if (allowed != std::chrono::milliseconds::max()) t = std::min(t, since_ + (allowed - std::chrono::duration_cast<std::chrono::milliseconds>(waited_)));
        return t;
    }

private:
    const TransferLimits* limits_ = nullptr;
    std::chrono::milliseconds pause_{};
    Clock::duration waited_{};
    Clock::time_point since_{}, last_{};
    std::int64_t bytes_ = 0;
    bool waiting_ = false;
};

// Returns the milliseconds from now to t for poll (-1: no limit), at least 0.
inline int pollTimeout(Clock::time_point t, Clock::time_point now) {
    if (t == Clock::time_point::max()) return -1;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
    return int(std::clamp<std::int64_t>(ms, 0, INT32_MAX));
}

// Finds the end of a chunked body in its raw bytes as they come; the exchange's parser decodes it. A
// framing error ends the search too: the parser refuses it then.
class ChunkScanner {
public:
    // Returns how many of the bytes belong to the body (all, until its end is in them).
    std::size_t Feed(std::string_view b) {
        std::size_t i = 0;
        while (i < b.size() && state_ != kDone) {
            const char ch = b[i];
            switch (state_) {
            case kSize:
                ++i;
                if (ch == '\n') {
                    if (digits_ == 0) state_ = kDone;
                    else if (size_ == 0) state_ = kTrailer;
                    else state_ = kData;
                    left_ = size_;
                    size_ = 0;
                    digits_ = 0;
                    ext_ = false;
                    line_ = 0;
                } else if (ext_ || ch == '\r') {
                } else if (ch == ';' || ch == ' ' || ch == '\t') {
                    ext_ = true;
                } else if (const int v = hex(ch); v >= 0 && digits_ < 15) {
                    size_ = size_ * 16 + std::uint64_t(v);
                    ++digits_;
                } else {
                    state_ = kDone;
                }
                break;
            case kData: {
                const std::size_t take = std::size_t(std::min<std::uint64_t>(left_, b.size() - i));
                i += take;
                left_ -= take;
                if (left_ == 0) state_ = kDataEnd;
                break;
            }
            case kDataEnd:
                ++i;
                if (ch == '\n') state_ = kSize;
                else if (ch != '\r') state_ = kDone;
                break;
            case kTrailer:
                ++i;
                if (ch == '\n') {
                    if (line_ == 0) state_ = kDone;
                    line_ = 0;
                } else if (ch != '\r') {
                    ++line_;
                }
                break;
            case kDone:
                break;
            }
        }
        return i;
    }
    bool Done() const { return state_ == kDone; }
    void Reset() { *this = ChunkScanner(); }

private:
    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    enum State : std::uint8_t { kSize, kData, kDataEnd, kTrailer, kDone } state_ = kSize;
    std::uint64_t size_ = 0, left_ = 0;
    int digits_ = 0;
    std::size_t line_ = 0;
    bool ext_ = false;
};

// Bytes the server keeps for its clients at once, within a total.
class Budget {
public:
    explicit Budget(std::int64_t total) : total_(total) {}
    // Returns whether n more bytes fit, and takes them.
    bool Reserve(std::int64_t n) {
        if (used_.fetch_add(n) + n <= total_) return true;
        used_.fetch_sub(n);
        return false;
    }
    void Release(std::int64_t n) { used_.fetch_sub(n); }

private:
    const std::int64_t total_;
    std::atomic<std::int64_t> used_{0};
};

// Temporary files for bodies too long to keep in memory, within a budget of all at once. A file has
// no name (or loses it at once), so it is gone when closed, also after a crash.
class Spooler : public Budget {
public:
    Spooler(std::int64_t perBody, std::int64_t total) : Budget(total), perBody_(perBody) {}
    std::int64_t PerBody() const { return perBody_; }
    // Returns a new empty file, -1 when none can be made.
    static int Open() {
        const char* env = std::getenv("TMPDIR");
        const std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
        int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        std::string name = dir + "/httpbody-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(name.c_str());
        return fd;
    }

private:
    const std::int64_t perBody_;
};

// How the body of the request at hand is read.
enum class BodyPlan : std::uint8_t {
    kNone,     // none, or one the exchange refuses: served at once
    kGather,   // of declared length: gathered before the exchange (in memory, or spooled)
    kChunked,  // chunked: gathered up to the spool's size
    kHandler,  // too long to gather: the handler reads it from the link, on a share of the threads
};

// One client connection: one descriptor, nothing else of the system's. Between exchanges it sits in
// the Waiter (or with the Pacer while an answer goes out); a pool thread has it for one exchange at a
// time, so its buffers are only ever used by one thread.
struct Conn {
    int fd = -1;
    std::mutex stopMu;  // guards stop: the exchanges take its token, the watcher and Close end it
    std::stop_source stop;
    std::atomic<bool> idle{true};
    // Watched for the client's end (Watcher): from its first exchange, until the client closes.
    std::atomic<bool> watched{false};
    std::uint64_t watchID = 0;  // (under the watcher's lock)
    boost::beast::flat_buffer buffer;
    std::string peer;
    std::string address;  // the peer without its port: the key of the per-address count
    bool loopback = false;
    // In the waiter's epoll set (armed only while it waits), and in its list of waiting connections.
    bool registered = false;
    bool waiting = false;
    std::atomic<bool> expired{false};  // its time ran out while it waited: it is closed, never served
    bool bodyPhase = false;            // (under the waiter's lock) it waits for a body
    // Counts the times it was armed: the thread that then takes it reads what the one that armed it
    // wrote (the epoll set orders the two, but not in the eyes of the thread checker).
    std::atomic<std::uint32_t> arms{0};
    // Held while it is armed, outside the waiter's lock: the thread that takes it may close it before
    // the arming call has returned, which the system allows, but it first waits for that call here.
    std::mutex armMu;
    Conn* prevWaiting = nullptr;
    Conn* nextWaiting = nullptr;
    // Waiting for the next request: when the wait ends, and how far the buffer was searched.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    bool headerStarted = false;  // the header limit runs
    // TLS: the buffer, the spool and the tail hold what the session opened, outgoing what it sealed.
    std::unique_ptr<TLSSession> tls;
    std::size_t scanned = 0;
    std::size_t headerEnd = 0;   // past the blank line of a whole header; 0 while it is incomplete
    // The body of the request at hand, gathered before the exchange: what is still to come of a
    // declared length, the chunks' end, the spool file and what of it the exchange has read, the bytes
    // that came after a spooled body (the next request's), and whether "100 Continue" went out.
    BodyPlan plan = BodyPlan::kNone;
    std::int64_t bodyLeft = 0;
    ChunkScanner chunks;
    Spooler* spooler = nullptr;
    int spool = -1;
    std::int64_t spoolSize = 0, spoolRead = 0, spoolReserved = 0;
    std::string tail;
    bool continued = false;
    Pace bodyPace, answerPace;
    // Answer bytes the client has not taken yet, sent by the pacer once the handler is done; then the
    // connection serves its next request or closes.
    std::string outgoing;
    Budget* answers = nullptr;  // what outgoing may take of all answers' memory
    std::int64_t outgoingReserved = 0;
    bool againAfterFlush = false;
    // A taken-over link's hold: the server's copy; the connection finishes when the last one goes.
    std::shared_ptr<void> held;

    ~Conn() {
        EndBody();
        EndAnswer();
    }
    // Gives back what the answer kept for the client.
    void EndAnswer() {
        outgoing.clear();
        if (answers != nullptr && outgoingReserved > 0) answers->Release(outgoingReserved);
        outgoingReserved = 0;
    }
    // Drops what was gathered of the last request's body; bytes after it wait for the next header.
    void EndBody() {
        if (spool >= 0) ::close(spool);
        if (spooler != nullptr && spoolReserved > 0) spooler->Release(spoolReserved);
        spool = -1;
        spoolSize = spoolRead = spoolReserved = 0;
        if (!tail.empty()) {
            auto space = buffer.prepare(tail.size());
            std::memcpy(space.data(), tail.data(), tail.size());
            buffer.commit(tail.size());
            tail.clear();
        }
        plan = BodyPlan::kNone;
        bodyLeft = 0;
        chunks.Reset();
        continued = false;
    }
};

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

// Sends what the TLS session has for the client, as far as the link takes it now; false when the
// link failed (errno tells).
inline bool flushTLS(Conn& c) {
    std::string& out = c.tls->Output();
    std::size_t sent = 0;
    bool ok = true;
    while (sent < out.size()) {
        const ssize_t n = ::send(c.fd, out.data() + sent, out.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
        } else {
            ok = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            break;
        }
    }
    const int e = errno;
    out.erase(0, sent);
    errno = e;
    return ok;
}

// Receives what the client sent without waiting, as recv does (the count, 0 at its end, -1 with
// errno); over TLS the plaintext, going on with the handshake meanwhile.
inline ssize_t receive(Conn& c, char* into, std::size_t size) {
    if (!c.tls) return ::recv(c.fd, into, size, MSG_DONTWAIT);
    TLSSession& t = *c.tls;
    for (;;) {
        const std::ptrdiff_t n = t.Read(into, size);
        const bool flushed = flushTLS(c);  // handshake answers and alerts
        if (n < 0) {
            if (t.Closed()) return 0;
            errno = ECONNRESET;
            return -1;
        }
        if (!flushed) return -1;
        if (n > 0) return n;
        char raw[16384];
        const ssize_t r = ::recv(c.fd, raw, sizeof raw, MSG_DONTWAIT);
        if (r <= 0) return r;
        if (!t.Feed(std::string_view(raw, std::size_t(r)))) {
            errno = ECONNRESET;
            return -1;
        }
    }
}

// Sends the bytes without waiting, sealed over TLS (there, what the link does not take now goes
// before the next bytes; else it is lost): short answers before a close, "100 Continue".
inline void sendNow(Conn& c, std::string_view bytes) {
    if (c.tls) {
        if (c.tls->Seal(bytes)) (void)flushTLS(c);
        return;
    }
    (void)!::send(c.fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

// Turns the bytes into what goes on the link: over TLS sealed, after what the session had to send;
// false when the session failed.
inline bool seal(Conn& c, std::string& bytes) {
    if (!c.tls) return true;
    if (!c.tls->Seal(bytes)) return false;
    bytes = std::exchange(c.tls->Output(), {});
    return true;
}

// Sends what handlers left for the I/O side, all on one thread: the rest of an answer a slow client
// has not taken yet (then the connection goes on), and answers handed over with Drip (then it
// closes). A connection waiting here holds no thread of its own.
class Pacer {
public:
    struct Entry {
        Conn* conn = nullptr;
        // Drip: the pieces and how often; none: only what is pending, then the connection goes on.
        std::chrono::milliseconds every{};
        std::function<bool(std::string&)> next;
        bool chunked = false;
        std::string pending;
        std::size_t sent = 0;  // of pending
        Clock::time_point due{};
        bool ending = false;
    };
    // Called with the connection once its entry ends: keep says it serves its next request.
    using Done = std::function<void(Conn*, bool keep)>;

    explicit Pacer(Done done) : done_(std::move(done)) {}
    ~Pacer() {
        {
            std::lock_guard lock(mu_);
            stopped_ = true;
        }
        wake_.Wake();
        if (thread_.joinable()) thread_.join();
    }
    void Add(Entry e) {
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
    // Ends every entry now, and every one added later.
    void CloseAll() {
        {
            std::lock_guard lock(mu_);
            closing_ = true;
        }
        wake_.Wake();
    }

private:
    void run() {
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
                if (result > 0) kept.push_back(std::move(e));
                else done_(e.conn, result == 0 && !e.next && e.conn->againAfterFlush);
            }
            live.swap(kept);
        }
    }
    void wait(int timeout) {
        pollfd p{wake_.FD(), POLLIN, 0};
        ::poll(&p, 1, timeout);
        wake_.Drain();
    }
    // Returns 1 while the entry goes on, 0 once it is sent, -1 when it failed.
    static int step(Entry& e, short revents, Clock::time_point now) {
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
            const ssize_t n = ::send(c.fd, e.pending.data() + e.sent, e.pending.size() - e.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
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

    Done done_;
    Wakeup wake_;
    std::mutex mu_;
    bool stopped_ = false, closing_ = false;
    std::vector<Entry> incoming_;
    std::thread thread_;
};

// Starts the search for the next request's header in what the buffer holds.
inline void rescan(Conn& c) {
    c.EndBody();
    c.scanned = 0;
    c.headerEnd = 0;
}

// Returns whether the buffer holds a whole request header (the blank line after leading line ends),
// noting where it ends. A line may end in LF alone: such a header is whole too, and refused by the
// exchange's parser with an answer rather than waited on in silence.
inline bool headerComplete(Conn& c) {
    if (c.headerEnd != 0) return true;
    const auto data = c.buffer.cdata();
    const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
    const std::size_t start = bytes.find_first_not_of("\r\n");
    if (start == std::string_view::npos) return false;
    std::size_t at = std::max(start, c.scanned >= 2 ? c.scanned - 2 : 0);
    c.scanned = bytes.size();
    for (;;) {
        at = bytes.find('\n', at);
        if (at == std::string_view::npos) return false;
        ++at;
        if (at < bytes.size() && bytes[at] == '\n') {
            c.headerEnd = at + 1;
            return true;
        }
        if (at + 1 < bytes.size() && bytes[at] == '\r' && bytes[at + 1] == '\n') {
            c.headerEnd = at + 2;
            return true;
        }
    }
}

// A body up to this size is gathered in memory, a longer one in a spool file.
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

// Calls fn(token) for each element of the comma-separated list, without surrounding blanks (empty
// ones too), until fn returns false.
template <class Fn>
inline void eachToken(std::string_view list, Fn&& fn) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string_view t = list.substr(0, comma);
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
        if (!fn(t)) return;
    }
}

// Returns whether the comma-separated list holds the token, without regard to ASCII case.
inline bool hasToken(std::string_view list, std::string_view token) {
    bool found = false;
    eachToken(list, [&](std::string_view t) { return !(found = EqualFoldASCII(t, token)); });
    return found;
}

// Returns whether the key is 16 bytes in base64, as a WebSocket handshake sends it.
inline bool webSocketKey(std::string_view key) {
    if (key.size() != 24 || !key.ends_with("==")) return false;
    return std::all_of(key.begin(), key.end() - 2, [](char ch) {
        return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '+' || ch == '/';
    });
}

// Returns the method and the path (the escaped target up to "?") of the whole header at hand.
inline std::pair<std::string_view, std::string_view> requestLine(const Conn& c) {
    const auto data = c.buffer.cdata();
    std::string_view head(static_cast<const char*>(data.data()), c.headerEnd);
    head.remove_prefix(std::min(head.size(), head.find_first_not_of("\r\n")));
    const std::size_t space = head.find(' ');
    if (space == std::string_view::npos) return {};
    std::string_view target = head.substr(space + 1);
    target = target.substr(0, target.find_first_of(" ?\r\n"));
    return {head.substr(0, space), target};
}

// Returns whether the whole header at hand is a WebSocket handshake (GET, "Upgrade: websocket",
// "Connection: upgrade", a key and version 13), whose handler may hold its thread for as long as the
// socket lasts. Any other "Upgrade" is a plain request.
inline bool webSocketHandshake(const Conn& c) {
    if (requestLine(c).first != "GET") return false;
    bool upgrade = false, connection = false, key = false, version = false;
    eachField(c, [&](std::string_view name, std::string_view value) {
        if (EqualFoldASCII(name, "Upgrade")) upgrade = upgrade || hasToken(value, "websocket");
        else if (EqualFoldASCII(name, "Connection")) connection = connection || hasToken(value, "upgrade");
        else if (EqualFoldASCII(name, "Sec-WebSocket-Key")) key = webSocketKey(value);
        else if (EqualFoldASCII(name, "Sec-WebSocket-Version")) version = value == "13";
        return true;
    });
    return upgrade && connection && key && version;
}

// Decides how the body of the request whose header just became whole is read, and starts its limits.
// A body is gathered before a handler runs, so that a client sending it slowly holds no thread: a
// short one in memory, a longer one in a spool file, up to the spooler's size; one declared longer
// (or chunked past it), or beyond the spool budget, is left to the handler. A header the exchange
// refuses (ambiguous framing, an unknown coding) is served at once.
inline void plan(Conn& c, const Options& o, Spooler& spooler) {
    std::int64_t length = 0;
    int lengths = 0;
    bool badLength = false, coded = false, chunked = false, expect = false;
    eachField(c, [&](std::string_view name, std::string_view value) {
        if (EqualFoldASCII(name, "Transfer-Encoding")) {
            chunked = !coded && EqualFoldASCII(value, "chunked");
            coded = true;
        } else if (EqualFoldASCII(name, "Expect")) {
            expect = EqualFoldASCII(value, "100-continue");
        } else if (EqualFoldASCII(name, "Content-Length")) {
            const auto r = std::from_chars(value.data(), value.data() + value.size(), length);
            badLength = badLength || r.ec != std::errc() || r.ptr != value.data() + value.size() || length < 0;
            ++lengths;
        }
        return true;
    });
    c.spooler = &spooler;
    c.bodyPace.Reset(o.bodyLimits, o.bodyTimeout);
    const auto now = Clock::now();
    const std::int64_t inBuffer = std::int64_t(c.buffer.size() - c.headerEnd);
    if (coded) {
        c.plan = chunked && lengths == 0 ? BodyPlan::kChunked : BodyPlan::kNone;
    } else if (lengths != 1 || badLength || length == 0) {
        c.plan = BodyPlan::kNone;
    } else if (length <= std::int64_t(kGatheredBody)) {
        c.plan = BodyPlan::kGather;
    } else if (length <= spooler.PerBody() && spooler.Reserve(length)) {
        c.spoolReserved = length;
        c.spool = Spooler::Open();
        c.plan = c.spool >= 0 ? BodyPlan::kGather : BodyPlan::kHandler;
    } else {
        c.plan = BodyPlan::kHandler;
    }
    if (c.plan == BodyPlan::kGather) c.bodyLeft = std::max<std::int64_t>(0, length - inBuffer);
    if (c.plan == BodyPlan::kChunked) {
        const auto data = c.buffer.cdata();
        c.chunks.Feed(std::string_view(static_cast<const char*>(data.data()) + c.headerEnd, std::size_t(inBuffer)));
    }
    const bool waiting = (c.plan == BodyPlan::kGather && c.bodyLeft > 0) || (c.plan == BodyPlan::kChunked && !c.chunks.Done());
    if (waiting || c.plan == BodyPlan::kHandler) c.bodyPace.Wait(now);
    if (waiting && expect) {
        // The client waits for this before it sends the body we gather.
        sendNow(c, "HTTP/1.1 100 Continue\r\n\r\n");
        c.continued = true;
    }
    if (waiting) c.deadline = c.bodyPace.Expiry();
}

// Returns whether the body of the request at hand is gathered as far as it will be.
inline bool bodyReady(const Conn& c) {
    switch (c.plan) {
    case BodyPlan::kGather: return c.bodyLeft == 0;
    case BodyPlan::kChunked: return c.chunks.Done();
    default: return true;
    }
}

// Keeps bytes of a gathered body: in the spool when there is one (the rest of bytes beyond a
// chunked body's end wait in the tail), else in the buffer, where they were received. A chunked
// body past what memory holds moves to a spool; one past the spool's size, the budget or the disk
// goes to the handler, which reads what was kept first.
inline void keepBody(Conn& c, char* data, std::size_t n, bool inBuffer) {
    std::size_t used = n;
    if (c.plan == BodyPlan::kChunked) used = c.chunks.Feed(std::string_view(data, n));
    if (c.plan == BodyPlan::kGather) c.bodyLeft -= std::int64_t(n);
    if (inBuffer) {
        c.buffer.commit(n);
    } else {
        bool kept = true;
        if (c.plan == BodyPlan::kChunked && c.spoolReserved < c.spoolSize + std::int64_t(used)) {
            const std::int64_t more = std::max<std::int64_t>(std::int64_t(used), 1 << 20);
            kept = c.spoolSize + std::int64_t(used) <= c.spooler->PerBody() && c.spooler->Reserve(more);
            if (kept) c.spoolReserved += more;
        }
        if (kept) kept = ::pwrite(c.spool, data, used, c.spoolSize) == ssize_t(used);
        if (kept) {
            c.spoolSize += std::int64_t(used);
        } else {
            c.tail.append(data, used);
            c.plan = BodyPlan::kHandler;
        }
        c.tail.append(data + used, n - used);
    }
    if (c.plan == BodyPlan::kChunked && c.spool < 0 && !c.chunks.Done() && c.buffer.size() - c.headerEnd >= kGatheredBody) {
        c.spool = Spooler::Open();
        if (c.spool < 0) c.plan = BodyPlan::kHandler;
    }
}

// What a read of the bytes at hand found: the link ended, or the exchange can start (what it needs
// is at hand, or the header is over the cap, which the exchange answers with 431), and whether bytes
// came.
struct Arrived {
    bool open = true;
    bool serve = false;
    bool progress = false;
};
// Reads what the client has sent, up to the end of the header and of the body as far as it is
// gathered (plan).
inline Arrived readArrived(Conn& c, const Options& o, Spooler& spooler) {
    Arrived a;
    char scratch[16384];
    for (;;) {
        if (c.headerEnd == 0 && headerComplete(c)) plan(c, o, spooler);
        if (c.headerEnd != 0 ? bodyReady(c) : c.buffer.size() > o.maxHeaderBytes) {
            a.serve = true;
            return a;
        }
        std::size_t room = c.headerEnd == 0 ? 4096 : sizeof scratch;
        if (c.plan == BodyPlan::kGather) room = std::size_t(std::min<std::int64_t>(std::int64_t(room), c.bodyLeft));
        const bool inBuffer = c.spool < 0;
        char* into = inBuffer ? static_cast<char*>(c.buffer.prepare(room).data()) : scratch;
        const ssize_t n = receive(c, into, room);
        if (n > 0) {
            a.progress = true;
            if (c.headerEnd == 0) {
                c.buffer.commit(std::size_t(n));
            } else {
                c.bodyPace.Progress(std::size_t(n), Clock::now());
                keepBody(c, into, std::size_t(n), inBuffer);
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return a;
        if (n < 0 && errno == EINTR) continue;
        // The client closed or the link broke: a whole request is still served (the client may
        // only have closed its sending side); one whose body it cut short is not.
        a.open = false;
        a.serve = c.headerEnd != 0 && (bodyReady(c) || c.plan == BodyPlan::kHandler);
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


}  // namespace internal

namespace {

using internal::Conn;
using internal::TLSSession;
using Parser = http::request_parser<http::buffer_body>;

// A connection's descriptor (non-blocking) as the blocking stream of plaintext that Beast reads and
// writes, sealed and opened by the connection's TLS session when it has one: each wait for the client
// is limited, so a client that stops sending a body or taking an answer frees its thread after the
// limit without a byte (timed_out). Its gathered body is read before the link.
class FdStream {
public:
    FdStream(Conn& conn, std::chrono::milliseconds limit) : fd_(conn.fd), conn_(&conn) { SetLimit(limit); }
    int native_handle() const { return fd_; }
    // Sets the longest wait for the client from now on.
    void SetLimit(std::chrono::milliseconds limit) { limit_ = limit.count() <= 0 ? -1 : int(std::min<std::int64_t>(limit.count(), INT32_MAX)); }
    // Sets the limits a wait for the client keeps besides the pause (null: the pause only).
    void SetPaces(internal::Pace* reading, internal::Pace* writing) {
        reading_ = reading;
        writing_ = writing;
    }
    // Sends bytes as they go on the link (sealed already over TLS): what it takes now, without
    // waiting; returns the count, or 0 with the error.
    template <class Buffers>
    std::size_t TrySend(const Buffers& buffers, boost::system::error_code& ec) {
        ec = {};
        iovec v[kMaxParts];
        const int parts = gather(buffers, v);
        if (parts == 0) return 0;
        msghdr m{};
        m.msg_iov = v;
        m.msg_iovlen = std::size_t(parts);
        for (;;) {
            const ssize_t n = ::sendmsg(fd_, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) return std::size_t(n);
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) ec = boost::system::error_code(errno, boost::system::system_category());
            return 0;
        }
    }

    // Returns whether the link is sealed by a TLS session.
    bool Encrypted() const { return conn_->tls != nullptr; }
    // Seals the plaintext into the bytes that go on the TLS link, after what its session had to send;
    // false when the session failed.
    template <class Buffers>
    bool Seal(const Buffers& buffers, std::string& wire) {
        TLSSession& tls = *conn_->tls;
        for (const auto b : boost::beast::buffers_range_ref(buffers)) {
            if (!tls.Seal(std::string_view(static_cast<const char*>(b.data()), b.size()))) return false;
        }
        wire = std::exchange(tls.Output(), {});
        return true;
    }
    // Sends bytes as they go on the link, all of them, waiting for the client within the limits.
    template <class Buffers>
    void SendAll(const Buffers& buffers, boost::system::error_code& ec) {
        Wire wire{*this};
        asio::write(wire, buffers, ec);
    }

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
        return receive(buffers, ec);
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        return orThrow(receive(buffers, lastError_));
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
        return writePlain(buffers, ec);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers) {
        return orThrow(writePlain(buffers, lastError_));
    }

private:
    // The link below the TLS session, for asio::write.
    struct Wire {
        FdStream& s;
        template <class Buffers>
        std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
            return s.sendSome(buffers, ec);
        }
    };
    template <class Buffers>
    std::size_t writePlain(const Buffers& buffers, boost::system::error_code& ec) {
        if (!Encrypted()) return sendSome(buffers, ec);
        std::string wire;
        if (!Seal(buffers, wire)) {
            ec = asio::error::connection_reset;
            return 0;
        }
        SendAll(asio::buffer(wire), ec);
        return ec ? 0 : asio::buffer_size(buffers);
    }
    // Reads what the client sent, the gathered body first, waiting up to the limits when nothing came.
    template <class Buffers>
    std::size_t receive(const Buffers& buffers, boost::system::error_code& ec) {
        ec = {};
        if (const std::size_t n = replay(buffers); n > 0) return n;
        asio::mutable_buffer into;
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
            if ((*it).size() > 0) {
                into = *it;
                break;
            }
        }
        if (into.size() == 0) return 0;
        for (;;) {
            const ssize_t n = internal::receive(*conn_, static_cast<char*>(into.data()), into.size());
            if (n > 0) {
                if (reading_ != nullptr) reading_->Progress(std::size_t(n), internal::Clock::now());
                return std::size_t(n);
            }
            if (n == 0) {
                ec = asio::error::eof;
                return 0;
            }
            if (errno == EINTR) continue;
            const short events = conn_->tls && !conn_->tls->Output().empty() ? short(POLLIN | POLLOUT) : short(POLLIN);
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait(events, reading_, ec)) {
                if (!ec) ec = boost::system::error_code(errno, boost::system::system_category());
                return 0;
            }
        }
    }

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
    // Sends from the buffers what the link takes now, waiting up to the limits when it takes nothing.
    template <class Buffers>
    std::size_t sendSome(const Buffers& buffers, boost::system::error_code& ec) {
        ec = {};
        iovec v[kMaxParts];
        const int parts = gather(buffers, v);
        if (parts == 0) return 0;
        msghdr m{};
        m.msg_iov = v;
        m.msg_iovlen = std::size_t(parts);
        for (;;) {
            const ssize_t n = ::sendmsg(fd_, &m, MSG_NOSIGNAL);
            if (n >= 0) {
                if (writing_ != nullptr) {
                    const auto now = internal::Clock::now();
                    writing_->Progress(std::size_t(n), now);
                    writing_->Idle(now);
                }
                return std::size_t(n);
            }
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait(POLLOUT, writing_, ec)) {
                if (!ec) ec = boost::system::error_code(errno, boost::system::system_category());
                return 0;
            }
        }
    }
    std::size_t orThrow(std::size_t n) const {
        if (lastError_) throw boost::system::system_error(lastError_);
        return n;
    }
    // Returns what the connection gathered of the body and has not given yet: the spool, then the
    // bytes that came after it; 0 once all is read.
    template <class Buffers>
    std::size_t replay(const Buffers& buffers) {
        Conn& c = *conn_;
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
            const auto b = *it;
            if (b.size() == 0) continue;
            if (c.spool >= 0 && c.spoolRead < c.spoolSize) {
                const std::size_t want = std::size_t(std::min<std::int64_t>(std::int64_t(b.size()), c.spoolSize - c.spoolRead));
                const ssize_t n = ::pread(c.spool, b.data(), want, c.spoolRead);
                if (n <= 0) return 0;  // the link's own read fails the body then
                c.spoolRead += n;
                return std::size_t(n);
            }
            if (!c.tail.empty()) {
                const std::size_t n = std::min(b.size(), c.tail.size());
                std::memcpy(b.data(), c.tail.data(), n);
                c.tail.erase(0, n);
                return n;
            }
            return 0;
        }
        return 0;
    }
    // Waits until the descriptor is ready; false with timed_out after the limit or the pace's.
    bool wait(short events, internal::Pace* pace, boost::system::error_code& ec) {
        pollfd p{fd_, events, 0};
        for (;;) {
            int limit = limit_;
            if (pace != nullptr) {
                const auto now = internal::Clock::now();
                pace->Wait(now);
                const int t = internal::pollTimeout(pace->Expiry(), now);
                if (t >= 0) limit = limit < 0 ? t : std::min(limit, t);
            }
            const int r = ::poll(&p, 1, limit);
            if (r > 0) return true;
            if (r == 0) {
                ec = asio::error::timed_out;
                return false;
            }
            if (errno != EINTR) return false;
        }
    }

    int fd_;
    Conn* conn_;
    internal::Pace* reading_ = nullptr;
    internal::Pace* writing_ = nullptr;
    int limit_ = -1;
    boost::system::error_code lastError_;  // of the calls without an error argument
};

template <class Stream>
void shutdownLink(Stream& s) {
    ::shutdown(s.native_handle(), SHUT_RDWR);
}


template <class Stream>
class SocketBody final : public Body {
public:
    // continued: "100 Continue" went out already.
    SocketBody(Stream& socket, boost::beast::flat_buffer& buffer, Parser& parser, const Request& req, bool continued)
        : socket_(socket), buffer_(buffer), parser_(parser), req_(req), continued_(continued) {}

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
            const bool stalled = ec_ == asio::error::timed_out;
            if (stalled && !refused_) LogRefusal(req_.remoteAddr, 408, "request body too slow");
            refused_ = true;
            if (stalled) return std::unexpected(errors::New("request body too slow", errors::ErrNo{408}));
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
        socket_.SetLimit(kDrainPause);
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
    bool continued_;
    bool failed_ = false;
    bool refused_ = false;
    boost::system::error_code ec_;
};

template <class Stream>
class SocketWriter final : public ResponseWriter {
public:
    // conn: the connection whose outgoing bytes (sealed over TLS) wait, up to the bound and within its
    // budget, for the I/O side to send what a slow client has not taken yet.
    SocketWriter(Stream& socket, const Request& req, const std::string& name, Conn& conn, std::size_t bound)
        : socket_(socket), req_(req), name_(name), head_(req.method == "HEAD"), conn_(&conn), bound_(bound) {}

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
        // The taker would speak on the descriptor past the TLS session.
        if (socket_.Encrypted() || hijacked_ || aborted_ || failed_ || status_ != 0 || dripNext_) return -1;
        const int fd = ::dup(socket_.native_handle());
        if (fd >= 0) hijacked_ = true;
        return fd;
    }
    std::shared_ptr<void> Hold() override {
        if (!hijacked_ || !hold_) return nullptr;
        return hold_();
    }
    // Sets what Hold asks the server for.
    void SetHold(std::function<std::shared_ptr<void>()> hold) { hold_ = std::move(hold); }
    bool Drip(std::chrono::milliseconds every, std::function<bool(std::string&)> next) override {
        if (aborted_ || failed_ || head_ || dripNext_) return false;
        if (status_ == 0) setStatus(200);
        if (!bodyAllowed(status_)) return false;
        dripEvery_ = every;
        dripNext_ = std::move(next);
        return true;
    }
    // Sends what is written so far for a dripped answer; returns its entry for the pacer (the
    // connection unset), or nothing when the link failed or the answer is not dripped.
    std::optional<internal::Pacer::Entry> TakeDrip() {
        if (!dripNext_ || aborted_ || failed_) return std::nullopt;
        if (!Flush()) return std::nullopt;
        internal::Pacer::Entry e;
        e.pending = std::exchange(conn_->outgoing, {});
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
    // Returns whether the answer was aborted or the link failed.
    bool Broken() const { return aborted_ || failed_; }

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
    // Returns whether n more bytes may wait for the client, within the bound and the budget of all
    // answers, and takes them.
    bool keep(std::size_t n) {
        if (conn_->outgoing.size() + n > bound_ || !conn_->answers->Reserve(std::int64_t(n))) return false;
        conn_->outgoingReserved += std::int64_t(n);
        return true;
    }
    template <class Buffers>
    bool writeAll(const Buffers& data) {
        boost::system::error_code ec;
        if (std::string wire; !socket_.Encrypted()) {
            writeWire(data, ec);
        } else if (socket_.Seal(data, wire)) {
            writeWire(asio::buffer(wire), ec);
        } else {
            ec = asio::error::connection_reset;
        }
        if (ec) {
            failed_ = true;
            failure_ = errors::New("client disconnected: " + ec.message());
            return false;
        }
        return true;
    }

    // Sends bytes as they go on the link: behind bytes still waiting, or what the client does not take
    // now, kept for the I/O side while they fit, else this thread waits for the client.
    template <class Buffers>
    void writeWire(const Buffers& data, boost::system::error_code& ec) {
        std::string& out = conn_->outgoing;
        const std::size_t size = asio::buffer_size(data);
        if (!out.empty() && !keep(size)) {
            socket_.SendAll(asio::buffer(out), ec);
            conn_->EndAnswer();
        }
        std::size_t sent = 0;
        if (!ec && out.empty()) sent = socket_.TrySend(data, ec);
        if (!ec && sent < size) {
            boost::beast::buffers_suffix<Buffers> rest(data);
            rest.consume(sent);
            if (keep(size - sent)) {
                for (const auto b : boost::beast::buffers_range_ref(rest)) out.append(static_cast<const char*>(b.data()), b.size());
            } else {
                socket_.SendAll(rest, ec);
            }
        }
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
    Conn* conn_;
    std::size_t bound_;
};

}  // namespace

struct Server::Impl {
    Impl(Options o, Handler h) : options(std::move(o)), handler(std::move(h)) {}

    enum class Next { kAgain, kClose, kHandedOver, kHeld };
    // Serves the connection's exchanges on a pool thread while whole headers are at hand, then
    // puts it back to wait, or closes it.
    void serve(Conn* conn);
    // Puts the connection back to wait for its next request, or closes it once the server stops;
    // fresh: the last request is done with (else what is at hand of the next was looked at).
    void wait(Conn* conn, bool fresh = true);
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

    // Turns away a connection just accepted beyond what the server takes, and closes it: a plain one
    // is answered 503; a TLS one, whose client has no session to read an answer with yet, is closed
    // without a byte, a clean end its TLS library reports as such.
    void refuseAtAccept(int fd) const {
        if (tls) {
            drainUnread(fd);
            ::shutdown(fd, SHUT_WR);
        } else {
            refuse(fd, "503 Service Unavailable: too many connections");
        }
        ::close(fd);
    }
    // Reads what the client sent already: unread bytes would turn the close into a reset, which can
    // cost the client the answer.
    static void drainUnread(int fd) {
        char scratch[4096];
        for (int i = 0; i < 16 && ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
        }
    }
    // Answers a connection beyond what the server takes (or one it cannot serve now) 503 without
    // waiting for the client; the caller closes it.
    // conn: the connection of the descriptor, once it has one (its TLS session seals the answer).
    static void refuse(int fd, std::string_view why, Conn* conn = nullptr);

    // Returns whether a new connection from the address may open now (under mu), and counts it.
    bool admit(Conn& c) {
        const std::size_t open = live.size() + std::size_t(heldLinks.load());
        if (open >= maxConnections) return false;
        if (c.loopback) return true;
        // The network leaves the loopback reserve free, and one address no more than its share.
        if (open + loopbackReserve >= maxConnections) return false;
        int& mine = perAddress[c.address];
        if (std::size_t(mine) >= maxPerAddress) {
            if (mine == 0) perAddress.erase(c.address);
            return false;
        }
        ++mine;
        return true;
    }

    Options options;
    std::size_t maxConnections = 0, maxPerAddress = 0, loopbackReserve = 0;
    std::map<std::string, int, std::less<>> perAddress;  // open connections of each network address
    std::atomic<int> heldLinks{0};  // taken-over links: each holds one more descriptor
    std::unique_ptr<asio::ssl::context> tls;
    std::string alpnWire;  // the offered protocols, each after its length byte
    Handler handler;
    std::atomic<int> listener{-1};
    std::atomic<bool> stopped{false};
    mutable std::mutex mu;
    std::condition_variable cv;
    // Before the connections: a connection gives its spool's share back when it goes.
    internal::Spooler spooler{options.spoolBodyBytes, options.spoolTotalBytes};
    internal::Budget answerBudget{options.answerBufferTotalBytes};
    std::map<int, std::unique_ptr<Conn>> live;
    internal::Watcher watcher;
    internal::Pacer pacer{[this](Conn* c, bool keep) {
        c->EndAnswer();
        keep && !stopped ? wait(c) : finish(c, true);
    }};
    internal::Waiter waiter{options, spooler, [this](Conn* c) { finish(c, true); }};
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
    // trigger socket's, returns at once): they get threads of their own, bounded apart, so that open
    // sockets never leave the plain requests waiting for a thread.
    const std::size_t maxUpgrades = options.upgradeThreads > 0 ? options.upgradeThreads : kDefaultHandlerThreads;
    std::atomic<std::size_t> upgrading{0};
    lib::helpers::pool::GrowingPool upgrades{std::chrono::seconds(5), maxUpgrades};
    // Requests whose body is too long to gather are read by their handler, on at most this share of
    // the threads, so that slow ones cannot take them all.
    const std::size_t maxStreamedBodies = std::max<std::size_t>(1, maxLoops / 4);
    std::atomic<std::size_t> streamedBodies{0};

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
        // Hijack refuses a TLS link: its handshake is a plain request.
        const bool handshake = !c->tls && c->headerEnd != 0 && internal::webSocketHandshake(*c) && upgradesAt(*c);
        if (!handshake) {
            if (c->plan != internal::BodyPlan::kHandler) return serve(c);
            if (streamedBodies.fetch_add(1) < maxStreamedBodies) {
                serve(c);
                streamedBodies.fetch_sub(1);
                return;
            }
            streamedBodies.fetch_sub(1);
            return refuseNow(c, "too many long bodies at once");
        }
        if (upgrading.fetch_add(1) < maxUpgrades && upgrades.Post([this, c] {
                serve(c);
                upgrading.fetch_sub(1);
            })) {
            return;
        }
        upgrading.fetch_sub(1);
        refuseNow(c, "no thread for the request");
    }
    // Returns whether the handshake's route upgrades.
    bool upgradesAt(const Conn& c) const {
        if (!options.upgradeRoute) return true;
        const auto [method, path] = internal::requestLine(c);
        return options.upgradeRoute(method, path);
    }
    void refuseNow(Conn* c, std::string_view why) {
        LogRefusal(c->peer, 503, why);
        refuse(c->fd, {}, c);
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
    Impl& s = *impl_;
    s.maxConnections = s.options.maxConnections > 0 ? std::size_t(s.options.maxConnections) : defaultMaxConnections();
    s.maxPerAddress = s.options.maxConnectionsPerAddress > 0 ? std::size_t(s.options.maxConnectionsPerAddress)
                                                             : std::max<std::size_t>(1, s.maxConnections / 4);
    s.loopbackReserve = s.options.loopbackReserve > 0 ? std::size_t(s.options.loopbackReserve)
                                                      : std::max<std::size_t>(8, s.maxConnections / 16);
    s.loopbackReserve = std::min(s.loopbackReserve, s.maxConnections / 2);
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
        // An idle link keeps no record buffers.
        SSL_CTX_set_mode(ctx->native_handle(), SSL_MODE_RELEASE_BUFFERS);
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
                    s.refuseAtAccept(late);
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
        auto conn = std::make_unique<Conn>();
        conn->fd = fd;
        if (s.tls) {
            conn->tls = std::make_unique<TLSSession>(s.tls->native_handle());
            if (!conn->tls->Valid()) {
                ::close(fd);
                continue;
            }
        }
        s.open(*conn);
        Conn* c = conn.get();
        bool admitted;
        {
            std::lock_guard lock(s.mu);
            if (s.stopped) {
                conn.reset();
                ::close(fd);
                return {};
            }
            admitted = s.admit(*c);
            if (admitted) s.live[fd] = std::move(conn);
        }
        if (!admitted) {
            LogRefusal(c->peer, 503, "too many connections");
            conn.reset();
            s.refuseAtAccept(fd);
            continue;
        }
        // A new connection's first header has the limit from now.
        c->headerStarted = true;
        c->deadline = std::chrono::steady_clock::now() + s.options.headerTimeout;
        s.waiter.Add(c);
    }
}

void Server::Impl::refuse(int fd, std::string_view text, Conn* conn) {
    drainUnread(fd);
    if (text.empty()) text = "503 Service Unavailable";
    const std::string out = plainAnswer(503, text, "Retry-After: 5\r\n");
    if (conn != nullptr) internal::sendNow(*conn, out);
    else (void)!::send(fd, out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
}

namespace {

template <class Stream>
void answerPlain(Stream& socket, int status, std::string_view text) {
    const std::string out = plainAnswer(status, text);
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
        internal::eachToken(std::string_view(f.value().data(), f.value().size()), [&](std::string_view token) {
            if (token.empty()) return true;
            ++codings;
            if (!EqualFoldASCII(token, "chunked")) known = false;
            return true;
        });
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
    auto& link = socket;
    link.SetLimit(options.bodyTimeout);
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
            answerPlain(socket, 400, ec == http::error::bad_line_ending ? "400 Bad Request: lines must end in CR LF" : "400 Bad Request");
        }
        return Next::kClose;
    }
    if (stopped) return Next::kClose;
    conn.idle = false;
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
    req.tls = conn.tls != nullptr;
    req.maxBodyBytes = options.maxBodyBytes;
    const bool hasBody = !parser.is_done();
    if (auto n = parser.content_length()) req.contentLength = std::int64_t(*n);
    else req.contentLength = hasBody ? -1 : 0;
    {
        // The connection's stop serves its exchanges one after another: it ends only when the client
        // leaves or the server closes, which ends the connection too.
        std::lock_guard lock(conn.stopMu);
        req.stop = conn.stop.get_token();
        if (stopped) conn.stop.request_stop();
    }
    conn.answerPace.Reset(options.answerLimits, options.bodyTimeout);
    link.SetPaces(&conn.bodyPace, &conn.answerPace);
    SocketBody<Stream> body(socket, buffer, parser, req, conn.continued);
    if (hasBody) req.body = &body;
    // What a slow client does not take is left to the I/O side.
    SocketWriter<Stream> writer(socket, req, options.name, conn, options.answerBufferBytes);
    writer.SetHold([&s, &conn] {
        if (!conn.held) {
            // The link holds two descriptors now: the taker's copy and the connection's own.
            s.heldLinks.fetch_add(1);
            conn.held = std::shared_ptr<void>(&conn, [&s](void* c) {
                s.heldLinks.fetch_sub(1);
                s.finish(static_cast<Conn*>(c), false);
            });
        }
        return conn.held;
    });
    watcher.Watch(&conn);
    bool crashed = true;
    lib::helpers::rpanic::Handler(options.name, [&] {
        handler(writer, req);
        crashed = false;
    });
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
            // The pacer has the connection from here on, and closes it at the answer's end.
            drip->conn = &conn;
            pacer.Add(std::move(*drip));
            return Next::kHandedOver;
        }
    }
    const bool reusable = writer.Finish();
    const bool again = reusable && req.keepAlive && (!hasBody || body.Drain());
    if (writer.Broken()) return Next::kClose;
    if (!conn.outgoing.empty()) {
        // The client takes the answer slowly: the pacer sends the rest, then the connection goes on.
        conn.againAfterFlush = again && !stopped;
        internal::Pacer::Entry rest;
        rest.conn = &conn;
        rest.pending = std::exchange(conn.outgoing, {});
        pacer.Add(std::move(rest));
        return Next::kHandedOver;
    }
    return again ? Next::kAgain : Next::kClose;
}

}  // namespace

void Server::Impl::open(Conn& conn) {
    const int on = 1;
    ::setsockopt(conn.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    conn.peer = peerAddress(conn.fd);
    conn.answers = &answerBudget;
    conn.address = conn.peer.substr(0, conn.peer.rfind(':'));
    if (conn.address.starts_with('[')) conn.address = conn.address.substr(1, conn.address.size() - 2);
    conn.loopback = conn.address.starts_with("127.") || conn.address == "::1";
}

void Server::Impl::finish(Conn* conn, bool shutdown) {
    const int fd = conn->fd;
    waiter.Forget(conn);
    watcher.Remove(conn);
    if (shutdown) ::shutdown(fd, SHUT_RDWR);
    std::lock_guard lock(mu);
    if (!conn->loopback) {
        if (auto it = perAddress.find(conn->address); it != perAddress.end() && --it->second <= 0) perAddress.erase(it);
    }
    { std::lock_guard armed(conn->armMu); }  // the thread that armed it last is done with it
    // Closed under the lock: Close shuts down only descriptors that are still the connections'.
    if (auto it = live.find(fd); it != live.end()) live.erase(it);
    ::close(fd);
    cv.notify_all();
}

void Server::Impl::wait(Conn* conn, bool fresh) {
    if (stopped) {
        finish(conn, true);
        return;
    }
    if (fresh) internal::rescan(*conn);
    if (conn->headerEnd != 0) {
        conn->deadline = conn->bodyPace.Expiry();  // a body begun keeps its limits
    } else if (conn->buffer.size() > 0) {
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
        FdStream link(*conn, options.bodyTimeout);
        for (;;) {
            next = exchangeOn(*this, *conn, link);
            if (next != Next::kAgain || stopped) break;
            internal::rescan(*conn);
            // A request at hand already (pipelined, or sent while the answer went out) is served on
            // this thread; otherwise the connection waits for its next one without a thread, at once.
            const internal::Arrived a = internal::readArrived(*conn, options, spooler);
            if (!a.serve) {
                if (!a.open) next = Next::kClose;
                break;  // a request begun goes to the waiter, which keeps its time limits
            }
        }
    });
    if (next == Next::kHeld) {
        // The last hold finishes the connection: this one, unless the link's taker still has one.
        watcher.Remove(conn);
        auto held = std::move(conn->held);
        return;
    }
    if (next == Next::kHandedOver) return;  // the pacer's now
    if (next == Next::kAgain && !stopped) {
        wait(conn, false);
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
