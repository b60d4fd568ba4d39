// hwserial: serial ports as command/response connections, one per port within the process.
//
// New gives the connection of a port: the listed one while some user has it open (a new baud rate
// is applied to it), else a new, unlisted one that Open lists until it closes. The connection runs
// every command on its adapter's one worker, so a box's status poll and its streams can share it.
// ListPorts names the system's serial ports once per device; PortName gives the short name that
// keys the list, routes and backup files.
//
//   auto conn = hwserial::New(hwserial::NewConfig("/dev/ttyUSB0").Baud(19200).DTR(false).RTS(false));
//   if (auto err = conn->Open()) return err;
//   auto answer = conn->SendCmd("INFOGET;02");        // answer.lines, answer.err
//   hwserial::PortName("/dev/ttyUSB0");                // "ttyUSB0"
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/log/errors/errors.h"
#include "magiconn/magiconn.h"
#include "serialio/serialio.h"

namespace timing::devices::types::usbbox::hwserial {

namespace errors = ::lib::log::errors;

// The configuration of one connection. Copies share one record, so a change through one is seen
// by every holder; setters return the same Config for chaining.
class Config {
public:
    // What the record holds at one moment.
    struct Values {
        std::string port;
        serialio::Mode mode;
        bool dtr = false;
        bool rts = false;
    };

    Config& Baud(int rate);
    Config& Parity(serialio::Parity parity);
    Config& DataBits(int bits);
    Config& StopBits(serialio::StopBits bits);
    Config& DisableDTR(bool disable);
    Config& DTR(bool on);
    Config& RTS(bool on);

    // Returns the full device path.
    std::string Port() const;
    // Returns the record's values now.
    Values Get() const;
    // Returns whether both share one record.
    friend bool operator==(const Config& a, const Config& b) { return a.state_ == b.state_; }

private:
    friend Config NewConfig(std::string port);
    struct State {
        mutable std::mutex mu;
        Values v;
    };
    explicit Config(std::shared_ptr<State> state) : state_(std::move(state)) {}
    template <class F>
    Config& change(F f);
    std::shared_ptr<State> state_;
};

// Returns a configuration of the port: 8 data bits, one stop bit, no parity, baud rate 0 (9600),
// DTR switched off at open, DTR and RTS low.
Config NewConfig(std::string port);

// The operations of a serial connection.
class Connection {
public:
    virtual ~Connection() = default;
    // Stores the configuration in the adapter and applies it to the open port now.
    virtual errors::Error ChangeConfig(Config config) = 0;
    // Closes the port.
    virtual errors::Error Close() = 0;
    // Runs fn on the adapter's worker with the open port.
    virtual errors::Result<std::any> ExecSpecialFunc(std::any params, magiconn::SpecialFunction fn) = 0;
    // Returns the configuration the adapter holds now.
    virtual Config GetConfig() = 0;
    // Returns the full device path the connection was made for.
    virtual std::string GetPort() const = 0;
    // Returns PortName of that path.
    virtual std::string GetPortName() const = 0;
    // Hooks a line queue (channel mode); returns the number hooked.
    virtual int Hook(std::shared_ptr<magiconn::LineQueue> queue) = 0;
    // Stores the connection's own configuration, opens and configures the port, and lists the
    // connection until the port closes.
    virtual errors::Error Open() = 0;
    // One command; the answer lines up to the first empty line, 5 s per line.
    virtual magiconn::Answer SendCmd(std::string_view cmd) = 0;
    // One command with a one-line answer, 5 s.
    virtual errors::Result<std::string> SendCmdOL(std::string_view cmd) = 0;
    // Stores the configuration without applying it; the next Open stores the own one again.
    virtual void SetConfig(Config config) = 0;
    // Hands the adapter an open link instead of opening one.
    virtual errors::Error SetConn(std::shared_ptr<magiconn::Conn> conn) = 0;
    // Answer lines lose their white space from now on.
    virtual void SetTrim() = 0;
    // Returns whether the port is open and the number of hooked queues.
    virtual std::pair<bool, int> Status() const = 0;
    // Unhooks a line queue; returns the number left and whether it was hooked.
    virtual std::pair<int, bool> Unhook(const std::shared_ptr<magiconn::LineQueue>& queue) = 0;
    // Writes raw bytes.
    virtual errors::Error Write(std::string_view bytes) = 0;

    // Returns the adapter, for its further operations (IsOpen, GetStatusChannel, time-outs, ...).
    virtual magiconn::ConnAdapter& Adapter() = 0;
};

// Returns the listed connection of the configuration's port (applying a new baud rate to it), or a
// new unlisted one, not opened yet.
std::shared_ptr<Connection> New(Config config);

// Returns the path without "/dev/cu.", "/dev/tty." and a leading "/dev/": /dev/cu.usbserial-1 and
// /dev/tty.usbserial-1 give usbserial-1, /dev/ttyUSB0 gives ttyUSB0, COM3 stays COM3; a link in the
// ports folder (serialio::PortsFolder) gives its file name.
std::string PortName(std::string_view path);

// Returns the system's serial ports, one full path per device (the first of each PortName), without
// "Bluetooth" and "Wireless".
errors::Result<std::vector<std::string>> ListPorts();

// How ports are opened and listed: serialio by default; tests put pseudo-terminals in.
struct Ports {
    std::function<errors::Result<std::shared_ptr<serialio::Port>>(const std::string& path, const serialio::Mode& mode)>
        Open;
    std::function<errors::Result<std::vector<std::string>>()> List;
};
// Installs the ways to open and list ports; returns the ones before.
Ports SetPorts(Ports ports);
// Opens a port the installed way, for drivers that read a port without a connection.
errors::Result<std::shared_ptr<serialio::Port>> OpenPort(const std::string& path, const serialio::Mode& mode);

}  // namespace timing::devices::types::usbbox::hwserial
