// tcpip: the plain TCP sender of exporter messages ("tcpip"), and the TCP connection it and the TCP
// client sender share. The sender only writes: it is shared by every exporter with the same address,
// writes each message in one piece, and connects again at the next message after a failed write or a
// Close.
//
//   auto sender = tcpip::New("192.168.1.20:4000");      // connects at once; "no address given" (400)
//   if (!sender) return sender.error();                  // or the dial error (422)
//   auto shown = (*sender)->Send(message);               // the data, byte for byte
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "timing/pkg/events/event/exporters/exporter/types/types.h"

namespace timing::events::event::exporters::exporter::types::tcpip {

// How long a connect may take.
inline constexpr std::chrono::seconds kDialTimeout{10};

// One open TCP connection. One task writes and one reads at a time; Shutdown may come from any task
// and wakes both.
class Conn {
public:
    virtual ~Conn() = default;
    // Writes all the bytes; a second writer waits until the first is done, so messages never mix.
    virtual Error WriteAll(std::string_view bytes) = 0;
    // Reads what has arrived, waiting for at least one byte; 0 at the end of the stream.
    virtual Result<std::size_t> ReadSome(std::span<char> buffer) = 0;
    // Ends both directions; later reads see the end, later writes fail.
    virtual void Shutdown() = 0;
};

// Connects to "host:port" (IPv6 hosts in brackets) within the limit; the error reads
// "dial tcp <address>: <reason>".
Result<std::shared_ptr<Conn>> Dial(const std::string& address, std::chrono::milliseconds limit = kDialTimeout);

class API final : public Sender, public Closer {
public:
    explicit API(std::string address) : addr_(std::move(address)) {}

    // Connects when not connected; a dial error comes back with code 422.
    Error CheckConn() override;
    int MaxParallel() const override { return 1; }
    // Writes the message's data in one piece; returns the data. A write error closes the connection.
    Result<std::string> Send(const ExporterMessage& message) override;
    // Closes the connection; the next Send connects again.
    Error Close() override;

private:
    const std::string addr_;
    std::mutex connMutex_;  // connecting, and the pointer below
    std::shared_ptr<Conn> conn_;
    std::atomic<bool> connected_{false};
};

// Makes the sender and connects it; "no address given" (400) for an empty address or one without
// host, else the dial error (422).
Result<std::shared_ptr<API>> New(std::string address);

}  // namespace timing::events::event::exporters::exporter::types::tcpip
