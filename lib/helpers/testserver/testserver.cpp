#include "lib/helpers/testserver/testserver.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lib::helpers::testserver {

std::string Response(int status, std::string_view contentType, std::string_view body, std::string_view extraHeaders) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
    out += "Content-Type: ";
    out += contentType;
    out += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
    out += extraHeaders;
    out += "\r\n";
    out += body;
    return out;
}

LoopbackHTTPServer::LoopbackHTTPServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (listener_ >= 0) ::close(listener_);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

LoopbackHTTPServer::~LoopbackHTTPServer() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
}

std::string LoopbackHTTPServer::URL(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

namespace {

// Splits off the header lines and reads the body up to its Content-Length, so that a client never
// finds its request unread when the answer comes.
void readBody(int connection, const std::string& request, Request& parsed) {
    const auto end = request.find("\r\n\r\n");
    if (end == std::string::npos) return;
    const auto first = request.find("\r\n");
    parsed.headers = request.substr(first + 2, end + 2 - (first + 2));
    std::size_t length = 0;
    for (std::size_t at = 0; at < parsed.headers.size();) {
        const auto next = parsed.headers.find("\r\n", at);
        const std::string_view header(parsed.headers.data() + at, next - at);
        constexpr std::string_view kName = "content-length:";
        if (header.size() > kName.size() && std::equal(kName.begin(), kName.end(), header.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            })) {
            length = std::strtoul(std::string(header.substr(kName.size())).c_str(), nullptr, 10);
        }
        at = next + 2;
    }
    parsed.body = request.substr(end + 4);
    char buffer[4096];
    while (parsed.body.size() < length) {
        pollfd readable{connection, POLLIN, 0};
        if (::poll(&readable, 1, 2000) <= 0) break;
        const ssize_t n = ::read(connection, buffer, sizeof buffer);
        if (n <= 0) break;
        parsed.body.append(buffer, std::size_t(n));
    }
}

}  // namespace

void LoopbackHTTPServer::serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        ++connections_;
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd readable{connection, POLLIN, 0};
            if (::poll(&readable, 1, 2000) <= 0) break;
            const ssize_t n = ::read(connection, buffer, sizeof buffer);
            if (n <= 0) break;
            request.append(buffer, std::size_t(n));
        }
        Request parsed;
        readBody(connection, request, parsed);
        const auto line = request.substr(0, request.find("\r\n"));
        const auto space = line.find(' ');
        parsed.method = line.substr(0, space);
        if (space != std::string::npos) parsed.target = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
        const std::string answer = handler_(parsed);
        for (std::size_t done = 0; done < answer.size();) {
            const ssize_t n = ::send(connection, answer.data() + done, answer.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += std::size_t(n);
        }
        ::shutdown(connection, SHUT_WR);
        ::close(connection);
    }
}

}  // namespace lib::helpers::testserver
