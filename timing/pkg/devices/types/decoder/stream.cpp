// Push mode, the stream list and the passing streams of a decoder.
#include <fmt/format.h>

#include "eventmodel/decimal/decimal.h"
#include "timing/pkg/devices/types/decoder/decoder.h"
#include "timing/pkg/devices/types/decoder/internal/internal.h"

namespace timing::devices::types::decoder {

namespace errors = ::lib::log::errors;
using internal::parseInt;

namespace {

constexpr float kMinStreamProtocol = 1.9f;
constexpr std::string_view kOldProtocol = "Protocol version not supported, please update your decoder";
constexpr std::size_t kMaxFields = 20;

}  // namespace

// ---- decoder side ----

Error Decoder::startPushMode(std::int64_t startNo) {
    auto r = executeExt("SETPUSHPASSINGS;1;" + std::to_string(startNo), opt_.commandTimeout, false);
    return r ? Error() : r.error();
}

Error Decoder::stopPushMode() {
    auto r = executeExt("SETPUSHPASSINGS;0;0", opt_.commandTimeout, false);
    return r ? Error() : r.error();
}

Error Decoder::addStream(const StreamList<std::string>::Queue& q, std::int64_t startNo) {
    // Switched on before the stream is listed: the reader may need the list to reach the answer.
    if (auto err = startPushMode(startNo)) return err;
    streamList_.Add(q);
    return {};
}

Error Decoder::removeStream(const StreamList<std::string>::Queue& q) {
    streamList_.Remove(q);
    if (streamList_.Count() == 0 && connOpen_.load()) return stopPushMode();
    return {};
}

void Decoder::stopAllStreams() {
    if (streamList_.Count() == 0) return;
    streamList_.CloseAll();
    if (connOpen_.load()) {
        if (auto err = stopPushMode()) lib::log::Warn().Err(err, "decoder could not stop pushing passings");
    }
}

void Decoder::notePushed(std::string_view line) {
    const std::size_t semi = line.find(';');
    if (semi != std::string_view::npos && semi > 0) {
        if (auto no = internal::tryInt(line.substr(0, semi))) lastPushedPassing_.store(static_cast<std::int32_t>(*no));
    }
}

std::shared_ptr<PassingStream> Decoder::GetPassingsStream() {
    streamList_.NoteRequest(opt_.clock->Now());
    return std::make_shared<Stream>(shared_from_this());
}

// ---- Stream ----

Stream::Stream(std::shared_ptr<Decoder> device) : device_(std::move(device)) {}

Stream::~Stream() { (void)Close(); }

Error Stream::begin(std::int64_t startNo) {
    if (device_->Protocol() < kMinStreamProtocol) return errors::New(std::string(kOldProtocol));
    auto q = std::make_shared<HandOver<std::string>>(kPushQueue);
    {
        std::lock_guard lock(mu_);
        if (closed_.load()) return errors::New("stream closed");
        chPush_ = q;
    }
    return device_->addStream(q, startNo);
}

Error Stream::Start() {
    if (auto err = begin(0)) return err;
    lastFileNo_.store(static_cast<std::int32_t>(device_->FileNumber()));
    lastPassingNo_.store(static_cast<std::int32_t>(device_->FileSize()));
    return {};
}

Error Stream::Continue(std::int64_t fileNo, std::int64_t passingNo) {
    if (device_->Protocol() < kMinStreamProtocol) return errors::New(std::string(kOldProtocol));
    if (fileNo != device_->FileNumber()) return errors::New("Continue must start in current file");
    if (auto err = begin(passingNo)) return err;
    lastFileNo_.store(static_cast<std::int32_t>(fileNo));
    lastPassingNo_.store(static_cast<std::int32_t>(passingNo));
    return {};
}

Error Stream::Replay() {
    // Reset before asking: the decoder may push the first passings before its answer arrives, and they
    // would be filtered out as already delivered.
    const std::int32_t before = lastPassingNo_.exchange(0);
    if (auto err = device_->startPushMode(1)) {
        lastPassingNo_.store(before);
        return err;
    }
    return {};
}

types::FileIndex Stream::FileIndex() { return {lastFileNo_.load(), lastPassingNo_.load()}; }

Error Stream::Close() {
    StreamList<std::string>::Queue q;
    {
        std::lock_guard lock(mu_);
        if (closed_.exchange(true)) return {};
        q = chPush_;
    }
    if (!q) return {};
    // Remove closes the queue before taking the list's lock, so a hand-over waiting on it ends first.
    return device_->removeStream(q);
}

std::optional<eventmodel::Passing> Stream::Recv(zone::Location loc) {
    StreamList<std::string>::Queue q;
    {
        std::lock_guard lock(mu_);
        if (closed_.load()) return std::nullopt;
        q = chPush_;
    }
    if (!q) return std::nullopt;
    for (;;) {
        auto line = q->Take();
        if (!line) return std::nullopt;
        if (auto p = parsePassing(*line, loc)) return p;
    }
}

std::optional<eventmodel::Passing> Stream::parsePassing(std::string_view line, zone::Location loc) {
    // One named result on every path, so the passing is built where the caller receives it.
    std::optional<eventmodel::Passing> out;
    std::string_view f[kMaxFields];
    std::size_t count = 0;  // all fields, also those past the ones read
    for (std::size_t start = 0;;) {
        const std::size_t at = line.find(';', start);
        if (count < kMaxFields) f[count] = line.substr(start, at == std::string_view::npos ? at : at - start);
        ++count;
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    if (count < 8) return out;
    const auto has = [&](std::size_t i) { return count > i; };

    const std::int64_t passingNo = parseInt(f[0]);
    const std::int64_t fileNo = has(17) ? parseInt(f[17]) : device_->FileNumber();
    const std::int64_t lastFile = lastFileNo_.load();
    if (fileNo < lastFile || (fileNo == lastFile && passingNo <= lastPassingNo_.load())) return out;

    eventmodel::Passing& p = out.emplace();
    p.PassingNo = passingNo;
    p.FileNo = fileNo;
    p.Transponder.assign(f[1]);
    p.UTCTime = TimestampOf(setTimeZone(parseTime(f[2], f[3]), loc));
    p.OrderID = parseInt(f[4]);
    p.Hits = parseInt(f[5]);
    p.RSSI = parseInt(f[6]);
    p.InternalData.assign(f[7]);
    if (has(9)) p.Channel = static_cast<std::uint8_t>(parseInt(f[9]));
    if (has(10)) p.LoopID = static_cast<std::uint8_t>(parseInt(f[10]));
    if (has(12)) p.WakeupCounter = parseInt(f[12]);
    if (has(13)) {
        if (auto d = eventmodel::decimal::FromString(f[13])) p.Battery = *d;
    }
    if (has(14)) p.Temperature = parseInt(f[14]);
    if (has(15)) p.StatusFlags = parseInt(f[15]);
    p.DeviceName = has(16) ? std::string(f[16]) : device_->DeviceName();
    if (has(18)) p.Port = parseInt(f[18]);
    p.DeviceID = has(19) ? std::string(f[19]) : device_->DeviceID();
    const ::devices::Position pos = device_->Position();
    p.Position.Latitude = pos.Latitude;
    p.Position.Longitude = pos.Longitude;
    p.Position.Altitude = static_cast<double>(pos.Altitude);
    if (pos.Flag.value != 0) p.Position.Flag = std::string(1, pos.Flag.value);
    const zone::Time now = device_->opt_.clock->Now().wall;
    p.Received = TimestampOf(now.Round(std::chrono::milliseconds(10)).UTC());
    p.IsMarker = IsMarker(p);
    lastPassingNo_.store(static_cast<std::int32_t>(passingNo));
    lastFileNo_.store(static_cast<std::int32_t>(fileNo));
    return out;
}

}  // namespace timing::devices::types::decoder
