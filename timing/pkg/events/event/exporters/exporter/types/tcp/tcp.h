// tcp: the TCP client sender of exporter messages ("tcp"). It keeps one connection per exporter,
// writes the definition's connect message (then pauses 500 ms) on every new connection, hands the
// peer's lines to the exporter as remote commands, and connects again every 2 s after the peer went
// away, until it is closed.
//
//   auto sender = tcp::New("192.168.1.20:4000", "HELLO\r\n");   // connects at once
//   auto lines = (*sender)->Listen();                           // "STOP", "PAUSE", ...
//   auto status = (*sender)->ConnStatus();                      // true, false, true, ...
//   (*sender)->Send(message);
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "timing/pkg/events/event/exporters/exporter/types/tcpip/tcpip.h"
#include "timing/pkg/events/event/exporters/exporter/types/types.h"

namespace timing::events::event::exporters::exporter::types::tcp {

inline constexpr std::chrono::milliseconds kConnectPause{500};
inline constexpr std::chrono::seconds kReconnectEvery{2};
inline constexpr std::size_t kMaxLine = 65536;  // bytes of a line, its line feed included
inline constexpr std::size_t kQueueLength = 5;

// A boolean whose changes are put into every subscriber's queue (a full queue misses the change).
class NotifiedBool {
public:
    // Stores the value; a change is announced, the same value again is not.
    void Set(bool value);
    bool Get() const;
    // Returns a new queue of the coming changes; subscriptions are never removed.
    std::shared_ptr<Channel<bool>> Subscribe();

private:
    mutable std::shared_mutex mu_;
    bool value_ = false;
    std::vector<std::shared_ptr<Channel<bool>>> subscribers_;
};

// The connection of one TCP client sender, with its reader task.
class Conn {
public:
    Conn(std::string address, std::string connectMsg);
    // Closes the connection and ends the reader task.
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // Connects when not connected: dial (10 s), the connect message, 500 ms, then the reader reads
    // the new connection. A dial error comes back with code 422.
    Error CheckConn();
    // Connects when needed and writes the bytes; a write error closes the connection.
    Result<std::size_t> Write(std::string_view bytes);
    // Clears the connected state, stops connecting by itself and closes the connection.
    Error Close();
    // Switches connecting again after a loss on or off.
    void SetAutoReconnect(bool on) { autoReconnect_ = on; }

    const std::shared_ptr<Channel<std::string>>& Lines() const { return chListen_; }
    NotifiedBool& Connected() { return connected_; }

private:
    struct Current {
        std::shared_ptr<tcpip::Conn> conn;
        std::shared_ptr<std::stop_source> closing;  // ends a reader waiting for room in the line queue
    };
    void read(std::stop_token stop);
    void readLines(const Current& current);
    void drop(const Current& current);

    const std::string addr_;
    const std::string connectMsg_;
    std::shared_mutex mutex_;  // over current_
    Current current_;
    NotifiedBool connected_;
    std::mutex connectMutex_;
    std::atomic<bool> autoReconnect_{false};
    std::shared_ptr<Channel<std::string>> chListen_ = std::make_shared<Channel<std::string>>(kQueueLength);

    std::mutex waitMu_;
    std::condition_variable_any wake_;
    std::uint64_t generation_ = 0;  // raised by every connect
    std::jthread reader_;
};

class API final : public Sender, public Listener, public Closer {
public:
    API(std::string address, std::string connectMsg) : conn_(std::move(address), std::move(connectMsg)) {}

    // Switches connecting by itself on, then connects when not connected.
    Error CheckConn() override;
    int MaxParallel() const override { return 1; }
    // Writes the message's data; returns the data.
    Result<std::string> Send(const ExporterMessage& message) override;

    std::shared_ptr<Channel<bool>> ConnStatus() override { return conn_.Connected().Subscribe(); }
    std::shared_ptr<Channel<std::string>> Listen() override { return conn_.Lines(); }
    // Writes an answer; a failure also closes the sender, so it stops connecting by itself (the next
    // message still connects).
    Result<std::size_t> Write(std::string_view bytes) override;
    Error Close() override { return conn_.Close(); }

private:
    Conn conn_;
};

// Makes the sender and connects it; "no address given" (400) for an empty address or one without
// host, else the dial error (422).
Result<std::shared_ptr<API>> New(std::string address, std::string connectMsg);

}  // namespace timing::events::event::exporters::exporter::types::tcp
