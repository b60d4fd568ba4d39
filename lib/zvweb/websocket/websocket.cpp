#include "lib/zvweb/websocket/websocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace lib::zvweb::websocket {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace errors = lib::log::errors;

namespace {

// A close handshake that takes longer is cut off.
constexpr std::chrono::milliseconds kCloseLimit{1000};

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Returns the host and port of a Host value with the scheme's default port left out.
std::string_view withoutDefaultPort(std::string_view hostPort, std::string_view scheme) {
    const std::string_view port = scheme == "https" ? ":443" : ":80";
    if (hostPort.size() > port.size() && hostPort.ends_with(port)) hostPort.remove_suffix(port.size());
    return hostPort;
}

// Returns whether the origin is "<scheme>://<host>[:port]" with a scheme of letters.
bool originParses(std::string_view o) {
    const std::size_t sep = o.find("://");
    if (sep == 0 || sep == std::string_view::npos) return false;
    for (char c : o.substr(0, sep)) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.')) {
            return false;
        }
    }
    std::string_view host = o.substr(sep + 3);
    if (host.ends_with('/')) host.remove_suffix(1);
    return !host.empty() && host.front() != ':' && host.find_first_of("/?#@ \\") == std::string_view::npos;
}

}  // namespace

bool OriginAllowed(const httpserver::Request& r, std::string_view origin, const std::vector<std::string>& allowed) {
    std::string_view o = origin;
    if (o.ends_with('/')) o.remove_suffix(1);
    for (const auto& a : allowed) {
        std::string_view x = a;
        if (x.ends_with('/')) x.remove_suffix(1);
        if (!x.empty() && equalFold(x, o)) return true;
    }
    const std::size_t sep = o.find("://");
    if (sep == std::string_view::npos) return false;
    std::string scheme(o.substr(0, sep));
    for (char& c : scheme) c = lower(c);
    const std::string_view own = r.tls || equalFold(r.header.Get("X-Forwarded-Proto"), "https")
                                     ? std::string_view("https")
                                     : std::string_view("http");
    if (scheme != own) return false;
    const std::string_view hostPort = o.substr(sep + 3);
    const std::string_view host = r.header.Get("Host");
    if (hostPort.empty() || host.empty() || hostPort.find_first_of("/?#@ ") != std::string_view::npos) return false;
    return equalFold(withoutDefaultPort(hostPort, scheme), withoutDefaultPort(host, scheme));
}

Frame TextFrame(std::string_view text) {
    // A server's frames are not masked: FIN and opcode 1, then the length in 7, 16 or 64 bits.
    std::string f;
    const std::uint64_t n = text.size();
    f.reserve(text.size() + 10);
    f.push_back(char(0x81));
    if (n < 126) {
        f.push_back(char(n));
    } else if (n <= 0xFFFF) {
        f.push_back(char(126));
        f.push_back(char(n >> 8));
        f.push_back(char(n & 0xFF));
    } else {
        f.push_back(char(127));
        for (int shift = 56; shift >= 0; shift -= 8) f.push_back(char((n >> shift) & 0xFF));
    }
    f.append(text);
    return std::make_shared<const std::string>(std::move(f));
}

std::string_view TextOf(const Frame& f) {
    if (!f || f->size() < 2 || std::uint8_t((*f)[0]) != 0x81) return {};
    const std::string_view b = *f;
    const std::size_t len7 = std::uint8_t(b[1]) & 0x7F;
    const std::size_t at = len7 < 126 ? 2 : len7 == 126 ? 4 : 10;
    return b.size() >= at ? b.substr(at) : std::string_view{};
}

Burst BurstOf(Frame f) { return std::make_shared<const std::vector<Frame>>(1, std::move(f)); }

namespace {
// The close frame with the status 1000 (normal).
const std::string kCloseFrame("\x88\x02\x03\xe8", 4);
// The most frames given to one write.
constexpr std::size_t kBatch = 64;
// Open sockets per I/O thread: the pool grows by a thread for each so many, up to one per core.
constexpr std::size_t kSocketsPerThread = 200;
constexpr std::size_t kMinThreads = 2;
}  // namespace

