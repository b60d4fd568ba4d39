// typestest: loopback TCP stand-ins for the senders' tests and benchmarks. Not for production code.
//
// A LoopbackPeer listens on 127.0.0.1 at a free port, records what each connection sends and can
// answer, close or reset a connection, or close every connection as soon as it is accepted. A
// Forwarder passes connections on to another address until it is cut (the target then looks gone)
// and resumed on the same port.
//
//   typestest::LoopbackPeer peer;
//   auto sender = tcpip::New(peer.Address());
//   ASSERT_TRUE(peer.WaitReceived("hello\n"));
//   peer.Send(0, "STOP\r\n");                      // to the first connection
//   sender->Send(typestest::Message("1;10:00:00\r\n"));
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "timing/pkg/events/event/exporters/exporter/types/types.h"

namespace timing::events::event::exporters::exporter::types::typestest {

// Returns an exporter message with the data text (and bib and destination text).
ExporterMessage Message(std::string data, std::int64_t bib = 0, std::string dest = {});

using Clock = std::chrono::steady_clock;

class LoopbackPeer {
public:
    // Listens on a free port of 127.0.0.1; throws std::runtime_error when it cannot.
    LoopbackPeer();
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    int Port() const { return port_; }
    // "127.0.0.1:<port>".
    std::string Address() const;
    // Closes every later connection right after accepting it.
    void CloseAtOnce(bool on) { closeAtOnce_ = on; }
    // Counts what arrives without keeping it (benchmarks).
    void CountOnly(bool on) { countOnly_ = on; }

    // The number of connections accepted so far, and when each was accepted.
    int Connections() const;
    std::vector<Clock::time_point> AcceptTimes() const;
    // The bytes received on connection i (0 first), and on all of them in order of arrival.
    std::string Received(int i) const;
    std::string ReceivedAll() const;
    // The total number of bytes received.
    std::size_t ReceivedBytes() const { return bytes_.load(); }
    // When the first byte of connection i arrived (the epoch when none did).
    Clock::time_point FirstByte(int i) const;

    // Wait up to the limit; false when the condition did not come true.
    bool WaitConnections(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    bool WaitReceived(std::string_view what, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    bool WaitBytes(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Waits until connection i has ended (the sender closed it).
    bool WaitEnded(int i, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // Sends the bytes on connection i; false when it is gone.
    bool Send(int i, std::string_view bytes);
    // Closes connection i, or resets it (a close that the other side reads as an error).
    void Close(int i);
    void Reset(int i);

private:
    struct Conn {
        int fd = -1;
        std::string received;
        Clock::time_point accepted, firstByte;
        bool ended = false;
        bool resetPending = false;
        std::thread reader;
    };
    void accept(std::stop_token stop);
    void read(Conn* c);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> closeAtOnce_{false};
    std::atomic<bool> countOnly_{false};
    std::atomic<std::size_t> bytes_{0};
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<std::unique_ptr<Conn>> conns_;
    std::string all_;
    std::jthread acceptor_;
};

class Forwarder {
public:
    // Listens on a free port of 127.0.0.1 and passes each connection on to host:port.
    Forwarder(std::string host, int port);
    ~Forwarder();
    Forwarder(const Forwarder&) = delete;
    Forwarder& operator=(const Forwarder&) = delete;

    int Port() const { return port_; }
    // Stops listening and drops every connection: the target looks gone.
    void Cut();
    // Listens again on the same port.
    void Resume();

private:
    void listen();
    void accept(std::stop_token stop, int listener);
    void stopAll();

    const std::string host_;
    const int targetPort_;
    int port_ = 0;
    std::mutex mu_;
    int listener_ = -1;
    std::vector<int> fds_;
    std::vector<std::jthread> pumps_;
    std::jthread acceptor_;
};

}  // namespace timing::events::event::exporters::exporter::types::typestest
