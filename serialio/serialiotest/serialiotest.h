// serialiotest: pseudo-terminal stand-ins for serial devices in tests. Not for production code.
//
// A PtyPair is the device side (master) and the port side (a path to open) of a pseudo-terminal.
// Pseudo-terminals refuse the modem-line calls, so RecordingPort opens the port side for real and
// answers SetDTR and SetRTS itself, recording each change with its time.
//
//   serialio::serialiotest::PtyPair pty;
//   auto port = serialio::serialiotest::RecordingPort::Open(pty.PortPath(), mode);
//   pty.Write("OK\n");                                // the device answers
//   auto line = pty.ReadLine();                        // what the program wrote
//   (*port)->Lines();                                  // [{DTR, false, t0}, {DTR, true, t1}, ...]
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <termios.h>

#include "serialio/serialio.h"

namespace serialio::serialiotest {

// A pseudo-terminal in raw mode on both sides.
class PtyPair {
public:
    // Opens the pair; throws std::runtime_error when the system has none.
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // Returns the path of the port side ("/dev/pts/N").
    const std::string& PortPath() const { return path_; }
    // Returns the device side's descriptor (-1 once closed).
    int MasterFD() const { return master_; }
    // Writes the bytes as the device; returns false on failure.
    bool Write(std::string_view bytes);
    // Returns the bytes up to and including the next line feed the port side wrote, waiting up to
    // limit; nullopt when none came in time.
    std::optional<std::string> ReadLine(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Returns what the port side wrote and is there now, without waiting.
    std::string ReadAvailable();
    // Returns the terminal settings of the port side now.
    termios PortSettings() const;
    // Closes the device side: the port side then reads an error, as of a device unplugged.
    void CloseMaster();

private:
    int master_ = -1;
    int slave_ = -1;  // kept open so the port side keeps its settings between opens
    std::string path_;
    std::string pending_;
};

// A recorded modem-line change.
struct LineChange {
    enum Line { DTR, RTS } line;
    bool on;
    std::chrono::steady_clock::time_point at;
    friend bool operator==(const LineChange& a, const LineChange& b) { return a.line == b.line && a.on == b.on; }
};

// A real port on a pseudo-terminal whose DTR and RTS lines are recorded instead of set.
class RecordingPort final : public Port {
public:
    // Opens the path as serialio::Open does, with DisableDTR recorded as a DTR change.
    static errors::Result<std::unique_ptr<RecordingPort>> Open(const std::string& path, const Mode& mode);

    // Returns the changes so far, oldest first.
    std::vector<LineChange> Lines() const;
    // Returns the modes applied so far with SetMode (the one of Open first).
    std::vector<Mode> Modes() const;

    errors::Error Close() override { return port_->Close(); }
    errors::Result<ModemStatusBits> GetModemStatusBits() override;
    errors::Result<std::size_t> Read(std::span<char> buf) override { return port_->Read(buf); }
    errors::Result<bool> WaitReadable(std::chrono::nanoseconds limit) override { return port_->WaitReadable(limit); }
    errors::Error ResetInputBuffer() override { return port_->ResetInputBuffer(); }
    errors::Error ResetOutputBuffer() override { return port_->ResetOutputBuffer(); }
    errors::Error SetDTR(bool on) override { return record(LineChange::DTR, on); }
    errors::Error SetMode(const Mode& mode) override;
    errors::Error SetRTS(bool on) override { return record(LineChange::RTS, on); }
    errors::Result<std::size_t> Write(std::string_view bytes) override { return port_->Write(bytes); }

private:
    explicit RecordingPort(std::unique_ptr<Port> port) : port_(std::move(port)) {}
    errors::Error record(LineChange::Line line, bool on);

    std::unique_ptr<Port> port_;
    mutable std::mutex mu_;
    std::vector<LineChange> lines_;
    std::vector<Mode> modes_;
    bool dtr_ = true;
    bool rts_ = true;
};

}  // namespace serialio::serialiotest
