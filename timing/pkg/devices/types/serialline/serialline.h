// serialline: stand-alone timers and scanners of other makers that print one text line per timing
// event on a serial port.
//
// This file holds:
//   - Box, one such port: opened by its first started stream at the baud rate given, closed by the
//     last; its reception task reads lines, recognises the model from the first line that fits one and
//     hands every parsed line as a passing to all started streams;
//   - Stream, one reader of those passings;
//   - SerialParser and the seven model parsers, serialData (what one line gives) and
//     determineDeviceByLine, the recognition rules.
// Positions in lines count bytes from the line's first byte; times without a date are times of day on
// 1 January of year 1 (UTC).
//
//   auto box = serialline::New("/dev/ttyUSB0", 9600);
//   auto stream = box->GetPassingsStream();
//   if (!stream->Start()) while (auto p = stream->Recv(zone::Location::Local())) Handle(*p);
//   stream->Close();                                       // the last close closes the port
//   serialline::determineDeviceByLine("n0042 ...")->Type(); // "Alge TDC8000"
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "timing/pkg/devices/types/livestream.h"
#include "timing/pkg/devices/types/types.h"

namespace serialio {
class Port;
}

namespace timing::devices::types::serialline {

// ---- lines and models ----

// What one line gives. Raw and Channel point into the line parsed.
struct serialData {
    zone::Time Time{};           // the zero time when the line has none
    std::int64_t Bib = 0;        // 0 when none
    std::string_view Raw{};      // the line
    std::string_view Channel{};  // Alge Timy only; not carried into the passing
};

// The parser of one model; stateless, one shared instance per model.
class SerialParser {
public:
    virtual ~SerialParser() = default;
    // Returns what the line gives, or the error of a line the model rejects. Fields that do not parse
    // are logged and left zero; they never reject the line.
    virtual Result<serialData> Parse(std::string_view line) const = 0;
    // Returns the model name, the device type of a Box that recognised the model.
    virtual std::string_view Type() const = 0;
};

// The models, in recognition order.
class SerialCP520 final : public SerialParser {
public:
    Result<serialData> Parse(std::string_view line) const override;
    std::string_view Type() const override { return "Tag Heuer CP520"; }
};
class SerialCP540 final : public SerialParser {
public:
    Result<serialData> Parse(std::string_view line) const override;
    std::string_view Type() const override { return "Tag Heuer CP540"; }
};
class SerialTdC8000 final : public SerialParser {
public:
    Result<serialData> Parse(std::string_view line) const override;
    std::string_view Type() const override { return "Alge TDC8000"; }
};
class SerialAlgeTimy final : public SerialParser {
public:
    Result<serialData> Parse(std::string_view line) const override;
    std::string_view Type() const override { return "Alge Timy"; }
};
class SerialREI2 final : public SerialParser {
public:
    Result<serialData> Parse(std::string_view line) const override;
    std::string_view Type() const override { return "REI2"; }
};
class SerialTimeMachine final : public SerialParser {
public:
    Result<serialData> Parse(std::string_view line) const override;
    std::string_view Type() const override { return "time machine"; }
};
class SerialBibScanner final : public SerialParser {
public:
    Result<serialData> Parse(std::string_view line) const override;
    std::string_view Type() const override { return "bib scanner"; }
};

// Returns the parser of the first model whose rule the line fits, null when none does.
const SerialParser* determineDeviceByLine(std::string_view line);

// Returns the passing of a parsed line: the bib in decimal as transponder, the time as UTCTime.
eventmodel::Passing passingOf(const serialData& d);

// ---- device and streams ----

class Box;
class Stream;

// Returns the device of the port: no model yet, port closed.
std::shared_ptr<Box> New(std::string port, std::int64_t baud);

class Box final : public Device, public std::enable_shared_from_this<Box> {
public:
    ~Box() override;
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;

    // ---- Device ----
    // Closes every started stream, then the port.
    void Close() override;
    // Not supported by serial timers (code 400); so are File and Files.
    Result<std::optional<CommandResponse>> Command(std::string_view command, std::string_view value) override;
    std::string CustMD5() const override { return {}; }
    std::int64_t CustNo() const override { return 0; }
    // Name and type, customer 0, no status, connected; the arguments are not used.
    types::DeviceEntryData DeviceEntryData(std::optional<zone::Time> startDay,
                                           std::optional<zone::Location> loc) override;
    // Returns the device path.
    std::string DeviceID() const override { return port_; }
    // Returns the model name; empty until a line told it.
    ::devices::DeviceType DeviceType() const override;
    Result<std::string> File(std::int64_t fileNo) override;
    Result<std::vector<::devices::File>> Files() override;
    std::shared_ptr<PassingStream> GetPassingsStream() override;
    // True when no stream is started.
    bool IsExpired() override { return StreamCount() == 0; }
    // Returns the device path.
    std::string Name() const override { return port_; }
    std::int64_t StreamCount() override { return static_cast<std::int64_t>(streams_.Count()); }
    // Returns the zero time: these timers report no clock.
    zone::Time Time(zone::Location loc) override;

    // ---- the driver's own ----
    // Returns whether the port is open.
    bool ConnOpen() const { return connOpen_.load(); }
    // Parses one line, recognising the model first while none is known ("could not determine device
    // type" when no model fits; the next line is tried again).
    Result<serialData> parseLine(std::string_view line);

private:
    friend class LiveStream<Box>;
    friend std::shared_ptr<Box> New(std::string, std::int64_t);
    Box(std::string port, std::int64_t baud);

    // Registers a started stream's core; the first one opens the port and starts reception.
    Error addStream(PushedStream* core);
    // Unregisters the core; the last one closes the port.
    void removeStream(const PushedStream* core);
    // The reception task of one opened port.
    void receive(std::shared_ptr<serialio::Port> port);
    // Takes the open port and its task out (under connectMutex_), closes the port, joins the task.
    void closeConn(std::unique_lock<std::mutex>& lock);

    const std::string port_;
    const std::int64_t baud_;

    std::mutex connectMutex_;               // guards conn_, reader_ and opening
    std::shared_ptr<serialio::Port> conn_;  // the open port, null while closed
    std::jthread reader_;                   // the reception task of conn_, or one that has ended
    std::atomic<bool> connOpen_{false};

    LiveStreams streams_;

    // Set once by the reception task; read by any task.
    std::atomic<const SerialParser*> parser_{nullptr};
};

// One reader of a serial timer's passings; made by GetPassingsStream.
class Stream final : public LiveStream<Box> {
public:
    explicit Stream(std::shared_ptr<Box> box) : LiveStream(std::move(box), "serial timer") {}

    // Not supported (code 400); neither is Replay.
    Error Continue(std::int64_t fileNo, std::int64_t passingNo) override;
    Error Replay() override;
};

}  // namespace timing::devices::types::serialline
