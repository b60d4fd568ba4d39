// httpclient: one kept HTTP/1.1 connection to a loopback server, asking GET of one target and reading
// each whole answer (framed by its Content-Length), as a browser's network stack does, without a
// client library's own work around it. Benchmarks only: anything unexpected aborts.
//
//   bench::support::KeptHTTPConnection c(port, "/api");
//   auto a = c.Ask();
//   if (!a.head.starts_with("HTTP/1.1 200") || a.body != expected) ...
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

namespace bench::support {

class KeptHTTPConnection {
public:
    struct Answer {
        std::string_view head;  // status line and header fields, up to the blank line
        std::string_view body;
    };

    // extraHeaders: whole header lines, each ending in CR LF; host: the Host value ("" for
    // 127.0.0.1 with the port).
    KeptHTTPConnection(int port, std::string_view target, std::string_view extraHeaders = {},
                       std::string_view host = {})
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(std::uint16_t(port));
        ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) std::abort();
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const std::string hostValue = host.empty() ? "127.0.0.1:" + std::to_string(port) : std::string(host);
        request_ = "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + hostValue + "\r\n" +
                   std::string(extraHeaders) + "\r\n";
        buf_.resize(65536);
    }
    ~KeptHTTPConnection() { ::close(fd_); }
    KeptHTTPConnection(const KeptHTTPConnection&) = delete;
    KeptHTTPConnection& operator=(const KeptHTTPConnection&) = delete;

    // Returns the next answer once it is whole; valid until the next call.
    Answer Ask() {
        if (::send(fd_, request_.data(), request_.size(), MSG_NOSIGNAL) != ssize_t(request_.size())) std::abort();
        std::size_t have = 0;
        for (;;) {
            if (have == buf_.size()) buf_.resize(buf_.size() * 2);  // a large document
            const ssize_t n = ::recv(fd_, buf_.data() + have, buf_.size() - have, 0);
            if (n <= 0) std::abort();
            have += std::size_t(n);
            const std::string_view got(buf_.data(), have);
            const auto end = got.find("\r\n\r\n");
            if (end == std::string_view::npos) continue;
            const std::size_t len = contentLength(got.substr(0, end + 2));
            if (have >= end + 4 + len) return {got.substr(0, end), got.substr(end + 4, len)};
        }
    }

private:
    // Small answers carry their length; one without it aborts. A 304 has no body.
    static std::size_t contentLength(std::string_view head) {
        if (head.starts_with("HTTP/1.1 304")) return 0;
        constexpr std::string_view kName = "\r\ncontent-length:";
        for (std::size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
            const std::string_view line = head.substr(at, kName.size());
            bool same = line.size() == kName.size();
            for (std::size_t i = 0; same && i < kName.size(); ++i) {
                same = std::tolower(static_cast<unsigned char>(line[i])) == kName[i];
            }
            if (same) return std::strtoul(head.data() + at + kName.size(), nullptr, 10);
        }
        std::abort();
    }

    int fd_;
    std::string request_, buf_;
};

}  // namespace bench::support
