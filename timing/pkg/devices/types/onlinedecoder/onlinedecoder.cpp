#include "timing/pkg/devices/types/onlinedecoder/onlinedecoder.h"

#include <algorithm>
#include <utility>

#include "eventmodel/decimal/decimal.h"
#include "timing/pkg/devices/types/beacons/beacons.h"

namespace timing::devices::types::onlinedecoder {

using ::devices::activebox::Beacon;

std::shared_ptr<OnlineDecoder> New(std::string name, std::shared_ptr<users::User> user, Options options) {
    return std::make_shared<OnlineDecoder>(std::move(name), std::move(user), std::move(options));
}

Result<eventmodel::Passing> ToPassing(std::string_view json, zone::Location loc) {
    ::devices::decoder::Passing in;
    if (auto r = eventmodel::record::ReadJSON(json, in); !r) return std::unexpected(r.error());
    eventmodel::Passing p;
    p.Transponder = std::move(in.TranspCode);
    // The decoder's clock reading carries the decoder's offset; the event's zone is what counts.
    p.UTCTime = TimestampOf(TimeOf(in.Time).WallClockIn(loc));
    p.Position.Latitude = in.Position.Latitude;
    p.Position.Longitude = in.Position.Longitude;
    p.Position.Altitude = static_cast<double>(in.Position.Altitude);
    if (in.Position.Flag.value != 0) p.Position.Flag.assign(1, in.Position.Flag.value);
    p.Hits = in.Hits;
    p.RSSI = in.MaxRSSI;
    p.Battery = eventmodel::decimal::Decimal::FromRaw(in.Battery * (eventmodel::decimal::Decimal::kUnit / 10));
    p.Temperature = in.Temperature;
    p.WakeupCounter = in.WakeupCounter;
    p.LoopID = static_cast<std::uint8_t>(in.LoopID);
    p.Channel = static_cast<std::uint8_t>(in.Channel);
    p.InternalData = std::move(in.InternalData);
    p.StatusFlags = in.InternalActiveData;
    p.DeviceID = std::move(in.DeviceID);
    p.DeviceName = std::move(in.DeviceName);
    p.OrderID = in.OrderID;
    p.Port = in.MaxRSSIAntenna;
    p.FileNo = in.FileNumber;
    p.PassingNo = in.PassingNo;
    p.Received = TimestampOf(TimeOf(in.Received).Round(std::chrono::milliseconds(10)));
    p.Customer = in.Customer;
    p.IsMarker = decoder::IsMarker(p);
    return p;
}

OnlineDecoder::OnlineDecoder(std::string name, std::shared_ptr<users::User> user, Options options)
    : ProxyDevice(std::move(name), std::move(user), std::move(options)) {}

// ---- status ----

void OnlineDecoder::UpdateStatus(const zone::Reading& now, ::devices::decoder::Status status) {
    std::unique_lock lock(mux_);
    if (status.ActiveExtension) {
        const Beacon& ext = *status.ActiveExtension;
        std::vector<Beacon> reported = status.Boxes ? std::move(*status.Boxes) : std::vector<Beacon>{};
        std::vector<Beacon> known = status_.Boxes ? std::move(*status_.Boxes) : std::vector<Beacon>{};
        status.Boxes = beacons::Update(RegisteredStreams() == 0, firstStreamStart_, ext.LoopID, ext.Channel, reported,
                                       std::move(known));
    } else {
        status.Boxes = std::vector<Beacon>{};
    }
    const zone::Location z = zone::Location::FixedSec(static_cast<std::int32_t>(status.UtcOffset));
    status.DeviceTimeAtRequest = TimestampOf(TimeOf(status.DeviceTimeAtRequest).In(z));
    status_ = std::move(status);
    lastSeen_ = now;
}

std::string OnlineDecoder::DeviceID() const {
    std::shared_lock lock(mux_);
    return status_.DecoderID;
}

std::int64_t OnlineDecoder::FileNumber() const {
    std::shared_lock lock(mux_);
    return status_.FileNumber;
}

std::int64_t OnlineDecoder::FileSize() const {
    std::shared_lock lock(mux_);
    return status_.RecordsCount;
}

float OnlineDecoder::Protocol() const {
    std::shared_lock lock(mux_);
    return status_.Protocol;
}

bool OnlineDecoder::Disconnected() const {
    const zone::Reading now = ProxyOptions().clock->Now();
    std::shared_lock lock(mux_);
    return lastSeen_.Until(now) > kStale;
}

bool OnlineDecoder::IsExpired() {
    const zone::Reading now = ProxyOptions().clock->Now();
    std::shared_lock lock(mux_);
    return RegisteredStreams() == 0 && lastSeen_.Until(now) > kExpiry;
}

void OnlineDecoder::RemoveLoopBox(std::int64_t boxID) {
    std::unique_lock lock(mux_);
    if (!status_.Boxes) return;
    auto& boxes = *status_.Boxes;
    auto it = std::find_if(boxes.begin(), boxes.end(), [&](const Beacon& b) { return b.ID == boxID; });
    if (it != boxes.end()) boxes.erase(it);
}

zone::Time OnlineDecoder::clockNow(const zone::Reading& now) const {
    return TimeOf(status_.DeviceTimeAtRequest).Add(now.wall.Sub(TimeOf(status_.Received)));
}

zone::Time OnlineDecoder::Time(zone::Location loc) {
    const zone::Reading now = ProxyOptions().clock->Now();
    std::shared_lock lock(mux_);
    return clockNow(now).WallClockIn(loc);
}

types::DeviceEntryData OnlineDecoder::DeviceEntryData(std::optional<zone::Time> startDay,
                                                      std::optional<zone::Location>) {
    const zone::Reading now = ProxyOptions().clock->Now();
    ExtStatus ext;
    zone::Time deviceNow;
    {
        std::unique_lock lock(mux_);
        if (lastSeen_.Until(now) > kStale) status_.ConnStatus = ::devices::ConnectionStatus::kDisconnected;
        if (status_.Boxes) {
            for (Beacon& b : *status_.Boxes) b.SinceLastSeen = ::devices::Duration(now.wall.Sub(TimeOf(b.LastSeen)));
        }
        static_cast<::devices::decoder::Status&>(ext) = status_;
        deviceNow = clockNow(now);
    }
    ext.Time = TimestampOf(deviceNow);
    ext.DayZeroTime = ::devices::Duration(StatusDayZeroTime(startDay, deviceNow));
    types::DeviceEntryData e;
    e.Name = ProxyName();
    e.Type = ::devices::DeviceType(::devices::kOnlineDecoder);
    e.Customer = CustomerNo();
    e.LastSeen = zone::Reading::Of(TimeOf(ext.Received));
    e.Connected = ext.ConnStatus != ::devices::ConnectionStatus::kDisconnected;
    e.Status = StatusRecord::Of(std::move(ext));
    e.Manual = false;
    return e;
}

// ---- commands, files, streams ----

Result<std::optional<CommandResponse>> OnlineDecoder::Command(std::string_view command, std::string_view value) {
    const std::string line = decoder::CommandLine(command, value, Protocol());
    auto answer = sendCommand(::devices::DeviceType(::devices::kOnlineDecoder), line, "decoder", command, value);
    if (!answer) return std::unexpected(answer.error());
    return CommandResponse{std::move(*answer), true, ""};
}

Result<std::string> OnlineDecoder::File(std::int64_t fileNo) {
    const float protocol = Protocol();
    std::string out;
    auto err =
        readFile(::devices::DeviceType(::devices::kOnlineDecoder), fileNo, [&](std::string_view json) -> Result<bool> {
            auto p = eventmodel::record::FromJSON<::devices::decoder::Passing>(json);
            if (!p) return std::unexpected(p.error());
            if (p->FileNumber != fileNo) return false;
            p->AppendBytes(out, protocol);
            return true;
        });
    if (err) return std::unexpected(err);
    return out;
}

std::shared_ptr<PassingStream> OnlineDecoder::GetPassingsStream() {
    {
        std::unique_lock lock(mux_);
        if (RegisteredStreams() == 0) firstStreamStart_ = ProxyOptions().clock->Now().wall;
    }
    return std::make_shared<Stream>(shared_from_this());
}

}  // namespace timing::devices::types::onlinedecoder
