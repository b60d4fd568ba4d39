// serialio: serial ports of the operating system, opened in raw mode on termios.
//
// Open gives a Port with the line setting of a Mode; Read blocks until bytes arrive or another task
// closes the port; the DTR and RTS lines, the modem status and the buffer flushes are one call each.
// Failures of this layer are PortErrors, which carry a code (PortErrorCode) and read as its fixed text.
// GetPortsList names the serial devices of the system; HeldPorts the paths some part holds open now.
//
//   auto port = serialio::Open("/dev/ttyUSB0", serialio::Mode{.BaudRate = 19200});
//   if (!port) return port.error();                     // "Serial port busy", "Invalid serial port", ...
//   (*port)->Write("INFOGET;02\n");
//   char buf[256];
//   auto n = (*port)->Read(buf);                         // "Port has been closed" once closed
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"

namespace serialio {

namespace errors = lib::log::errors;

enum class Parity : int { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
enum class StopBits : int { One = 0, OnePointFive = 1, Two = 2 };

// The line setting of a port. BaudRate 0 means 9600, DataBits 0 means 8.
struct Mode {
    int BaudRate = 0;
    int DataBits = 0;
    serialio::Parity Parity = serialio::Parity::None;
    serialio::StopBits StopBits = serialio::StopBits::One;
    // Open switches DTR off as its last step; false leaves it as the system sets it.
    bool DisableDTR = false;
    friend bool operator==(const Mode&, const Mode&) = default;
};

// The modem input lines.
struct ModemStatusBits {
    bool CTS = false;
    bool DSR = false;
    bool RI = false;
    bool DCD = false;
    friend bool operator==(const ModemStatusBits&, const ModemStatusBits&) = default;
};

enum class PortErrorCode : int {
    PortBusy = 0,
    PortNotFound = 1,
    InvalidSerialPort = 2,
    PermissionDenied = 3,
    InvalidSpeed = 4,
    InvalidDataBits = 5,
    InvalidParity = 6,
    InvalidStopBits = 7,
    ErrorEnumeratingPorts = 8,
    PortClosed = 9,
    FunctionNotImplemented = 10,
};

// The error value of this package: a code and an optional cause.
class PortError final : public errors::ForeignError {
public:
    explicit PortError(PortErrorCode code, errors::Error causedBy = {}) : code_(code), causedBy_(std::move(causedBy)) {}
    // Returns the code's text, then ": " and the cause when there is one.
    std::string Error() const;
    // Returns the code's text alone.
    std::string EncodedErrorString() const;
    PortErrorCode Code() const { return code_; }

    void AppendText(std::string& out) const override { out += Error(); }
    errors::Error Unwrap() const override { return causedBy_; }
    bool Equals(const ErrorObject& other) const override;

private:
    PortErrorCode code_;
    errors::Error causedBy_;
};

// Returns an Error holding a PortError.
errors::Error NewPortError(PortErrorCode code, errors::Error causedBy = {});
// Returns the code of the first PortError in err's chain, or nullopt.
std::optional<PortErrorCode> CodeOf(const errors::Error& err);
// Returns the fixed text of a code ("Other error" for one outside the table).
std::string_view CodeText(PortErrorCode code);

// An open serial port. Read and Close may run on different tasks; the other calls are serialised
// by the caller. After Close every call fails "Port has been closed".
class Port {
public:
    virtual ~Port() = default;
    // Closes the port and wakes every Read waiting on it; returns once they have left. A second call
    // does nothing.
    virtual errors::Error Close() = 0;
    // Returns the modem input lines.
    virtual errors::Result<ModemStatusBits> GetModemStatusBits() = 0;
    // Waits for at least one byte and reads what is there into buf; 0 means end of input.
    virtual errors::Result<std::size_t> Read(std::span<char> buf) = 0;
    // Waits up to limit (negative: no limit) until Read would return at once; false once the limit
    // passed. Nothing is read, so a wait given up takes no byte.
    virtual errors::Result<bool> WaitReadable(std::chrono::nanoseconds limit) = 0;
    // Discards input received and not read yet.
    virtual errors::Error ResetInputBuffer() = 0;
    // Discards output written and not sent yet.
    virtual errors::Error ResetOutputBuffer() = 0;
    // Switches the DTR line on or off.
    virtual errors::Error SetDTR(bool on) = 0;
    // Applies the line setting; a value the tables refuse changes nothing (codes 4 to 7).
    virtual errors::Error SetMode(const Mode& mode) = 0;
    // Switches the RTS line on or off.
    virtual errors::Error SetRTS(bool on) = 0;
    // One write call; returns the count written.
    virtual errors::Result<std::size_t> Write(std::string_view bytes) = 0;
};

// Opens the device for exclusive use in raw mode with the line setting. EBUSY gives "Serial port
// busy", EACCES "Permission denied", a refused setting "Invalid serial port".
errors::Result<std::unique_ptr<Port>> Open(const std::string& portName, const Mode& mode);

// Returns the serial devices of the system as full paths, in name order: on Linux ttyUSB*, ttyACM*
// and the ttyS* that have a device behind them, then the entries of the ports folder (PortsFolder).
errors::Result<std::vector<std::string>> GetPortsList();

// Returns the extra folder whose entries GetPortsList lists as ports (links to pseudo-terminals in
// tests): ZV_SERIAL_PORTS_DIR, read at first use; "" for none.
std::string PortsFolder();
// Replaces the ports folder (tests).
void SetPortsFolder(std::string folder);

// Returns the paths that ports of this process hold open now, in name order.
std::vector<std::string> HeldPorts();
// Returns whether a port of this process holds the path open now.
bool IsHeld(std::string_view portName);

}  // namespace serialio
