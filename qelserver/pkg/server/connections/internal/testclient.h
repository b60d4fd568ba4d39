// A minimal blocking job client (on 127.0.0.1 unless told otherwise) for the job server's tests and
// benchmarks.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include "lib/qelbase/job/framing.h"

namespace qelserver::server::connections::testclient {

using lib::qelbase::job::Answer;
using lib::qelbase::job::RequestFrame;

class Client {
public:
    // Connects to the port of the IPv4 address; throws when that fails. receiveBuffer: the socket's
    // receive buffer (0: the system's); a small one leaves the answers it does not read with the server.
    explicit Client(int port, const std::string& address = "127.0.0.1", int receiveBuffer = 0)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), reader_(readFn()) {
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(port));
        if (fd_ < 0 || ::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            const std::string why = std::strerror(errno);
            Close();
            throw std::runtime_error("connect: " + why);
        }
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~Client() { Close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Writes the frame with the next job ID; returns that ID.
    std::int64_t Send(RequestFrame frame) {
        frame.JobID = ++jobID_;
        out_.clear();
        if (auto err = lib::qelbase::job::AppendRequestFrame(out_, frame)) throw std::runtime_error(err.Text());
        WriteRaw(out_);
        return frame.JobID;
    }
    void WriteRaw(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            bytes.remove_prefix(std::size_t(n));
        }
    }
    // Makes a read that waits longer than the limit fail (EAGAIN) instead of waiting on.
    void ReadLimit(std::chrono::milliseconds limit) { timeLimit(SO_RCVTIMEO, limit); }
    // Makes a write that waits longer than the limit fail (EAGAIN) instead of waiting on.
    void WriteLimit(std::chrono::milliseconds limit) { timeLimit(SO_SNDTIMEO, limit); }
    // Writes as much of the bytes as the peer takes; returns false once it refuses (closed) or a write
    // waited past the limit, with errno saying which.
    bool TryWrite(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(std::size_t(n));
        }
        return true;
    }
    // Returns whether no byte of an answer comes within the time (and none is buffered).
    bool Quiet(std::chrono::milliseconds time) {
        if (reader_.Buffered() > 0) return false;
        pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
        return ::poll(&p, 1, int(time.count())) == 0;
    }
    // Returns the next frame (answer or trigger), or the reader's error.
    lib::log::errors::Result<Answer> Read() { return reader_.ReadAnswer(); }
    // Sends the job and returns its answer, skipping trigger pushes; throws when the stream ends.
    lib::qelbase::job::JobResult Call(RequestFrame frame) {
        const std::int64_t id = Send(std::move(frame));
        for (;;) {
            auto a = Read();
            if (!a) throw std::runtime_error("read failed: " + a.error().Text());
            if (a->IsAnswer && a->Reply.JobID == id) return a->Reply;
        }
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    void timeLimit(int option, std::chrono::milliseconds limit) {
        timeval tv{.tv_sec = limit.count() / 1000, .tv_usec = (limit.count() % 1000) * 1000};
        ::setsockopt(fd_, SOL_SOCKET, option, &tv, sizeof tv);
    }
    lib::qelbase::job::FrameReader::ReadFn readFn() {
        return [this](std::span<char> buf) -> lib::log::errors::Result<std::size_t> {
            for (;;) {
                const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
                if (n >= 0) return std::size_t(n);
                if (errno != EINTR) return std::unexpected(lib::log::errors::FromErrno(errno, "read"));
            }
        };
    }

    int fd_;
    lib::qelbase::job::FrameReader reader_;
    std::int64_t jobID_ = 0;
    std::string out_;
};

}  // namespace qelserver::server::connections::testclient