// A socket waiting on its loop's ready list.
struct ReadyNode {
    std::atomic<ReadyNode*> next{nullptr};
};

// The sockets that have bursts for their loop to take: any task puts, the loop takes. Intrusive (a
// socket is on it at most once, marked by its own flag), so putting allocates nothing and takes no
// lock.
class ReadyList {
public:
    void Put(ReadyNode* n) {
        n->next.store(nullptr, std::memory_order_relaxed);
        ReadyNode* prev = head_.exchange(n, std::memory_order_acq_rel);
        prev->next.store(n, std::memory_order_release);
    }
    // Returns the next node, or null when none is complete: one a task is putting right now is left
    // for the wake that task gives after it. On the loop only.
    ReadyNode* Take() {
        ReadyNode* tail = tail_;
        ReadyNode* next = tail->next.load(std::memory_order_acquire);
        if (tail == &stub_) {
            if (!next) return nullptr;
            tail_ = tail = next;
            next = next->next.load(std::memory_order_acquire);
        }
        if (!next) {
            if (tail != head_.load(std::memory_order_acquire)) return nullptr;
            Put(&stub_);
            next = tail->next.load(std::memory_order_acquire);
            if (!next) return nullptr;
        }
        tail_ = next;
        return tail;
    }

private:
    ReadyNode stub_;
    std::atomic<ReadyNode*> head_{&stub_};
    ReadyNode* tail_ = &stub_;
};

// The bursts queued for one socket that its loop has not taken yet: any task puts, the loop takes.
// A ring of cells, each with its turn, so that neither side locks or allocates.
class Inbox {
public:
    struct Entry {
        Burst burst;
        std::chrono::milliseconds deadline{0};
    };
    static constexpr std::size_t kSize = 32;

    Inbox() {
        for (std::size_t i = 0; i < kSize; ++i) cells_[i].turn.store(i, std::memory_order_relaxed);
    }
    // Moves the entry in; false, leaving it, when the ring is full.
    bool TryPut(Entry& e) {
        std::size_t at = putAt_.load(std::memory_order_relaxed);
        for (;;) {
            Cell& c = cells_[at % kSize];
            const std::size_t turn = c.turn.load(std::memory_order_acquire);
            if (turn == at) {
                if (putAt_.compare_exchange_weak(at, at + 1, std::memory_order_relaxed)) {
                    c.entry = std::move(e);
                    c.turn.store(at + 1, std::memory_order_release);
                    return true;
                }
            } else if (turn < at) {
                return false;  // the cell still holds the entry of a lap before
            } else {
                at = putAt_.load(std::memory_order_relaxed);
            }
        }
    }
    // Moves the oldest entry out; false when there is none (or its putter is not done). Loop only.
    bool TryTake(Entry& out) {
        Cell& c = cells_[takeAt_ % kSize];
        if (c.turn.load(std::memory_order_acquire) != takeAt_ + 1) return false;
        out = std::move(c.entry);
        c.turn.store(takeAt_ + kSize, std::memory_order_release);
        ++takeAt_;
        return true;
    }

private:
    struct Cell {
        std::atomic<std::size_t> turn{0};
        Entry entry;
    };
    std::array<Cell, kSize> cells_;
    std::atomic<std::size_t> putAt_{0};
    std::size_t takeAt_ = 0;  // the loop's
};

// The I/O of every socket: threads of one event loop each, a socket's work all on one of them (so
// it needs no lock or strand), the least busy for each new socket. A burst queued to many sockets
// wakes each loop once: the loop then writes to every socket on its ready list in one turn, with
// no handler, timer or allocation per socket. The threads grow with the sockets, so that a burst to
// thousands of them is written as fast as their browsers read.
class IOPool {
public:
    struct Loop {
        asio::io_context io{1};
        asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
        std::atomic<std::size_t> sockets{0};
        ReadyList ready;
        std::atomic<bool> drainPosted{false};

