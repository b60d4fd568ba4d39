// httpserver: the HTTP/1.1 exchange of the web programs: a server on Boost.Beast (kept out of this
// header) and an in-memory exchange for tests, both behind the same two types a handler sees.
//
// A handler gets the answer writer and the request. The writer sends status 200 with the first body
// byte unless a status was written; an answer without "Content-Length" goes out chunked (its length
// is set only when the whole body is known at the end of a handler that wrote little). Header
// values holding CR, LF or NUL are dropped before sending. Once anything went out, a failure can only
// Abort: the connection is closed without the end of the answer, so the client sees a broken
// transfer, never a success. The request's stop token ends when the client leaves or the server
// closes; its body reader refuses more than the body cap (413).
//
// The server holds hostile and unlucky clients: a connection costs one descriptor, and no thread while
// it waits for the client: idle, a header or a body arriving (a body is gathered before its handler
// runs, a long one in a temporary file), an answer going out (what the client does not take at once
// is kept, up to a bound, and sent by the server's I/O side; Drip hands it a long answer piece by
// piece), a TLS connection as a plain one (its handshake too). Kept connections close after the
// idle time; a client that pauses too long, or is too slow in all, in a body (408) or in taking an
// answer is cut off; connections beyond the cap (in all, or of one network address; loopback keeps a
// reserve) and requests the system cannot give a thread are answered 503 (one refused at a TLS
// listener's accept is closed without a byte: its client has no session to read an answer with yet);
// only a real WebSocket handshake to a route that upgrades takes a thread of the upgrade pool; a
// header too large is 431, two Host fields or a line ending in LF alone 400, a transfer coding other
// than chunked 501; each refusal is logged once a minute per client.
//
//   httpserver::Server srv({.address = "127.0.0.1", .port = 0},
//                          [](httpserver::ResponseWriter& w, httpserver::Request& r) {
//                              w.Headers().Set("Content-Type", "text/plain");
//                              (void)w.Write("hello " + r.remoteAddr);
//                          });
//   if (auto ok = srv.Listen(); !ok) return ok;   // bound now: srv.Port() is known
//   std::jthread run([&] { (void)srv.Run(); });
//   ...
//   srv.Close();
//
// Tests build exchanges in memory: Recorder is a writer that keeps what was written, and
// NewTestRequest a request with a body from a text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/log/errors/errors.h"

namespace lib::zvweb::httpserver {

using lib::log::errors::Error;
using lib::log::errors::Result;

// The default cap of a request body, also of a decompressed one (1 GiB).
inline constexpr std::int64_t kDefaultMaxBodyBytes = std::int64_t(1) << 30;
// The default number of handler threads.
inline constexpr std::size_t kDefaultHandlerThreads = 256;

// Header fields in the order they were added; names compared without regard to ASCII case.
class Header {
public:
    using Field = std::pair<std::string, std::string>;

    // Returns the first value of the name; empty when there is none.
    std::string_view Get(std::string_view name) const;
    // Returns every value of the name, in order.
    std::vector<std::string_view> Values(std::string_view name) const;
    bool Has(std::string_view name) const;
    // Replaces every value of the name by this one.
    void Set(std::string_view name, std::string_view value);
    // Adds a value after those the name has.
    void Add(std::string_view name, std::string_view value);
    // Removes every value of the name.
    void Del(std::string_view name);
    void Clear() { fields_.clear(); }

