// websocket: server-side WebSockets on a connection taken over from the HTTP server, and the one pump
// that feeds such a socket from a queue of the program's messages.
//
// Upgrade checks the origin of the page (the request's own origin, or one the caller allows) and
// answers 403 before anything else; a handshake Beast cannot accept is answered 400 by Beast. The
// Socket runs its own I/O task, which sends the queued messages one after the other. Pump is the life
// of a push socket: a reader that ends the socket at the first message of the browser (or its close
// or a read failure), a loop that queues every message the source gives, and a keep-alive message
// after a quiet interval. The loop never waits for the link, so a browser that stops reading never
// holds up the source: its socket ends when the link takes nothing for the write deadline, or when
// more bytes wait than the bound (a browser that reads slower than it is sent to). A burst of many
// messages to a browser that reads ends nothing. The sockets' I/O runs on a pool of threads that
// grows with the number of open sockets.
// A message goes out as a Frame, its bytes on the link, made once; a Burst is frames that go out
// together, shared as a whole: one burst can be queued to any number of sockets, so a fan-out encodes
// each message once and hands each socket one reference. Queuing takes no lock and allocates nothing
// per socket; each I/O thread is woken once per burst and writes to all of its sockets in one turn.
// Socket::Serve runs a socket that others feed with QueueBurst without holding a thread (the
// keep-alive and the end as in Pump).
//
//   auto ws = websocket::Upgrade(w, r, {});
//   if (!ws) return;                                // answered already: 403 or 400
//   auto ended = websocket::PumpChannel(**ws, *queue, r.stop, {}, [](const Msg& m) { return m.JSON(); });
//   if (ended != websocket::Ended::kSourceClosed) Unsubscribe();
//
//   std::shared_ptr<websocket::Socket> s = std::move(*ws);     // fed by a fan-out with QueueBurst
//   s->Serve({}, [](websocket::Ended) { Unsubscribe(); });      // the handler returns now
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/helpers/channel/channel.h"
#include "lib/log/errors/errors.h"
#include "lib/zvweb/httpserver/httpserver.h"