        // Puts the socket on the ready list and wakes the loop unless a wake is on its way.
        void Wake(ReadyNode* n) {
            ready.Put(n);
            // Against the drain's clear of the flag before it takes: either it sees the node, or
            // this sees the flag cleared.
            std::atomic_thread_fence(std::memory_order_seq_cst);
            if (!drainPosted.exchange(true, std::memory_order_acq_rel)) asio::post(io, [this] { drain(); });
        }
        // Writes to every socket on the ready list; on the loop.
        void drain();
    };

    // Returns the loop for a new socket, counted on it until Release.
    Loop& Acquire() {
        std::lock_guard l(mu_);
        const std::size_t open = open_.fetch_add(1, std::memory_order_relaxed) + 1;
        const std::size_t want =
            std::clamp<std::size_t>((open + kSocketsPerThread - 1) / kSocketsPerThread, kMinThreads, maxThreads_);
        while (loops_.size() < want) addLoop();
        Loop* best = loops_.front().get();
        for (const auto& lp : loops_) {
            if (lp->sockets.load(std::memory_order_relaxed) < best->sockets.load(std::memory_order_relaxed))
                best = lp.get();
        }
        best->sockets.fetch_add(1, std::memory_order_relaxed);
        return *best;
    }
    void Release(Loop& lp) {
        lp.sockets.fetch_sub(1, std::memory_order_relaxed);
        open_.fetch_sub(1, std::memory_order_relaxed);
    }
    static IOPool& Get() {
        static IOPool* pool = new IOPool();  // lives as long as the process: its threads never end
        return *pool;
    }

private:
    IOPool() : maxThreads_(std::max<std::size_t>(kMinThreads, std::thread::hardware_concurrency())) {}
    void addLoop() {
        loops_.push_back(std::make_unique<Loop>());
        std::thread([lp = loops_.back().get()] { lp->io.run(); }).detach();
    }

    std::mutex mu_;
    std::vector<std::unique_ptr<Loop>> loops_;  // guarded by mu_; only ever grows
    std::atomic<std::size_t> open_{0};
    const std::size_t maxThreads_;
};

// After the handshake the link carries only the frames made here: the socket writes them itself, so
// frames made once go to many sockets, and those waiting go out in one write. The link is
// non-blocking: a write takes what the link takes at once, and only a link that takes nothing more
// is waited for (with the deadline). Every handler holds the socket's state, which ends with the
// last of them once the link is closed. All of a socket's work runs on its loop's one thread ("on
// the loop" below).
struct Socket::Impl : ReadyNode, std::enable_shared_from_this<Socket::Impl> {
    IOPool::Loop& loop = IOPool::Get().Acquire();
    asio::io_context::executor_type exec = loop.io.get_executor();
    asio::ip::tcp::socket sock{exec};
    asio::steady_timer writeTimer{exec};
    asio::steady_timer closeTimer{exec};
    asio::steady_timer keepAliveTimer{exec};
    std::array<char, 512> readBuffer{};
    bool closing = false;           // no more messages taken; on the loop only
    bool closeStarted = false;      // the close frame is on its way; on the loop only
    bool cutDone = false;           // on the loop only
    bool heard = false;             // the browser sent something, closed or the link failed; loop only
    std::function<void()> onHeard;  // on the loop only
    // Served: how the socket ended (its first cause), told once the link is gone; on the loop only.
    std::optional<Ended> cause;
    std::function<void(Ended)> onEnd;
    std::atomic<bool> served{false};
    // The HTTP server's hold of the connection, dropped with the link.
    std::shared_ptr<void> hold;
    // Bursts queued by other tasks, and whether the socket is on its loop's ready list; while it is,
    // the list's hold of the socket.
    Inbox inbox;
    std::atomic<bool> scheduled{false};
    std::shared_ptr<Impl> readyHold;
    // Bursts taken from the inbox, the first from its frame frameAt's byte byteAt on not yet out; on
    // the loop only.
    std::vector<Inbox::Entry> outgoing;
    std::size_t outHead = 0, frameAt = 0, byteAt = 0;
    std::vector<asio::const_buffer> buffers;
    bool waitingLink = false;    // the link took no more: waiting until it can; loop only
    bool deadlineArmed = false;  // loop only
    Clock::time_point progress;  // when the link last took bytes after a wait, or the send began
    // Queued and not yet out, counted by the queuing tasks and the writes.
    std::atomic<std::size_t> pending{0};       // messages
    std::atomic<std::size_t> pendingBytes{0};  // their bytes
    std::atomic<std::size_t> queued{0};        // messages queued ever
    std::atomic<bool> failed{false};
    std::mutex cutMu;
    std::condition_variable cutCv;  // the link's end, and room for a task waiting in WaitForRoom
    bool linkGone = false;          // guarded by cutMu: the link is closed
    std::atomic<int> roomWaiters{0};

