// testserver: a tiny HTTP/1.1 server on 127.0.0.1 for tests of code that fetches addresses, so that no
// test needs a network beyond loopback. Each connection gets one answer and is closed.
//
//   testserver::LoopbackHTTPServer server([](const testserver::Request& r) {
//       return testserver::Response(200, "application/json", R"({"products":[]})");
//   });
//   fetch(server.URL("/downloads/releases.json"));
//   EXPECT_EQ(server.Connections(), 1);
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace lib::helpers::testserver {

struct Request {
    std::string method;
    std::string target;   // path and query as sent
    std::string headers;  // the header lines as sent, each ending in "\r\n"
    std::string body;     // as many bytes as Content-Length gives
};

// Returns the complete answer (status line, headers, body) for a request.
using Handler = std::function<std::string(const Request&)>;

// The bytes of an answer with the status, content type, body and optional extra header lines (each
// ending in "\r\n").
std::string Response(int status, std::string_view contentType, std::string_view body,
                     std::string_view extraHeaders = {});

class LoopbackHTTPServer {
public:
    // Listens on a free port of 127.0.0.1; throws std::runtime_error when it cannot.
    explicit LoopbackHTTPServer(Handler handler);
    ~LoopbackHTTPServer();
    LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
    LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

    // The port listened on.
    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by the path.
    std::string URL(std::string_view path = "/") const;
    // The number of connections accepted so far.
    int Connections() const { return connections_.load(); }

private:
    void serve(std::stop_token stop);

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::jthread thread_;
};

}  // namespace lib::helpers::testserver
