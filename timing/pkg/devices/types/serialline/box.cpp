// The serial timer device: opening the port with its first stream, the reception task, the Device
// operations and the streams.
#include "lib/log/log.h"
#include "magiconn/magiconn.h"
#include "magiconn/portconn.h"
#include "serialio/serialio.h"
#include "timing/pkg/devices/types/serialline/serialline.h"
#include "timing/pkg/devices/types/usbbox/hwserial/hwserial.h"

namespace timing::devices::types::serialline {

namespace errors = ::lib::log::errors;

namespace {

Error notSupported() { return errors::New(std::string(kNotSupportedByType), errors::ErrNo{400}); }

// The log text of a recognised model.
std::string_view detectedText(const SerialParser* p) {
    const std::string_view type = p->Type();
    if (type == "Tag Heuer CP520") return "Detected CP520 for line: ";
    if (type == "Tag Heuer CP540") return "Detected CP540 for line: ";
    if (type == "Alge TDC8000") return "Detected Td8000 for line: ";
    if (type == "Alge Timy") return "Detected Alge Timy for line: ";
    if (type == "REI2") return "Detected REI2 for line: ";
    if (type == "time machine") return "Detected TimeMachine for line: ";
    return "Detected BibScanner for line: ";
}

std::string_view stripLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

}  // namespace

std::shared_ptr<Box> New(std::string port, std::int64_t baud) {
    return std::shared_ptr<Box>(new Box(std::move(port), baud));
}

Box::Box(std::string port, std::int64_t baud) : port_(std::move(port)), baud_(baud) {}

Box::~Box() { Close(); }

// ---- lines ----

Result<serialData> Box::parseLine(std::string_view line) {
    const SerialParser* parser = parser_.load(std::memory_order_acquire);
    if (parser == nullptr) {
        parser = determineDeviceByLine(line);
        if (parser == nullptr) return std::unexpected(errors::New("could not determine device type"));
        parser_.store(parser, std::memory_order_release);
        lib::log::Info().Msg(std::string(detectedText(parser)) + std::string(line));
    }
    return parser->Parse(line);
}

void Box::receive(std::shared_ptr<serialio::Port> port) {
    auto conn = magiconn::NewPortConn(port, port_);
    // A carriage return that ended a line alone may have its line feed still to come.
    bool afterCR = false;
    Error err = magiconn::ReadScanTo(*conn, magiconn::ReadType::Continuous, {}, magiconn::ScanOptions{.eofLine = true},
                                     {}, [&](std::string&& raw) {
                                         const bool strayLF = afterCR && raw == "\n";
                                         afterCR = !raw.empty() && raw.back() == '\r';
                                         if (strayLF) return true;
                                         auto data = parseLine(stripLineEnd(raw));
                                         if (!data) {
                                             lib::log::Warn().Err(data.error(), "error parsing serial line");
                                             return true;
                                         }
                                         streams_.Offer(passingOf(*data));
                                         return true;
                                     });
    std::unique_lock lock(connectMutex_);
    if (conn_ != port) return;  // closed on purpose by the last stream or by Close
    // The device is gone (or sent a line beyond the limit): the streams end, and the next Start opens
    // the port anew.
    lib::log::Warn().Err(err, "serial line reception ended: " + port_);
    conn_.reset();
    connOpen_.store(false);
    streams_.EndAll();
    lock.unlock();
    (void)port->Close();
}

Error Box::addStream(PushedStream* core) {
    std::jthread ended;  // a reception task that ended by itself, joined outside the lock
    std::unique_lock lock(connectMutex_);
    if (!connOpen_.load()) {
        const serialio::Mode mode{.BaudRate = static_cast<int>(baud_),
                                  .DataBits = 8,
                                  .Parity = serialio::Parity::None,
                                  .StopBits = serialio::StopBits::One,
                                  .DisableDTR = true};
        auto port = usbbox::hwserial::OpenPort(port_, mode);
        if (!port) return port.error();
        ended = std::move(reader_);
        conn_ = *port;
        connOpen_.store(true);
        reader_ = std::jthread([this, p = *port] { receive(p); });
    }
    streams_.Add(core);
    lock.unlock();
    return {};
}

void Box::closeConn(std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<serialio::Port> port = std::move(conn_);
    std::jthread reader = std::move(reader_);
    connOpen_.store(false);
    lock.unlock();
    // Closing wakes the reception task's read; it then sees the port is no longer the device's.
    if (port) (void)port->Close();
    if (reader.joinable()) reader.join();
}

void Box::removeStream(const PushedStream* core) {
    streams_.Remove(core);
    std::unique_lock lock(connectMutex_);
    if (streams_.Count() == 0 && conn_) closeConn(lock);
}

// ---- Device ----

void Box::Close() {
    streams_.CloseAll();
    std::unique_lock lock(connectMutex_);
    closeConn(lock);
}

Result<std::optional<CommandResponse>> Box::Command(std::string_view, std::string_view) {
    return std::unexpected(notSupported());
}

Result<std::string> Box::File(std::int64_t) { return std::unexpected(notSupported()); }

Result<std::vector<::devices::File>> Box::Files() { return std::unexpected(notSupported()); }

types::DeviceEntryData Box::DeviceEntryData(std::optional<zone::Time>, std::optional<zone::Location>) {
    types::DeviceEntryData e;
    e.Name = port_;
    e.Type = DeviceType();
    e.Connected = true;
    return e;
}

::devices::DeviceType Box::DeviceType() const {
    const SerialParser* p = parser_.load(std::memory_order_acquire);
    return p ? ::devices::DeviceType(p->Type()) : ::devices::DeviceType();
}

std::shared_ptr<PassingStream> Box::GetPassingsStream() { return std::make_shared<Stream>(shared_from_this()); }

zone::Time Box::Time(zone::Location) { return {}; }

// ---- Stream ----

Error Stream::Continue(std::int64_t, std::int64_t) { return notSupported(); }

Error Stream::Replay() { return notSupported(); }

}  // namespace timing::devices::types::serialline