    ~Impl() { IOPool::Get().Release(loop); }

    template <class Fn>
    void post(Fn&& fn) {
        asio::post(exec, [self = shared_from_this(), fn = std::forward<Fn>(fn)]() mutable { fn(*self); });
    }

    // Moves what waits in the inbox behind the outgoing bursts; on the loop.
    void takeInbox() {
        Inbox::Entry e;
        while (inbox.TryTake(e)) {
            if (!closing) outgoing.push_back(std::move(e));
            e.burst.reset();
        }
    }
    bool sending() const { return outHead < outgoing.size(); }
    // Writes what is outgoing until the link takes no more; on the loop. resumed: after a wait for
    // the link, so that a wake that moves nothing does not restart the deadline.
    void send(bool resumed = false) {
        if (waitingLink || cutDone) return;
        bool moved = false;
        while (sending()) {
            buffers.clear();
            std::size_t b = outHead, f = frameAt, off = byteAt;
            while (b < outgoing.size() && buffers.size() < kBatch) {
                const auto& frames = *outgoing[b].burst;
                for (; f < frames.size() && buffers.size() < kBatch; ++f, off = 0) {
                    buffers.emplace_back(frames[f]->data() + off, frames[f]->size() - off);
                }
                if (f == frames.size()) ++b, f = 0;
            }
            boost::system::error_code ec;
            const std::size_t n = sock.write_some(buffers, ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) {
                if (moved || !resumed) progress = Clock::now();
                waitForLink();
                return;
            }
            if (ec) {
                fail();
                return;
            }
            moved = true;
            advance(n);
        }
        outgoing.clear();
        outHead = frameAt = byteAt = 0;
        if (closing) closeNow();
    }
    // Counts n bytes of the outgoing ones as out; on the loop.
    void advance(std::size_t n) {
        pendingBytes.fetch_sub(n, std::memory_order_relaxed);
        std::size_t done = 0;
        while (n > 0) {
            auto& e = outgoing[outHead];
            const std::size_t left = (*e.burst)[frameAt]->size() - byteAt;
            if (n < left) {
                byteAt += n;
                break;
            }
            n -= left;
            byteAt = 0;
            ++done;
            if (++frameAt == e.burst->size()) {
                frameAt = 0;
                e.burst.reset();  // its bytes may go now
                ++outHead;
            }
        }
        pending.fetch_sub(done, std::memory_order_relaxed);
        // Against a waiter's count before its check: either it sees the bytes gone, or this sees it.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (roomWaiters.load(std::memory_order_relaxed) > 0) {
            { std::lock_guard l(cutMu); }
            cutCv.notify_all();
        }
    }
    // Waits until the link takes bytes again, within the deadline from the last progress; on the
    // loop.
    void waitForLink() {
        waitingLink = true;
        if (!deadlineArmed) armDeadline(progress + outgoing[outHead].deadline);
        sock.async_wait(asio::socket_base::wait_write, [self = shared_from_this()](boost::system::error_code ec) {
            self->waitingLink = false;
            if (self->cutDone) return;
            if (ec) {
                self->fail();
                return;
            }
            self->send(true);
        });
    }
    // One timer for all the waits of a socket: armed at its first wait, it checks the progress made
    // since when it fires, rather than being moved at every write.
    void armDeadline(Clock::time_point at) {
        deadlineArmed = true;
        writeTimer.expires_at(at);
        writeTimer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            self->deadlineArmed = false;
            if (ec || self->cutDone || !self->waitingLink) return;
            const Clock::time_point due = self->progress + self->outgoing[self->outHead].deadline;
            if (Clock::now() >= due) {
                self->fail();  // the link took nothing
                return;
            }
            self->armDeadline(due);
        });
    }
    // Ends the link after a failed send; on the loop.
    void fail() {
        failed.store(true, std::memory_order_release);
        if (!cause) cause = Ended::kSendFailed;
        closing = closeStarted = true;
        outgoing.clear();
        outHead = frameAt = byteAt = 0;
        cut();
    }
    // Ends the link at once; on the loop.
    void cut() {
        if (cutDone) return;
        cutDone = true;
        boost::system::error_code ec;
        sock.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        sock.close(ec);
        writeTimer.cancel();
        closeTimer.cancel();
        keepAliveTimer.cancel();
        {
            std::lock_guard l(cutMu);
            linkGone = true;
        }
        cutCv.notify_all();
        if (onEnd) std::exchange(onEnd, nullptr)(cause.value_or(Ended::kStopped));
        // Last: a server waiting for its connections to end waits for the owner's onEnd too.
        hold.reset();
    }
    // Takes no more messages, sends those queued, then the close frame, then ends the link; on the
    // loop.
    void close(Ended why) {
        if (!cause) cause = why;
        if (closing) return;
        takeInbox();  // what was queued before the close still goes out
        closing = true;
        if (!sending()) {
            closeNow();
        } else {
            send();  // its end closes
        }
    }
    void closeNow() {
        if (closeStarted) return;
        closeStarted = true;
        if (cutDone || !sock.is_open()) {
            cut();
            return;
        }
        // The browser answers the close frame and leaves; one that does not is cut off.
        closeTimer.expires_after(kCloseLimit);
        closeTimer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec) self->cut();
        });
        asio::async_write(sock, asio::buffer(kCloseFrame),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                              if (ec) self->cut();
                          });
    }
    // Queues the burst from any task; see QueueBurst.
    bool queue(Burst burst, const SendLimits& l) {
        if (failed.load(std::memory_order_acquire)) return false;
        if (!burst || burst->empty()) return true;
        // Bytes, not messages: a burst of many small ones to a browser that reads is no reason to
        // end; one that has stopped reading fills the bound (or misses the deadline) soon enough.
        if (pendingBytes.load(std::memory_order_relaxed) >= l.maxPendingBytes ||
            (l.maxPending > 0 && pending.load(std::memory_order_relaxed) >= l.maxPending)) {
            // The browser does not keep up: it gets a new socket rather than a gap in its messages.
            // Marked before the post: the loop's fail may drop the last hold of this socket.
            failed.store(true, std::memory_order_release);
            post([](Impl& i) { i.fail(); });
            return false;
        }
        std::size_t bytes = 0;
        for (const Frame& f : *burst) bytes += f->size();
        pending.fetch_add(burst->size(), std::memory_order_relaxed);
        pendingBytes.fetch_add(bytes, std::memory_order_relaxed);
        queued.fetch_add(burst->size(), std::memory_order_relaxed);
        Inbox::Entry e{std::move(burst), l.deadline};
        if (exec.running_in_this_thread()) {
            // The loop's own (the keep-alive): behind what others queued before.
            takeInbox();
            if (!closing) outgoing.push_back(std::move(e));
            send();
            return true;
        }
        // A full inbox means the loop is behind (not the link): wait for it to take some.
        while (!inbox.TryPut(e)) std::this_thread::yield();
        // Against the loop's clear of the flag before it takes: either it sees the entry, or this
        // sees the flag cleared.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (!scheduled.exchange(true, std::memory_order_acq_rel)) {
            readyHold = shared_from_this();
            loop.Wake(this);
        }
        return true;
    }
    // Queues the keep-alive after every interval in which nothing was queued; on the loop.
    void keepAlive(std::size_t before, const Burst& frame, const PumpOptions& o) {
        keepAliveTimer.expires_after(o.keepAlive);
        keepAliveTimer.async_wait([self = shared_from_this(), before, frame, o](boost::system::error_code ec) {
            if (ec || self->closing) return;
            if (self->queued.load(std::memory_order_relaxed) == before) {
                if (!self->queue(frame, o.Limits())) return;
            }
            self->keepAlive(self->queued.load(std::memory_order_relaxed), frame, o);
        });
    }
    // Reads until the link ends: the browser's first bytes (a message, its close, a ping) end the
    // socket, as does a failed read; what comes after the close frame is the browser's farewell.
    void read() {
        sock.async_read_some(asio::buffer(readBuffer),
                             [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                                 if (!self->heard) {
                                     self->heard = true;
                                     self->close(Ended::kStopped);
                                     if (self->onHeard) std::exchange(self->onHeard, nullptr)();
                                 }
                                 if (ec || self->closeStarted) {
                                     self->cut();
                                     return;
                                 }
                                 self->read();
                             });
    }
};

