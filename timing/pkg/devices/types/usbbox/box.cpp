// Detection, opening, the clock reference, commands and the Device operations of a USB box.
#include <algorithm>
#include <cctype>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "lib/gofmt/gofmt.h"
#include "lib/helpers/dofrequently/dofrequently.h"
#include "lib/log/log.h"
#include "magiconn/portconn.h"
#include "serialio/serialio.h"
#include "timing/pkg/devices/types/usbbox/hwserial/hwserial.h"
#include "timing/pkg/devices/types/usbbox/internal/internal.h"
#include "timing/pkg/devices/types/usbbox/passingsfile/passingsfile.h"
#include "timing/pkg/devices/types/usbbox/usbbox.h"

namespace timing::devices::types::usbbox {

namespace errors = ::lib::log::errors;
using internal::listText;
using internal::parseHexStrict;
using internal::splitFields;

namespace {

constexpr int kBaud = 19200;

// The configuration parameters that Command accepts by name.
struct ConfParamName {
    std::string_view name;
    ::devices::activebox::usbbox::ConfParam param;
};
constexpr ConfParamName confParamStrings[] = {
    {"pushprewarn", 1},       {"blinkbeeprepeatedpassing", 2},
    {"beepout", 3},           {"autoshutdown", 4},
    {"channelid", 6},         {"loopid", 7},
    {"looppower", 8},         {"blinkdeadtime", 9},
    {"chargingusb", 10},      {"usedtr", 11},
    {"channelswitching", 12},
};

hwserial::Config boxConfig(const std::string& port) {
    return hwserial::NewConfig(port).Baud(kBaud).DisableDTR(true).DTR(false).RTS(false);
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool isTimeout(const Error& err) { return err.Text().find("timeout on reading") != std::string::npos; }

}  // namespace

const zone::Time& UsbUnixTimeZero() {
    static const zone::Time kZero = zone::Time::FromCivil({1970, 0, 0, 0, 0, 0, 0}, zone::Location::Local());
    return kZero;
}

// ---- detection and creation ----

std::shared_ptr<Box> DetectSerial(const std::string& port, Options options) {
    auto conn = hwserial::New(boxConfig(port));
    // A listed connection is open and belongs to a box; one opened here is closed again here.
    const bool ours = !conn->Status().first;
    if (ours) {
        // Another part holds the port (an exporter, a serial timer): probing would write into its device.
        if (serialio::IsHeld(port)) return nullptr;
        if (conn->Open()) return nullptr;
    }
    std::optional<std::string_view> type;
    {
        struct Closer {
            hwserial::Connection* c;
            ~Closer() {
                if (c) (void)c->Close();
            }
        } closer{ours ? conn.get() : nullptr};
        if (conn->Adapter().SendCmdTimeout("ASCII", options.commandTimeout).err) return nullptr;
        auto answer = conn->Adapter().SendCmdTimeout("INFOGET;04", options.commandTimeout);
        Result<std::optional<std::string_view>> found =
            answer.err ? Result<std::optional<std::string_view>>(std::unexpected(answer.err))
                       : internal::boxTypeOfAnswer(answer.lines);
        if (!found) {
            if (!isTimeout(found.error())) lib::log::Error().Err(found.error(), "error detecting usb timing");
            return nullptr;
        }
        type = *found;
    }
    if (!type) return nullptr;
    std::this_thread::sleep_for(options.detectPause);
    return New(port, ::devices::DeviceType(*type), std::move(options));
}

std::shared_ptr<Box> New(std::string port, ::devices::DeviceType boxType, Options options) {
    std::shared_ptr<Box> b(new Box(std::move(port), std::move(boxType), std::move(options)));
    b->updateStatus();
    Box* raw = b.get();
    b->intPollStatus_ = lib::helpers::dofrequently::NewDoFrequently([raw] { raw->pollStatus(); }, b->opt_.pollInterval);
    auto writer = passingsfile::NewWriter(b->Name(), b->opt_.clock->Now().wall);
    if (writer) {
        b->passingsFile_ = std::move(*writer);
    } else {
        lib::log::Warn().Err(writer.error(), "failed to create passings file writer");
    }
    return b;
}

Box::Box(std::string port, ::devices::DeviceType boxType, Options options)
    : port_(std::move(port)), boxType_(std::move(boxType)), opt_(std::move(options)) {
    conn_ = hwserial::New(boxConfig(port_));
    conn_->SetTrim();
}

Box::~Box() { Close(); }

// ---- commands ----

Result<std::vector<std::string>> Box::connCmd(std::string_view cmd) {
    magiconn::Answer a = conn_->Adapter().SendCmdTimeout(cmd, opt_.commandTimeout);
    if (a.err) return std::unexpected(std::move(a.err));
    return std::move(a.lines);
}

Result<std::vector<std::string>> Box::sendCmd(std::string_view cmd) {
    if (!connOpen_.load()) {
        if (auto err = openConn()) {
            connected_.store(false);
            return std::unexpected(std::move(err));
        }
    }
    auto lines = connCmd(cmd);
    if (!lines) {
        linkState_.Dropped(lines.error().Text());
        (void)closeConn();
        connected_.store(false);
        return lines;
    }
    connected_.store(true);
    return lines;
}

Error Box::closeConn() {
    Error err = conn_->Close();
    connOpen_.store(false);
    return err;
}

Error Box::openConn() {
    std::lock_guard lock(connectMutex_);
    if (connOpen_.load()) return {};
    {
        std::lock_guard l(closeMu_);
        if (closed_) return errors::New("usb timing box closed");
    }
    if (auto err = conn_->Open()) return err;
    if (auto err = init()) {
        (void)conn_->Close();
        return err;
    }
    connOpen_.store(true);
    linkState_.Up();
    return {};
}

Error Box::init() {
    if (auto a = connCmd("ASCII"); !a) return a.error();
    auto info = connCmd("INFOGET;02");
    if (!info) return info.error();
    if (info->size() < 2) return errors::New("not enough lines on INFOGET;02");
    if (!info->front().starts_with("INFOGET") && !info->front().starts_with("INFOFGET")) {
        // An answer that does not repeat the command is a late answer to an earlier one.
        return errors::Errorf("answer to INFOGET;02 does not repeat the command: %s", listText(*info));
    }
    std::vector<std::string_view> f;
    if (splitFields((*info)[1], f) != 2) return errors::New("incorrect number of parts on INFOGET;02 line 2");
    auto version = parseHexStrict(f[1]);
    if (!version) return version.error();
    {
        std::unique_lock lock(statusMux_);
        status_.FirmwareVersion = *version;
    }
    if (*version < 25) {
        lib::log::Error().Msg(
            "usb timing box version has to be at least v2.5. Please update the firmware and try again");
    }
    if (*version >= 26) {
        if (auto a = connCmd("CONFSET;B3;1"); !a) return a.error();
    }
    if (auto err = initTime()) {
        lib::log::Error().Err(err, "error setting time for usbtiming device");
    } else {
        const TimeReference ref = TimeRef();
        lib::log::Info().Msgf("usbtiming box reference time set: %s = %d ticks",
                              record::FormatRFC3339(TimestampOf(ref.ComputerTime)), ref.Tick);
    }
    return {};
}

Error Box::initTime() {
    auto lines = connCmd("EPOCHREFGET");
    if (!lines) return lines.error();
    auto ref = internal::epochRefOfAnswer(*lines);
    if (!ref) return ref.error();
    if (ref->Tick == 0) return setTime();
    std::lock_guard l(timeMu_);
    timeRef_ = *ref;
    return {};
}

Error Box::setTime() {
    const std::chrono::nanoseconds lineTimeout = opt_.commandTimeout;
    auto r = conn_->ExecSpecialFunc({}, [lineTimeout](magiconn::Conn& c, const std::any&) -> Result<std::any> {
        serialio::Port* port = magiconn::PortOf(c);
        if (port == nullptr) return std::unexpected(errors::New("conn is not a serial.Port connection"));
        const zone::Time& epoch = UsbUnixTimeZero();
        const zone::Duration elapsed = zone::Time::Now().Sub(epoch);
        const std::int64_t s = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() + 1;
        (void)c.DiscardInput();
        const std::string cmd = fmt::format("EPOCHREFSET;{:08x}\n", static_cast<std::uint64_t>(s));
        for (std::string_view rest = cmd; !rest.empty();) {
            auto n = c.Write(rest);
            if (!n) return std::unexpected(n.error());
            if (*n == 0) return std::unexpected(errors::New("serial port took no bytes"));
            rest.remove_prefix(*n);
        }
        // The box answers once the pulse has set its clock; the reader waits for that from now on.
        magiconn::LineQueue lines(5);
        std::promise<Error> done;
        auto finished = done.get_future();
        std::jthread reader([&] {
            done.set_value(magiconn::ReadScan(c, magiconn::ReadType::Block, lines, lineTimeout,
                                              magiconn::ScanOptions{.lineTermRead = "\n", .trim = true}, cmd));
        });
        // The pulse ends 3 ms before second s begins on the computer's clock.
        const zone::Time target = epoch.Add(std::chrono::seconds(s) - std::chrono::milliseconds(3));
        std::this_thread::sleep_for(target.Sub(zone::Time::Now()));
        Error lineErr = port->SetDTR(true);
        if (!lineErr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            lineErr = port->SetDTR(false);
        }
        std::vector<std::string> answer;
        while (auto line = lines.Receive()) answer.push_back(std::move(*line));
        Error readErr = finished.get();
        if (lineErr) return std::unexpected(lineErr);
        if (readErr) return std::unexpected(readErr);
        return std::any(std::move(answer));
    });
    if (!r) return r.error();
    auto ref = internal::epochRefOfAnswer(std::any_cast<std::vector<std::string>&>(*r));
    if (!ref) return ref.error();
    std::lock_guard l(timeMu_);
    timeRef_ = *ref;
    return {};
}

Result<std::optional<CommandResponse>> Box::Command(std::string_view command, std::string_view value) {
    std::string cmd;
    if (value.empty()) {
        cmd = std::string(command);
    } else {
        auto v = internal::atoi(value);
        if (!v) return std::unexpected(v.error());
        const std::string name = lower(command);
        const auto* it = std::find_if(std::begin(confParamStrings), std::end(confParamStrings),
                                      [&](const ConfParamName& p) { return p.name == name; });
        if (it == std::end(confParamStrings))
            return std::unexpected(errors::Errorf("unknown command %s", std::string(command)));
        cmd = lib::gofmt::Sprintf("CONFSET;%02X;%02X", it->param, *v);
    }
    auto lines = sendCmd(cmd);
    if (!lines) return std::unexpected(lines.error());
    CommandResponse resp;
    for (std::size_t i = 0; i < lines->size(); ++i) {
        if (i > 0) resp.Data += '\n';
        resp.Data += (*lines)[i];
    }
    resp.Success = true;
    return std::optional<CommandResponse>(std::move(resp));
}

// ---- clock ----

TimeReference Box::TimeRef() const {
    std::lock_guard l(timeMu_);
    return timeRef_;
}

zone::Time Box::computerTime(std::uint64_t tick) const {
    std::int64_t firmware;
    {
        std::shared_lock lock(statusMux_);
        firmware = status_.FirmwareVersion;
    }
    const TimeReference ref = TimeRef();
    return internal::tickTime(ref.ComputerTime.Local(), ref.Tick, firmware > 25 ? 2048 : 256, tick);
}

zone::Time Box::Time(zone::Location) {
    std::uint64_t tick;
    zone::Reading updated;
    {
        std::shared_lock lock(statusMux_);
        tick = status_.Tick;
        updated = lastUpdated_;
    }
    return computerTime(tick).Add(updated.Until(opt_.clock->Now()));
}

// ---- Device ----

std::string Box::Name() const { return hwserial::PortName(port_); }

std::int64_t Box::ID() const {
    std::shared_lock lock(statusMux_);
    return status_.ID;
}

std::string Box::DeviceID() const { return "A" + std::to_string(ID()); }

void Box::SetDisconnected() { connected_.store(false); }

bool Box::IsExpired() { return StreamCount() == 0 && !connected_.load(); }

Result<std::string> Box::File(std::int64_t) {
    return std::unexpected(errors::New(std::string(kNotSupportedByType), errors::ErrNo{400}));
}

Result<std::vector<::devices::File>> Box::Files() {
    return std::unexpected(errors::New(std::string(kNotSupportedByType), errors::ErrNo{400}));
}

bool Box::waitClosed(std::chrono::nanoseconds d) {
    std::unique_lock lock(closeMu_);
    return closeCv_.wait_for(lock, d, [&] { return closed_; });
}

void Box::Close() {
    {
        std::lock_guard l(closeMu_);
        if (closed_) return;
        closed_ = true;
    }
    closeCv_.notify_all();
    stopAllStreams();
    {
        // No opening after this one: a poll in progress fails its next command.
        std::lock_guard connecting(connectMutex_);
        (void)closeConn();
    }
    if (intPollStatus_) intPollStatus_->ShutDown(true);
    (void)closeConn();
    linkState_.Closed();
}

}  // namespace timing::devices::types::usbbox