namespace lib::zvweb::websocket {

using lib::log::errors::Error;
using lib::log::errors::Result;
namespace httpserver = lib::zvweb::httpserver;
using Clock = std::chrono::steady_clock;

// Returns whether a page of the origin may open a socket on the request: the origin's scheme, host
// and port equal the request's own ("http"/"https" by the link and the Host header, default ports
// implied), or the origin is one of the allowed ("https://example.org") compared without case.
bool OriginAllowed(const httpserver::Request& r, std::string_view origin, const std::vector<std::string>& allowed);

struct UpgradeOptions {
    std::vector<std::string> allowedOrigins{};  // besides the request's own origin
    // Any origin that is an address with scheme and host: for public sockets that ride on no
    // credentials of the browser.
    bool anyOrigin = false;
};

// How long and how much a socket's messages may wait for its link before the socket ends.
struct SendLimits {
    std::chrono::milliseconds deadline{10'000};  // a send on its way that moves no byte for this long
    std::size_t maxPendingBytes = 4 << 20;       // bytes queued and not yet out
    std::size_t maxPending = 0;                  // messages queued and not yet out; 0: no such bound
};

struct PumpOptions {
    std::chrono::milliseconds keepAlive{60'000};      // quiet time before the keep-alive message
    std::chrono::milliseconds writeDeadline{10'000};  // of every send: see SendLimits::deadline
    std::size_t maxPending = 0;                       // see SendLimits
    std::size_t maxPendingBytes = 4 << 20;            // see SendLimits
    // Pump only: before it asks the source for the next message it waits while the socket holds
    // maxPending messages or half of maxPendingBytes, so that a browser that reads at any pace gets
    // every message and only one that takes nothing for writeDeadline is cut.
    bool waitForLink = false;
    std::string keepAliveMessage = "null";
    std::function<Clock::time_point()> now = Clock::now;  // the clock the quiet interval is read on

    // Returns the limits of every send.
    SendLimits Limits() const { return {writeDeadline, maxPendingBytes, maxPending}; }
};

// How a pump or a served socket ended.
enum class Ended {
    kStopped,       // the browser (message, close, read failure) or the request's stop
    kSendFailed,    // a send failed or missed its deadline, or too much waited
    kSourceClosed,  // the source has no more messages
};

// The bytes of one message on the link (an unmasked, final text frame), shared by every socket it is
// queued to.
using Frame = std::shared_ptr<const std::string>;

// Returns the frame of the text message.
Frame TextFrame(std::string_view text);
// Returns the text of a frame TextFrame made; empty for anything else.
std::string_view TextOf(const Frame& f);

// Frames queued together, in order, shared by every socket they are queued to.
using Burst = std::shared_ptr<const std::vector<Frame>>;

// Returns the burst of the one frame.
Burst BurstOf(Frame f);

class Socket {
public:
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Queues one text message behind those queued before; the link must take some of its bytes
    // within the limits' deadline whenever it is being sent. Returns false, and ends the link, when
    // the limits' bytes (or messages) are still waiting; false too once a send has failed or missed
    // its deadline, or the socket is closed. Never waits for the link. Only one task may queue.
    bool QueueText(std::string text, const SendLimits& limits);
    // QueueText of messages made into frames already; frames waiting together go out in one write.
    // Safe from any task: the frames of one call stay together and in order.
    bool QueueFrames(std::span<const Frame> frames, const SendLimits& limits);
    // QueueFrames of a burst, which the socket shares rather than copies.
    bool QueueBurst(Burst frames, const SendLimits& limits);
    // Waits until the socket holds fewer than the limits' messages (when bounded) and less than half
    // their bytes. Returns false when the link failed or is closed, or the stop came first.
    bool WaitForRoom(const SendLimits& limits, std::stop_token stop);
    // Returns the number of messages queued since the socket opened.
    std::size_t Queued() const;
    // Returns whether a send failed, missed its deadline or found too much waiting.
    bool SendFailed() const;
    // Calls fn once, on the socket's task, when the browser sends a message, closes or the link fails;
    // the socket is closed before. Call once.
    void OnFirstMessageOrEnd(std::function<void()> fn);
    // Closes the socket; later calls, from any task, do nothing. Closing lets the queued messages go
    // out first (each within its deadline); the destructor closes and waits for the link's end.
    void Close();
    // Runs the socket, fed by others with QueueFrames, on its own task from now on, so that it holds
    // no thread: queues the keep-alive after every quiet interval, and ends when the browser sends,
    // closes or the link fails (kStopped), a send fails (kSendFailed) or Close is called
    // (kSourceClosed). Once the link is gone (the HTTP server counts the connection until then), calls
    // onEnd once on the socket's task. The destructor then closes without waiting. Call once.
    void Serve(const PumpOptions& o, std::function<void(Ended)> onEnd);

    struct Impl;
    explicit Socket(std::unique_ptr<Impl> impl);

private:
    std::shared_ptr<Impl> impl_;  // shared with its pending I/O, which may outlive the socket
};

// Upgrades the request to a WebSocket on its connection. Returns the open socket, or an error when
// the request was answered instead: 403 for a missing, malformed or foreign "Origin", 400 from the
// WebSocket layer for a handshake it refuses, 500 when the connection cannot be taken over.
Result<std::unique_ptr<Socket>> Upgrade(httpserver::ResponseWriter& w, httpserver::Request& r, const UpgradeOptions& o);

// What the source gave: a message, nothing until the deadline, or its end.
struct Pulled {
    enum Kind { kMessage, kTimeout, kClosed } kind = kTimeout;
    std::string text{};
    Frame frame{};  // when set, sent in place of text
};
using Source = std::function<Pulled(Clock::time_point deadline, std::stop_token stop)>;

// Runs the socket until it ends (see Ended) and closes it. The source is asked for the next message
// until the deadline of the keep-alive; a stop it sees may end its wait early.
Ended Pump(Socket& s, std::stop_token stop, const PumpOptions& o, const Source& source);

// Pump over a queue: each value is sent as encode(value); the queue's close is the source's end.
template <class T, class Encode>
Ended PumpChannel(Socket& s, lib::helpers::channel::Channel<T>& ch, std::stop_token stop, const PumpOptions& o,
                  Encode encode) {
    return Pump(s, stop, o, [&](Clock::time_point deadline, std::stop_token st) -> Pulled {
        if (auto v = ch.ReceiveUntil(st, deadline)) return {Pulled::kMessage, encode(*v)};
        if (ch.Closed() && ch.Size() == 0) return {Pulled::kClosed};
        return {Pulled::kTimeout};
    });
}

}  // namespace lib::zvweb::websocket