void IOPool::Loop::drain() {
    drainPosted.store(false, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    while (ReadyNode* n = ready.Take()) {
        auto* i = static_cast<Socket::Impl*>(n);
        const std::shared_ptr<Socket::Impl> held = std::move(i->readyHold);
        i->scheduled.store(false, std::memory_order_seq_cst);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        i->takeInbox();
        i->send();
    }
}

Socket::Socket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    impl_->post([](Impl& i) { i.read(); });
}

Socket::~Socket() {
    // The connection's owner closes it once the request returns: the link ends here, as Close lets it
    // (the queued messages out within their deadline, then the close handshake within its limit).
    Close();
    if (impl_->served.load(std::memory_order_acquire)) return;  // the link ends on its own task
    std::unique_lock l(impl_->cutMu);
    impl_->cutCv.wait(l, [&] { return impl_->linkGone; });
}

void Socket::Close() {
    impl_->post([](Impl& i) { i.close(Ended::kSourceClosed); });
}

void Socket::Serve(const PumpOptions& o, std::function<void(Ended)> onEnd) {
    impl_->served.store(true, std::memory_order_release);
    // The options are copied: the keep-alive outlives the caller.
    impl_->post([o, onEnd = std::move(onEnd), frame = BurstOf(TextFrame(o.keepAliveMessage))](Impl& i) mutable {
        if (i.cutDone) {
            onEnd(i.cause.value_or(Ended::kStopped));
            return;
        }
        i.onEnd = std::move(onEnd);
        if (!i.closing) i.keepAlive(i.queued.load(std::memory_order_relaxed), frame, o);
    });
}