    const std::vector<Field>& Fields() const { return fields_; }

private:
    std::vector<Field> fields_;
};

// Returns whether the value may go into a header line: it holds no CR, LF or NUL.
bool ValidHeaderValue(std::string_view value);

// The answer of one exchange.
class ResponseWriter {
public:
    virtual ~ResponseWriter() = default;
    // The answer's header fields; changes after the status went out have no effect.
    virtual Header& Headers() = 0;
    // Sets the status of the answer; the first one wins, later ones are ignored.
    virtual void WriteHeader(int status) = 0;
    // Writes body bytes (status 200 first when none was set); returns the count or the link's error.
    virtual Result<std::size_t> Write(std::string_view bytes) = 0;
    // Sends what is buffered now.
    virtual Result<void> Flush() = 0;
    // Returns whether a status or body bytes were given to the writer: from then on an error can no
    // longer become an answer of its own.
    virtual bool Started() const = 0;
    // Ends the exchange as failed: nothing more is sent, the answer is left unfinished and the
    // connection closed. Writes after it fail.
    virtual void Abort() = 0;
    // Returns the status set so far (0 when none).
    virtual int Status() const = 0;
    // Hands the rest of the answer to the server, which sends it without holding a thread; the
    // connection closes once it ends (next gives none, the client leaves, the server closes, or the
    // client takes the answer too slowly: Options::answerLimits). next runs on the server's sending
    // thread, one call at a time, and must not wait long. Two ways of pulling:
    // - every > 0: a piece each `every`, as it comes (a slow feed: the time between pieces is not the
    //   client's, the answer limits count only the time the client keeps a piece waiting);
    // - every == 0: as fast as the client takes them: the next piece is pulled only once the last one
    //   went into the socket, so one piece at a time is held (a long answer streamed from a file). An
    //   empty piece there means "none ready yet": it is asked again after a short pause.
    // Returns false when this writer cannot (an answer to HEAD, one without a body): the caller
    // writes itself.
    virtual bool Drip(std::chrono::milliseconds every, std::function<bool(std::string&)> next) {
        (void)every;
        (void)next;
        return false;
    }
    // Takes the connection over for another protocol (a WebSocket): returns a copy of its descriptor,
    // or -1 when this writer cannot (an encrypted link, an answer begun). Nothing more is written by
    // the server; it closes the connection once the handler has returned.
    virtual int Hijack() { return -1; }
    // After Hijack: keeps the connection open and counted (against the connection cap, by
    // OpenConnections, Shutdown and the destructor) past the handler's return until the holder is
    // dropped, so that a taken-over link needs no thread of its own; Close shuts it down as any other.
    // Returns null when this writer cannot.
    virtual std::shared_ptr<void> Hold() { return nullptr; }
};

// Reads a request body piece by piece.
class Body {
public:
    virtual ~Body() = default;
    // Reads up to out.size() bytes; 0 at the end of the body. A body beyond the cap fails with
    // "request body too large" (code 413).
    virtual Result<std::size_t> Read(std::span<char> out) = 0;
};

// One incoming request.
struct Request {
    std::string method;     // "GET"
    std::string target;     // as sent: escaped path, "?" and the raw query
    std::string path;       // the escaped path (target up to "?")
    std::string rawQuery;   // after "?", empty without
    int version = 11;       // 10 or 11
    bool keepAlive = true;  // the client keeps the connection for another request
    Header header;
    std::string remoteAddr;                            // the socket peer: "192.0.2.1:51234", "[2001:db8::1]:443"
    bool tls = false;                                  // arrived over TLS
    std::int64_t contentLength = -1;                   // -1 when unknown (chunked)
    std::int64_t maxBodyBytes = kDefaultMaxBodyBytes;  // the cap, also of what a body decompresses to
    std::stop_token stop;                              // ends when the client leaves or the server closes
    Body* body = nullptr;                              // null: no body
};

using Handler = std::function<void(ResponseWriter&, Request&)>;

// Returns the error of a body over the cap: "request body too large" with code 413.
Error ErrBodyTooLarge();
// Returns the error the writers return once the client has gone or the exchange was aborted.
Error ErrClientGone();

// A TLS listener's certificate and the application protocols it offers.
struct TLS {
    std::string certChainPEM;         // the server's certificate first
    std::string keyPEM;               // the private key of that certificate
    std::vector<std::string> alpn{};  // e.g. {"http/1.1"}; empty: no protocol negotiation
};

// The limits of a transfer with a slow peer: the time the server waits on it in all (0: none), and
// the least rate it must keep once the grace has passed (0: none).
struct TransferLimits {
    std::chrono::milliseconds deadline{0};
    std::int64_t minBytesPerSecond = 1024;
    std::chrono::milliseconds grace{10'000};
};

struct Options {
    std::string address = "127.0.0.1";  // a literal address; "localhost" means 127.0.0.1
    int port = 0;                       // 0 picks a free one
    std::int64_t maxBodyBytes = kDefaultMaxBodyBytes;
    std::size_t maxHeaderBytes = 1 << 20;
    // A kept connection waiting for its next request closes after this; 0: no limit.
    std::chrono::milliseconds idleTimeout{120'000};
    // A request header must be whole this long after its first byte (after the accept on a new
    // connection), else the connection closes.
    std::chrono::milliseconds headerTimeout{60'000};
    // The longest pause of a client while its body is read or its answer sent, else the read or the
    // write fails and the connection closes. 0: no limit.
    std::chrono::milliseconds bodyTimeout{60'000};
    // A request body as a whole: it must be in within the deadline and come at the least rate (408
    // else). Bodies are read without a thread before their handler runs, up to spoolBodyBytes (those
    // over 64 KiB on disk, in a temporary file removed after); a longer one is read by its handler,
    // on a quarter of the threads at most (503 beyond), so that its handler can refuse it before it
    // comes (a route's own cap, a missing login): keep spoolBodyBytes at what routes open to anyone
    // take.
    TransferLimits bodyLimits{.deadline = std::chrono::minutes(5)};
    // An answer as a whole: the time the client keeps the server waiting to take it, and the least
    // rate it takes it at; then the connection closes. Up to answerBufferBytes of an answer (and
    // answerBufferTotalBytes of all) are kept for a slow client without a thread; beyond, the
    // handler's thread waits for the client.
    TransferLimits answerLimits{.deadline = std::chrono::hours(1)};
    std::int64_t spoolBodyBytes = std::int64_t(1) << 20;
    std::int64_t spoolTotalBytes = std::int64_t(1) << 30;  // of all spooled bodies at once
    std::size_t answerBufferBytes = 1 << 20;
    std::int64_t answerBufferTotalBytes = std::int64_t(64) << 20;
    // Connections open at once; one more is answered 503 and closed. 0: half the process's limit of
    // open descriptors. A taken-over link (a WebSocket) counts as the two descriptors it holds.
    int maxConnections = 0;
    // Of them, what one client address may open (0: a quarter of maxConnections), and the share kept
    // for loopback peers (0: a sixteenth of maxConnections, at least 8), so that the local computer is
    // never locked out by the network.
    int maxConnectionsPerAddress = 0;
    int loopbackReserve = 0;
    // Threads that run handlers; requests beyond wait for one in the order they came. 0:
    // kDefaultHandlerThreads. A long poll holds its thread while it lasts.
    std::size_t handlerThreads = 0;
    // Threads of upgraded links (WebSockets, taken only by a real WebSocket handshake), which may hold
    // their thread for their life (one that holds its link returns at once); one more is answered 503.
    // 0: kDefaultHandlerThreads.
    std::size_t upgradeThreads = 0;
    // Returns whether a WebSocket handshake to the route (method, escaped path) goes to the upgrade
    // pool; one to any other route is a plain request. Called from any thread, at once. Unset: every
    // real handshake.
    std::function<bool(std::string_view method, std::string_view path)> upgradeRoute{};
    std::string name = "http server";  // in log records and crash records
    std::optional<TLS> tls{};          // set: the listener speaks TLS only
};

// Raises the process's soft limit of open descriptors to its hard limit (at most 65,536), as servers
// need many more than the default 1,024; returns the limit now.
std::size_t RaiseDescriptorLimit();

// Logs that the server refused a client (status and why), once a minute per client address (the
// port is not looked at): a client repeating what is refused does not flood the log.
void LogRefusal(std::string_view remoteAddr, int status, std::string_view why);

class Server {
public:
    Server(Options options, Handler handler);
    // Closes and waits for the exchanges in flight.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and listens now; returns the system's error when the address cannot be had, or the TLS
    // library's when the certificate and key cannot be used.
    Result<void> Listen();
    // Serves until Close; call after Listen, in a task of its own. Returns the error that ended it
    // otherwise (descriptors running out only pause it).
    Result<void> Run();
    // Stops accepting, closes idle connections and waits up to the limit for the exchanges in flight;
    // returns false when some were still running (they are left to Close).
    bool Shutdown(std::chrono::milliseconds limit);
    // Stops accepting, ends every request's stop token and closes every connection.
    void Close();
    // Returns the port listened on (the one picked when 0 was asked for).
    int Port() const noexcept { return port_; }
    // Returns the number of connections open now.
    int OpenConnections() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

// An answer writer that keeps everything in memory, for tests.
class Recorder final : public ResponseWriter {
public:
    Header& Headers() override { return header_; }
    void WriteHeader(int status) override;
    Result<std::size_t> Write(std::string_view bytes) override;
    Result<void> Flush() override { return {}; }
    bool Started() const override { return status_ != 0; }
    void Abort() override { aborted_ = true; }
    int Status() const override { return status_; }

    // The headers as they were when the status was set (those set so far when none was).
    const Header& SentHeaders() const { return status_ != 0 ? sent_ : header_; }
    const std::string& Body() const { return body_; }
    bool Aborted() const { return aborted_; }
    // How many times WriteHeader was called, the ignored calls included.
    int StatusCalls() const { return statusCalls_; }
    // Makes every later Write fail with the error (a client that went away).
    void FailWrites(Error err) { failWrites_ = std::move(err); }

private:
    Header header_, sent_;
    int status_ = 0;
    int statusCalls_ = 0;
    std::string body_;
    bool aborted_ = false;
    Error failWrites_;
};

// A request built in memory for tests, from 192.0.2.1:51234; an empty body text means no body.
class TestRequest {
public:
    explicit TestRequest(std::string method = "GET", std::string target = "/", std::string body = {});
    ~TestRequest();
    TestRequest(const TestRequest&) = delete;
    TestRequest& operator=(const TestRequest&) = delete;

    Request& Get() { return request_; }
    Request* operator->() { return &request_; }
    // Ends the request's stop token (the client left).
    void Cancel() { stop_.request_stop(); }

private:
    class StringBody;
    std::unique_ptr<StringBody> body_;
    std::stop_source stop_;
    Request request_;
};

}  // namespace lib::zvweb::httpserver
