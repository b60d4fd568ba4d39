// waiter: holds the connections that wait for their next request without a thread, hands a whole
// request to the handler thread that sees it, and ends those whose time ran out.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "lib/zvweb/httpserver/httpserver.h"
#include "lib/zvweb/httpserver/internal/conn.h"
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

    Waiter(const Options& options, Spooler& spooler, Callback gone);
    ~Waiter();
    // Waits for c's next request; the deadline is set already. The connection stays in the epoll set
    // between its waits, disarmed while a thread has it. Bytes at hand already (a request sent while
    // the last answer went out, or kept by its TLS session) are looked at once.
    void Add(Conn* c);
    // Takes c out of the epoll set; call before its descriptor is closed or handed on (a copy of it
    // would keep the registration alive).
    void Forget(Conn* c);
    // Waits up to the limit for a connection whose request is at hand, reading what arrives on the
    // others meanwhile (going on with their TLS handshakes); returns it, no longer waiting, or null
    // when the limit passed or the waiter stops.
    Conn* Next(std::chrono::milliseconds limit);
    // Ends every Next, now and later.
    void Stop();
    bool Stopping() const { return stopping_; }

private:
    // Takes what arrived; returns the connection once its request is whole, closes it once it ended,
    // or waits on.
    Conn* readable(Conn* c);
    // Arms c in the set (events: the epoll flags), under its own lock: the thread that takes it may
    // close it at once, and takes that lock first (Conn::armMu).
    void arm(Conn* c, int op, std::uint32_t events);
    // Takes c from the waiting connections; its registration stays, disarmed (one-shot).
    void take(Conn* c);
    // The list of waiting connections, kept in the connections themselves: no allocation per wait.
    void link(Conn* c);
    void unlink(Conn* c);
    // Shuts down the waiting connections whose time ran out; a thread in Next then closes each.
    void keepTimes();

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