void Socket::OnFirstMessageOrEnd(std::function<void()> fn) {
    impl_->post([fn = std::move(fn)](Impl& i) mutable {
        if (i.heard) {
            fn();
            return;
        }
        i.onHeard = std::move(fn);
    });
}

bool Socket::QueueText(std::string text, const SendLimits& limits) {
    return QueueBurst(BurstOf(TextFrame(text)), limits);
}

bool Socket::QueueFrames(std::span<const Frame> frames, const SendLimits& limits) {
    if (frames.empty()) return !SendFailed();
    return QueueBurst(std::make_shared<const std::vector<Frame>>(frames.begin(), frames.end()), limits);
}

bool Socket::QueueBurst(Burst frames, const SendLimits& limits) { return impl_->queue(std::move(frames), limits); }

bool Socket::WaitForRoom(const SendLimits& limits, std::stop_token stop) {
    Impl& i = *impl_;
    const auto room = [&] {
        return (limits.maxPending == 0 || i.pending.load(std::memory_order_relaxed) < limits.maxPending) &&
               i.pendingBytes.load(std::memory_order_relaxed) < limits.maxPendingBytes / 2;
    };
    if (room()) return !SendFailed();
    std::unique_lock l(i.cutMu);
    i.roomWaiters.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // The slices bound what a stop, which does not notify, waits for.
    while (!room() && !i.linkGone && !stop.stop_requested() && !SendFailed()) {
        i.cutCv.wait_for(l, std::chrono::milliseconds(50));
    }
    i.roomWaiters.fetch_sub(1, std::memory_order_relaxed);
    return room() && !i.linkGone && !stop.stop_requested() && !SendFailed();
}

