#include "timing/pkg/devices/types/calbrixonline/calbrixonline.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "calbrix/command/command.h"
#include "eventmodel/decimal/decimal.h"
#include "timing/pkg/devices/types/beacons/beacons.h"

namespace timing::devices::types::calbrixonline {

using ::devices::activebox::Beacon;

namespace {

// Returns the leading decimal number of an input name ("2-front" gives 2); 0 when there is none.
std::int64_t portOf(std::string_view input) {
    input = input.substr(0, input.find('-'));
    if (!input.empty() && input.front() == '+') input.remove_prefix(1);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(input.data(), input.data() + input.size(), v);
    if (input.empty() || ec != std::errc() || end != input.data() + input.size()) return 0;
    return v;
}

// Removes the first beacon with that ID from the list.
void removeBeacon(record::List<Beacon>& boxes, std::int64_t id) {
    if (!boxes) return;
    auto it = std::find_if(boxes->begin(), boxes->end(), [&](const Beacon& b) { return b.ID == id; });
    if (it != boxes->end()) boxes->erase(it);
}

}  // namespace

std::shared_ptr<CalbrixOnline> New(std::string name, std::shared_ptr<users::User> user, Options options) {
    return std::make_shared<CalbrixOnline>(std::move(name), std::move(user), std::move(options));
}

Result<eventmodel::Passing> ToPassing(std::string_view json, const zone::Time& now) {
    ::devices::calbrix::Passing in;
    if (auto r = eventmodel::record::ReadJSON(json, in); !r) return std::unexpected(r.error());
    eventmodel::Passing p;
    p.Transponder = std::move(in.Transp.Id);
    p.UTCTime = TimestampOf(TimeOf(in.Time).In(zone::Location::FixedSec(static_cast<std::int32_t>(in.TimeOffset))));
    p.Received = TimestampOf(now.Round(std::chrono::milliseconds(10)));
    p.Hits = in.Hits;
    p.RSSI = in.Rssi;
    p.InternalData = std::move(in.Internal);
    p.DeviceID = std::move(in.Src.DeviceId);
    p.DeviceName = std::move(in.Src.DeviceName);
    p.FileNo = in.No.File;
    p.PassingNo = in.No.No;
    p.Customer = in.Src.Customer;
    p.Port = portOf(in.Src.Input);
    p.IsMarker = in.Src.Input.starts_with("trigger");
    if (in.Loc) {
        p.Position.Latitude = in.Loc->Lat;
        p.Position.Longitude = in.Loc->Long;
        p.Position.Altitude = in.Loc->Alt;
    }
    if (in.Transp.Active) {
        p.Battery =
            eventmodel::decimal::Decimal::FromRaw(in.Transp.Active->Bat * (eventmodel::decimal::Decimal::kUnit / 10));
        p.Temperature = in.Transp.Active->Temp;
        p.WakeupCounter = in.Transp.Active->Wuc;
    }
    if (in.Transp.Passive) p.OrderID = in.Transp.Passive->OrderId;
    if (in.ActData) {
        p.LoopID = static_cast<std::uint8_t>(in.ActData->LoopId);
        p.Channel = static_cast<std::uint8_t>(in.ActData->Channel);
        p.StatusFlags = in.ActData->Flags;
    }
    return p;
}

CalbrixOnline::CalbrixOnline(std::string name, std::shared_ptr<users::User> user, Options options)
    : ProxyDevice(std::move(name), std::move(user), std::move(options)) {
    status_.SetDeviceType(::devices::DeviceType(::devices::kCalbrixOnline));
}

// ---- status ----

void CalbrixOnline::UpdateStatus(::devices::calbrix::StatusData status) {
    const zone::Reading now = ProxyOptions().clock->Now();
    std::unique_lock lock(mux_);
    std::vector<Beacon> known =
        status_.ActiveInternal.Boxes ? std::move(*status_.ActiveInternal.Boxes) : std::vector<Beacon>{};
    status.SetDeviceType(::devices::DeviceType(::devices::kCalbrixOnline));
    status.Time.DuringRequest = status.Time.Now;
    status.Time.Received = TimestampOf(now.wall);
    const std::vector<Beacon> reported =
        status.ActiveInternal.Boxes ? std::move(*status.ActiveInternal.Boxes) : std::vector<Beacon>{};
    status.ActiveInternal.Boxes =
        beacons::Update(RegisteredStreams() == 0, firstStreamStart_, status.ActiveInternal.LoopID,
                        status.ActiveInternal.Channel, reported, std::move(known));
    status_ = std::move(status);
    received_ = now;
}

std::string CalbrixOnline::DeviceID() const {
    std::shared_lock lock(mux_);
    return status_.System.DeviceID;
}

std::int64_t CalbrixOnline::FileNumber() const {
    std::shared_lock lock(mux_);
    return status_.Data.FileNumber;
}

std::int64_t CalbrixOnline::FileSize() const {
    std::shared_lock lock(mux_);
    return status_.Data.PassingNo;
}

bool CalbrixOnline::IsExpired() {
    const zone::Reading now = ProxyOptions().clock->Now();
    std::shared_lock lock(mux_);
    return RegisteredStreams() == 0 && received_.Until(now) > onlinedecoder::kExpiry;
}

void CalbrixOnline::RemoveLoopBox(std::int64_t boxID) {
    std::unique_lock lock(mux_);
    removeBeacon(status_.ActiveInternal.Boxes, boxID);
    removeBeacon(status_.ActiveExternal.Boxes, boxID);
}

zone::Time CalbrixOnline::clockNow(const zone::Reading& now) const {
    return TimeOf(status_.Time.DuringRequest).Add(received_.Until(now));
}

zone::Time CalbrixOnline::Time(zone::Location) {
    const zone::Reading now = ProxyOptions().clock->Now();
    std::shared_lock lock(mux_);
    return clockNow(now);
}

types::DeviceEntryData CalbrixOnline::DeviceEntryData(std::optional<zone::Time> startDay,
                                                      std::optional<zone::Location>) {
    const zone::Reading now = ProxyOptions().clock->Now();
    ExtStatus ext;
    zone::Time deviceNow;
    {
        std::unique_lock lock(mux_);
        status_.ConnStatus = received_.Until(now) <= onlinedecoder::kStale ? ::devices::ConnectionStatus::kConnected
                                                                           : ::devices::ConnectionStatus::kDisconnected;
        const zone::Location z = zone::Location::FixedSec(static_cast<std::int32_t>(status_.Time.Offset));
        deviceNow = clockNow(now).In(z);
        if (status_.ActiveInternal.Boxes) {
            for (Beacon& b : *status_.ActiveInternal.Boxes) {
                const zone::Duration since = deviceNow.Sub(TimeOf(b.LastSeen));
                b.Connected = since < kBeaconConnected;
                b.SinceLastSeen = ::devices::Duration(since);
            }
        }
        static_cast<::devices::calbrix::StatusData&>(ext) = status_;
    }
    ext.Time.Now = TimestampOf(deviceNow);
    ext.DayZeroTime = ::devices::Duration(StatusDayZeroTime(startDay, deviceNow));
    types::DeviceEntryData e;
    e.Name = ProxyName();
    e.Type = ::devices::DeviceType(::devices::kCalbrixOnline);
    e.Customer = 0;
    e.LastSeen = zone::Reading::Of(TimeOf(ext.Time.Received));
    e.Connected = ext.ConnStatus != ::devices::ConnectionStatus::kDisconnected;
    e.Status = StatusRecord::Of(std::move(ext));
    e.Manual = false;
    return e;
}

// ---- commands, files, streams ----

Result<std::optional<CommandResponse>> CalbrixOnline::Command(std::string_view command, std::string_view value) {
    auto request = ::calbrix::command::ProxyRequest(command, value);
    if (!request) return std::unexpected(request.error());
    auto reply = sendCommand(::devices::DeviceType(::devices::kCalbrix), *request, "Calbrix", command, value);
    if (!reply) return std::unexpected(reply.error());
    auto answer = ::calbrix::command::ProxyAnswer(*reply);
    if (!answer) return std::unexpected(answer.error());
    return std::move(*answer);
}

Result<std::string> CalbrixOnline::File(std::int64_t fileNo) {
    auto err = readFile(::devices::DeviceType(::devices::kCalbrix), fileNo, [&](std::string_view json) -> Result<bool> {
        auto p = eventmodel::record::FromJSON<::devices::calbrix::Passing>(json);
        if (!p) return std::unexpected(p.error());
        return p->No.File == fileNo;
    });
    if (err) return std::unexpected(err);
    return std::string();
}

std::shared_ptr<PassingStream> CalbrixOnline::GetPassingsStream() {
    {
        std::unique_lock lock(mux_);
        if (RegisteredStreams() == 0) firstStreamStart_ = ProxyOptions().clock->Now().wall;
    }
    return std::make_shared<onlinedecoder::Stream>(shared_from_this());
}

}  // namespace timing::devices::types::calbrixonline
