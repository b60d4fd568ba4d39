// The WebSocket of the web programs on what a browser can send: the input is the handshake's own header
// lines (Origin, Sec-WebSocket-Key, Upgrade ...), an empty line, then the bytes the browser sends once
// the link is open (frames, masked or not, fragmented, pings, a close; sent in pieces whose sizes the
// first byte of the rest picks). The server runs once on 127.0.0.1 at a free port and feeds each socket
// frames as the trigger socket does; every link is answered or refused and ends, and the server goes
// on serving. The origin check and the frames the server writes are checked on the input directly too.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "fuzz/fuzz.h"
#include "lib/log/log.h"
#include "lib/zvweb/httpserver/httpserver.h"
#include "lib/zvweb/websocket/websocket.h"

namespace {

namespace httpserver = lib::zvweb::httpserver;
namespace websocket = lib::zvweb::websocket;
using namespace std::chrono_literals;

struct Harness {
    std::unique_ptr<httpserver::Server> srv;
    std::jthread run;
    int port = 0;

    Harness() {
        const websocket::PumpOptions options{.keepAlive = 50ms, .writeDeadline = 1000ms};
        srv = std::make_unique<httpserver::Server>(
            httpserver::Options{.address = "127.0.0.1", .port = 0, .idleTimeout = 2000ms, .headerTimeout = 2000ms},
            [options](httpserver::ResponseWriter& w, httpserver::Request& r) {
                if (r.path != "/ws") {
                    (void)w.Write("ok");
                    return;
                }
                auto ws = websocket::Upgrade(w, r, {.allowedOrigins = {"http://127.0.0.1:1"}});
                if (!ws) return;
                std::shared_ptr<websocket::Socket> s = std::move(*ws);
                const websocket::Frame frames[] = {websocket::TextFrame("{\"a\":1}"),
                                                   websocket::TextFrame(std::string(300, 'x'))};
                (void)s->QueueFrames(frames, options.Limits());
                s->Serve(options, [s](websocket::Ended) mutable { s.reset(); });
            });
        fuzz::Check(srv->Listen().has_value(), "the server does not listen");
        port = srv->Port();
        run = std::jthread([this] { (void)srv->Run(); });
    }
    ~Harness() { srv->Close(); }
};

Harness& harness() {
    static Harness h;
    return h;
}

int dial(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{.tv_sec = 3, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads what comes until the header's end, the link's end or the timeout.
std::string readHead(int fd) {
    std::string got;
    char c;
    while (got.find("\r\n\r\n") == std::string::npos && got.size() < 16384 && ::recv(fd, &c, 1, 0) == 1) got += c;
    return got;
}

// Returns whether the server closed the link within the timeout (reading whatever came).
bool drained(int fd) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0) return true;
        if (n < 0) return false;
    }
}

void socket(std::string_view headers, std::string_view frames, int port) {
    const int fd = dial(port);
    fuzz::Check(fd >= 0, "cannot connect");
    const std::string host = "127.0.0.1:" + std::to_string(port);
    std::string head = "GET /ws HTTP/1.1\r\nHost: " + host + "\r\n";
    head.append(headers);
    head += "\r\n\r\n";
    if (!sendAll(fd, head)) {
        ::close(fd);
        return;
    }
    const std::string answer = readHead(fd);
    if (answer.starts_with("HTTP/1.1 101")) {
        // In pieces: the frames cut where the browser's writes may end.
        const std::size_t piece = frames.empty() ? 1 : 1 + static_cast<unsigned char>(frames[0]) % 32;
        for (std::size_t at = 0; at < frames.size(); at += piece) {
            if (!sendAll(fd, frames.substr(at, piece))) break;
        }
        // The browser's end of the link: the server ends the socket at its first byte or at this.
        ::shutdown(fd, SHUT_WR);
        fuzz::Check(drained(fd), "a socket the browser wrote to or left did not end", frames);
    }
    ::close(fd);
}

void direct(std::string_view headers, std::string_view frames) {
    httpserver::TestRequest tr("GET", "/ws");
    for (std::size_t at = 0; at < headers.size();) {
        const std::size_t end = std::min(headers.find("\r\n", at), headers.size());
        const std::string_view line = headers.substr(at, end - at);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view v = line.substr(colon + 1);
            while (v.starts_with(' ')) v.remove_prefix(1);
            tr->header.Add(line.substr(0, colon), v);
        }
        at = end + 2;
    }
    (void)websocket::OriginAllowed(tr.Get(), tr->header.Get("Origin"), {"http://127.0.0.1:1", ""});
    const websocket::Frame f = websocket::TextFrame(frames);
    fuzz::Check(websocket::TextOf(f) == frames, "a frame's text does not read back");
    (void)websocket::TextOf(std::make_shared<const std::string>(frames));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lib::log::SetDefaultWriter({lib::log::Level::Fatal});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const std::string_view in = fuzz::Text(data, size);
    const std::size_t split = in.find("\r\n\r\n");
    const std::string_view headers = in.substr(0, split);
    const std::string_view frames = split == std::string_view::npos ? std::string_view() : in.substr(split + 4);
    direct(headers, frames);
    Harness& h = harness();
    socket(headers, frames, h.port);
    // The server still answers.
    const int fd = dial(h.port);
    fuzz::Check(fd >= 0 && sendAll(fd, "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n") &&
                    readHead(fd).starts_with("HTTP/1.1 200"),
                "the server stopped serving", in);
    ::close(fd);
    return 0;
}

namespace {

// A frame as a browser sends it: masked with the key, FIN as given.
std::string clientFrame(std::uint8_t opcode, std::string_view payload, bool fin = true,
                        std::uint32_t key = 0x37fa213d) {
    std::string f(1, char((fin ? 0x80 : 0) | opcode));
    const std::uint64_t n = payload.size();
    if (n < 126) {
        f += char(0x80 | n);
    } else if (n <= 0xFFFF) {
        f += char(0x80 | 126);
        f += char(n >> 8);
        f += char(n & 0xFF);
    } else {
        f += char(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) f += char((n >> shift) & 0xFF);
    }
    const char mask[4] = {char(key >> 24), char(key >> 16), char(key >> 8), char(key)};
    f.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) f += char(payload[i] ^ mask[i % 4]);
    return f;
}

}  // namespace

std::vector<std::string> fuzz::FuzzSeeds() {
    const std::string handshake =
        "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1:1";
    return {
        handshake + "\r\n\r\n" + clientFrame(1, "hello"),
        handshake + "\r\n\r\n" + clientFrame(1, "frag", false) + clientFrame(0, "mented", false) + clientFrame(0, "!"),
        handshake + "\r\n\r\n" + clientFrame(9, "ping") +
            clientFrame(8,
                        "\x03\xe8"
                        "bye"),
        handshake + "\r\n\r\n" + clientFrame(2, std::string(70000, 'b')),
        handshake + "\r\n\r\n" + clientFrame(1, std::string(300, 'm'), true, 0),
        "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\nOrigin: https://other.invalid",
        "Upgrade: websocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Key: short\r\nSec-WebSocket-Version: "
        "8\r\n"
        "Origin: HTTP://127.0.0.1:1/",
    };
}