std::size_t Socket::Queued() const { return impl_->queued.load(std::memory_order_relaxed); }

bool Socket::SendFailed() const { return impl_->failed.load(std::memory_order_acquire); }

Result<std::unique_ptr<Socket>> Upgrade(httpserver::ResponseWriter& w, httpserver::Request& r,
                                        const UpgradeOptions& o) {
    auto refuse = [&w](int status, std::string_view text) -> Result<std::unique_ptr<Socket>> {
        w.Headers().Set("Content-Type", "text/plain; charset=utf-8");
        w.WriteHeader(status);
        (void)w.Write(text);
        return std::unexpected(errors::New(std::string(text), errors::ErrNo{status}));
    };
    // A page of another site must not ride on the browser's credentials for this one.
    const std::string_view origin = r.header.Get("Origin");
    if (origin.empty() || !(o.anyOrigin ? originParses(origin) : OriginAllowed(r, origin, o.allowedOrigins))) {
        return refuse(403, "Forbidden");
    }

    http::request<http::empty_body> req;
    req.method_string(r.method);
    req.target(r.target);
    req.version(unsigned(r.version));
    for (const auto& [k, v] : r.header.Fields()) req.insert(k, v);
    if (!beast::websocket::is_upgrade(req)) return refuse(400, "Bad Request");

    const int fd = w.Hijack();
    if (fd < 0) return refuse(500, "connection cannot be upgraded");
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    auto impl = std::make_unique<Socket::Impl>();
    impl->hold = w.Hold();
    boost::system::error_code ec;
    impl->sock.assign(sa.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return std::unexpected(errors::New("websocket: " + ec.message()));
    }
    // Beast answers the handshake (a refused one with 400); the frames after it are the socket's own.
    beast::websocket::stream<asio::ip::tcp::socket&> ws(impl->sock);
    ws.accept(req, ec);
    if (ec) return std::unexpected(errors::New("websocket handshake: " + ec.message(), errors::ErrNo{400}));
    // From here a write takes what the link takes at once; the socket waits for the rest itself.
    impl->sock.non_blocking(true, ec);
    if (ec) return std::unexpected(errors::New("websocket: " + ec.message()));
    return std::make_unique<Socket>(std::move(impl));
}

Ended Pump(Socket& s, std::stop_token stop, const PumpOptions& o, const Source& source) {
    // The reader's signal may come after the pump has returned: it owns its stop source.
    auto ended = std::make_shared<std::stop_source>();
    std::stop_callback forward(stop, [ended] { ended->request_stop(); });
    s.OnFirstMessageOrEnd([ended] { ended->request_stop(); });
    Ended how = Ended::kStopped;
    const SendLimits limits = o.Limits();
    for (;;) {
        if (ended->stop_requested()) break;
        if (o.waitForLink && !s.WaitForRoom(limits, ended->get_token())) break;
        // A fresh wait each turn: the keep-alive goes out only after a quiet interval.
        Pulled p = source(o.now() + o.keepAlive, ended->get_token());
        if (ended->stop_requested()) break;
        if (p.kind == Pulled::kClosed) {
            how = Ended::kSourceClosed;
            break;
        }
        const Frame f = p.kind != Pulled::kMessage ? TextFrame(o.keepAliveMessage)
                        : p.frame                  ? std::move(p.frame)
                                                   : TextFrame(p.text);
        if (!s.QueueFrames({&f, 1}, limits)) {
            how = Ended::kSendFailed;
            break;
        }
    }
    // A failed send ends the link, and with it the reader: the stop may have come from there.
    if (how == Ended::kStopped && s.SendFailed()) how = Ended::kSendFailed;
    s.Close();
    return how;
}

}  // namespace lib::zvweb::websocket
