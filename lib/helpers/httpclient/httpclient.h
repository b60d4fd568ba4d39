// httpclient: the programs' one HTTP client, over libcurl. A Client is a pool of connections with its
// limits (idle connections kept, idle time, time for the whole exchange); it never uses a proxy, checks
// certificates, speaks only http and https, and hands an answer on as it arrives (Open) or whole (Do).
// Requests carry exactly the headers given (an empty value is sent empty), never "Expect: 100-continue"
// and no content type of curl's own.
//
//   httpclient::Client client({.maxIdle = 2, .idleTimeout = 15s, .timeout = 30s});
//   auto answer = client.Open({.method = "GET", .url = "https://example.org/info"});
//   if (!answer) return std::unexpected(answer.error());          // no connection, time-out
//   auto body = (*answer)->ReadAll();                             // status in (*answer)->Status()
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lib/log/errors/errors.h"

namespace lib::helpers::httpclient {

using lib::log::errors::Result;

namespace internal {
class Pool;
struct Transfer;
}  // namespace internal

struct PoolOptions {
    std::size_t maxIdle = 2;                       // idle connections kept in the whole pool
    std::chrono::milliseconds idleTimeout{15000};  // an idle connection is closed after this
    std::chrono::milliseconds timeout{30000};      // whole exchange: connect, send, headers, body
    bool followRedirects = false;                  // at most 10, http and https only
    // Called with each request's curl handle after its own settings (urlcheck::GuardCurl fits).
    std::function<void(void* curl)> prepare{};
};

// The next bytes of a streamed request body: fills the buffer and returns how many bytes it wrote,
// 0 at the end, or an error that ends the transfer.
using BodyReader = std::function<Result<std::size_t>(std::span<char>)>;

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // sent as given, an empty value too
    std::optional<std::string> body;                           // sent with its length
    BodyReader bodyStream;                                     // or streamed in chunks (when set)
    std::chrono::milliseconds timeout{0};                      // 0: the pool's
};

// An answer whose headers have arrived; the body is read as it comes. Closing it early (destroying it)
// drops the connection; reading to the end gives the connection back to the pool.
class Body {
public:
    ~Body();
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;

    // The status code of the answer.
    long Status() const;
    // The value of the first header of that name (letter case ignored), or "" when there is none.
    std::string Header(std::string_view name) const;
    // Fills the buffer with the next bytes of the body; 0 at its end; an error when the transfer fails
    // (connection dropped, time-out).
    Result<std::size_t> Read(std::span<char> buffer);
    // The rest of the body.
    Result<std::string> ReadAll();

private:
    friend class Client;
    explicit Body(std::unique_ptr<internal::Transfer> t);
    std::unique_ptr<internal::Transfer> t_;
};

struct Response {
    long status = 0;
    std::string body;
};

class Client {
public:
    explicit Client(PoolOptions options);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends the request and waits for the answer headers. Fails, without a stack, as CheckURL, or
    // with the transport's error (no connection, time-out, a header value holding a line break).
    Result<std::unique_ptr<Body>> Open(Request request);
    // Open, then the whole body.
    Result<Response> Do(Request request);

    // The number of connections kept idle right now.
    std::size_t Idle() const;

private:
    std::shared_ptr<internal::Pool> pool_;
};

// Success when the address can be sent: a scheme, a host and nothing curl refuses (blanks, bad
// escapes); otherwise "invalid address" with the reason.
Result<void> CheckURL(const std::string& url);

// The process-wide pool of the requests that name no pool of their own: 2 idle connections, 90 s
// idle, 30 s for the whole exchange unless a request says otherwise.
Client& Default();

// Form encoding: pairs sorted by name in byte order (stable for equal names), each name=value with
// letters, digits and "-_.~" kept, a blank as "+" and every other byte as %XX; joined by "&".
std::string EncodeForm(std::vector<std::pair<std::string, std::string>> pairs);

}  // namespace lib::helpers::httpclient
