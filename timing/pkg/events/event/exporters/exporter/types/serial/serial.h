// serial: the serial-port sender of exporter messages ("serial"). The destination is a connection
// string "port,baud,parity,databits,stopbits" (parity one of n o e m s, stop bits 1, 2 or 5 for one
// and a half; parts after the fifth are ignored). The sender is shared by every exporter with the
// same string, writes each message in one piece, and opens the port again at the next message after
// a failed write or a Close.
//
//   auto mode = serial::ParseConnString("/dev/ttyUSB0,9600,n,8,1");   // the port and its Mode
//   auto sender = serial::New("/dev/ttyUSB0,9600,n,8,1");             // opens at once
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "serialio/serialio.h"
#include "timing/pkg/events/event/exporters/exporter/types/types.h"

namespace timing::events::event::exporters::exporter::types::serial {

struct PortSetting {
    std::string port;
    serialio::Mode mode;
};

// Returns the port and line setting of a connection string, or the error naming the part that is
// wrong: "connection string is too short: %s", "invalid baud rate: %s", "unknown parity bit: %s",
// "invalid data bits: %s", "invalid stop bits: %s".
Result<PortSetting> ParseConnString(std::string_view connStr);

class API final : public Sender, public Closer {
public:
    explicit API(std::string connStr) : connStr_(std::move(connStr)) {}

    // Opens the port when it is not open: the parse error, or serialio's error unchanged.
    Error CheckConn() override;
    int MaxParallel() const override { return 1; }
    // Writes the message's data in one call; returns the data. A write error closes the port.
    Result<std::string> Send(const ExporterMessage& message) override;
    // Closes the port when one is open; returns the close error.
    Error Close() override;

private:
    const std::string connStr_;
    std::mutex connMutex_;  // opening, writing and closing
    std::unique_ptr<serialio::Port> conn_;
    std::atomic<bool> connected_{false};
};

// Makes the sender and opens the port; its error is returned and no sender is made.
Result<std::shared_ptr<API>> New(std::string connStr);

}  // namespace timing::events::event::exporters::exporter::types::serial
