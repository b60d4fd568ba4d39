#include "timing/pkg/events/event/exporters/exporter/types/typestest/typestest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace timing::events::event::exporters::exporter::types::typestest {

namespace {

int listenOn(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    return fd;
}

int portOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Waits for a connection on the listener, checking the stop every 50 ms; -1 when stopped.
int acceptUntilStopped(int listener, std::stop_token stop) {
    while (!stop.stop_requested()) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return fd;
    }
    return -1;
}

}  // namespace

ExporterMessage Message(std::string data, std::int64_t bib, std::string dest) {
    ExporterMessage m;
    m.Bib = bib;
    m.Data.Data = std::move(data);
    m.Data.Dest = std::move(dest);
    return m;
}

LoopbackPeer::LoopbackPeer() : listener_(listenOn(0)), port_(portOf(listener_)) {
    acceptor_ = std::jthread([this](std::stop_token stop) { accept(stop); });
}

LoopbackPeer::~LoopbackPeer() {
    acceptor_.request_stop();
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> readers;
    {
        std::lock_guard lock(mu_);
        for (auto& c : conns_) {
            if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
            if (c->reader.joinable()) readers.push_back(std::move(c->reader));
        }
    }
    for (auto& r : readers) r.join();
    for (auto& c : conns_) {
        if (c->fd >= 0) ::close(c->fd);
    }
    ::close(listener_);
}

std::string LoopbackPeer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

void LoopbackPeer::accept(std::stop_token stop) {
    for (;;) {
        const int fd = acceptUntilStopped(listener_, stop);
        if (fd < 0) return;
        auto c = std::make_unique<Conn>();
        c->fd = fd;
        c->accepted = Clock::now();
        Conn* raw = c.get();
        std::lock_guard lock(mu_);
        if (closeAtOnce_) {
            ::shutdown(fd, SHUT_RDWR);
            c->ended = true;
        } else {
            c->reader = std::thread([this, raw] { read(raw); });
        }
        conns_.push_back(std::move(c));
        cv_.notify_all();
    }
}

void LoopbackPeer::read(Conn* c) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard lock(mu_);
        bytes_ += std::size_t(n);
        if (countOnly_) {
            cv_.notify_all();
            continue;
        }
        if (c->received.empty()) c->firstByte = Clock::now();
        c->received.append(buf, std::size_t(n));
        all_.append(buf, std::size_t(n));
        cv_.notify_all();
    }
    std::lock_guard lock(mu_);
    if (c->resetPending) {
        ::close(c->fd);
        c->fd = -1;
    }
    c->ended = true;
    cv_.notify_all();
}

int LoopbackPeer::Connections() const {
    std::lock_guard lock(mu_);
    return int(conns_.size());
}

std::vector<Clock::time_point> LoopbackPeer::AcceptTimes() const {
    std::lock_guard lock(mu_);
    std::vector<Clock::time_point> out;
    for (const auto& c : conns_) out.push_back(c->accepted);
    return out;
}

std::string LoopbackPeer::Received(int i) const {
    std::lock_guard lock(mu_);
    return i < int(conns_.size()) ? conns_[std::size_t(i)]->received : std::string();
}

std::string LoopbackPeer::ReceivedAll() const {
    std::lock_guard lock(mu_);
    return all_;
}

Clock::time_point LoopbackPeer::FirstByte(int i) const {
    std::lock_guard lock(mu_);
    return i < int(conns_.size()) ? conns_[std::size_t(i)]->firstByte : Clock::time_point{};
}

bool LoopbackPeer::WaitConnections(int n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return int(conns_.size()) >= n; });
}

bool LoopbackPeer::WaitReceived(std::string_view what, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return all_.find(what) != std::string::npos; });
}

bool LoopbackPeer::WaitBytes(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return bytes_.load() >= n; });
}

bool LoopbackPeer::WaitEnded(int i, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return i < int(conns_.size()) && conns_[std::size_t(i)]->ended; });
}

bool LoopbackPeer::Send(int i, std::string_view bytes) {
    int fd;
    {
        std::lock_guard lock(mu_);
        if (i >= int(conns_.size()) || conns_[std::size_t(i)]->fd < 0) return false;
        fd = conns_[std::size_t(i)]->fd;
    }
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

void LoopbackPeer::Close(int i) {
    std::lock_guard lock(mu_);
    if (i < int(conns_.size()) && conns_[std::size_t(i)]->fd >= 0) ::shutdown(conns_[std::size_t(i)]->fd, SHUT_RDWR);
}

void LoopbackPeer::Reset(int i) {
    std::lock_guard lock(mu_);
    if (i >= int(conns_.size())) return;
    Conn& c = *conns_[std::size_t(i)];
    linger l{1, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    // The reader wakes, leaves, and closes the socket: without lingering that close is a reset.
    c.resetPending = true;
    ::shutdown(c.fd, SHUT_RD);
}

// ---- Forwarder ----

Forwarder::Forwarder(std::string host, int port) : host_(std::move(host)), targetPort_(port) {
    listener_ = listenOn(0);
    port_ = portOf(listener_);
    acceptor_ = std::jthread([this, l = listener_](std::stop_token stop) { accept(stop, l); });
}

Forwarder::~Forwarder() { Cut(); }

void Forwarder::accept(std::stop_token stop, int listener) {
    for (;;) {
        const int in = acceptUntilStopped(listener, stop);
        if (in < 0) return;
        const int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(targetPort_));
        ::inet_pton(AF_INET, host_.c_str(), &a.sin_addr);
        if (::connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(in);
            ::close(out);
            continue;
        }
        std::lock_guard lock(mu_);
        fds_.push_back(in);
        fds_.push_back(out);
        const auto pump = [](int from, int to) {
            char buf[16384];
            for (;;) {
                const ssize_t n = ::recv(from, buf, sizeof buf, 0);
                if (n <= 0) break;
                if (::send(to, buf, std::size_t(n), MSG_NOSIGNAL) != n) break;
            }
            ::shutdown(to, SHUT_RDWR);
            ::shutdown(from, SHUT_RDWR);
        };
        pumps_.emplace_back([=] { pump(in, out); });
        pumps_.emplace_back([=] { pump(out, in); });
    }
}

void Forwarder::stopAll() {
    acceptor_.request_stop();
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::jthread> pumps;
    std::vector<int> fds;
    {
        std::lock_guard lock(mu_);
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
        pumps.swap(pumps_);
        fds.swap(fds_);
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
    }
    for (auto& p : pumps) p.join();
    for (int fd : fds) ::close(fd);
}

void Forwarder::Cut() { stopAll(); }

void Forwarder::Resume() {
    stopAll();
    std::lock_guard lock(mu_);
    listener_ = listenOn(port_);
    acceptor_ = std::jthread([this, l = listener_](std::stop_token stop) { accept(stop, l); });
}

}  // namespace timing::events::event::exporters::exporter::types::typestest
