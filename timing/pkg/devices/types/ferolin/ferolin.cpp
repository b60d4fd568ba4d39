#include "timing/pkg/devices/types/ferolin/ferolin.h"

#include <numeric>
#include <utility>

#include "devices/fields.h"
#include "devices/zvsp/rpcli/rpcli.h"

namespace timing::devices::types::ferolin {

namespace errors = ::lib::log::errors;

const record::Table& JSONTable(const ExtStatus*) {
    using T = ExtStatus;
    static constexpr record::Field kFields[] = {
        record::Embed<ExtStatus, ::devices::ferolin::Status>(),
        record::F<&T::DayZeroTime>("DayZeroTime"),
    };
    static constexpr record::Table kTable{"ExtStatus", kFields};
    return kTable;
}

namespace {

Error notSupported() { return errors::New(std::string(kNotSupportedByType), errors::ErrNo{400}); }

}  // namespace

// ---- latency ----

void Latency::Add(std::int64_t ms) {
    std::unique_lock lock(mux_);
    if (!values_.empty() && values_.back() == ms) return;
    values_.push_back(ms);
    if (values_.size() > kValues) values_.pop_front();
    avg_ = std::accumulate(values_.begin(), values_.end(), std::int64_t{0}) / static_cast<std::int64_t>(values_.size());
}

std::int64_t Latency::Avg() const {
    std::shared_lock lock(mux_);
    return avg_;
}

std::vector<std::int64_t> Latency::Values() const {
    std::shared_lock lock(mux_);
    return {values_.begin(), values_.end()};
}

zone::Time Estimate(const ::devices::ferolin::Status& status, std::int64_t avgLatency, const zone::Time& now) {
    const zone::Time atRequest = TimeOf(status.DeviceTimeAtRequest);
    const zone::Time estimate =
        atRequest.Add(now.Sub(TimeOf(status.Received))).Add(std::chrono::nanoseconds(avgLatency * 3'000'000 / 4));
    const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(now.Sub(estimate)).count();
    if (d >= -249 && d <= 499) return now.In(atRequest.Loc());
    return estimate;
}

// ---- the device ----

std::shared_ptr<Ferolin> New(std::string name, std::shared_ptr<users::User> user, Options options) {
    return std::make_shared<Ferolin>(std::move(name), std::move(user), std::move(options));
}

Result<eventmodel::Passing> ToPassing(std::string_view json, zone::Location loc) {
    ::devices::ferolin::TrackPing in;
    if (auto r = eventmodel::record::ReadJSON(json, in); !r) return std::unexpected(r.error());
    eventmodel::Passing p;
    p.Transponder = std::move(in.TranspCode);
    p.UTCTime = TimestampOf(TimeOf(in.Time).In(loc));
    p.Received = TimestampOf(TimeOf(in.Received).Round(std::chrono::milliseconds(10)));
    p.Position.Latitude = in.Position.Latitude;
    p.Position.Longitude = in.Position.Longitude;
    p.Position.Altitude = static_cast<double>(in.Position.Altitude);
    if (in.Position.Flag.value != 0) p.Position.Flag.assign(1, in.Position.Flag.value);
    p.Hits = in.Hits;
    p.RSSI = in.RSSI;
    p.OrderID = in.OrderID;
    p.FileNo = in.FileNumber;
    p.PassingNo = in.TrackpingNo;
    p.DeviceID = std::move(in.Box.BoxID);
    p.DeviceName = std::move(in.Box.BoxName);
    p.Customer = in.Box.Customer;
    return p;
}

Ferolin::Ferolin(std::string name, std::shared_ptr<users::User> user, Options options)
    : ProxyDevice(std::move(name), std::move(user), std::move(options)) {}

void Ferolin::UpdateStatus(const zone::Reading& now, ::devices::ferolin::Status status) {
    std::unique_lock lock(mux_);
    latency_.Add(status.Latency);
    status_ = std::move(status);
    lastSeen_ = now;
}

std::string Ferolin::DeviceID() const {
    std::shared_lock lock(mux_);
    return status_.FerolinID;
}

std::int64_t Ferolin::FileNumber() const {
    std::shared_lock lock(mux_);
    return status_.FileNumber;
}

bool Ferolin::Disconnected() const {
    const zone::Reading now = ProxyOptions().clock->Now();
    std::shared_lock lock(mux_);
    return lastSeen_.Until(now) > onlinedecoder::kStale;
}

bool Ferolin::IsExpired() {
    const zone::Reading now = ProxyOptions().clock->Now();
    std::shared_lock lock(mux_);
    return RegisteredStreams() == 0 && lastSeen_.Until(now) > onlinedecoder::kExpiry;
}

zone::Time Ferolin::Time(zone::Location) {
    const zone::Time now = ProxyOptions().clock->Now().wall;
    std::shared_lock lock(mux_);
    return Estimate(status_, latency_.Avg(), now);
}

types::DeviceEntryData Ferolin::DeviceEntryData(std::optional<zone::Time> startDay, std::optional<zone::Location> loc) {
    const zone::Reading now = ProxyOptions().clock->Now();
    const zone::Location z = loc.value_or(zone::Location::UTC());
    ExtStatus ext;
    {
        std::unique_lock lock(mux_);
        if (lastSeen_.Until(now) > onlinedecoder::kStale)
            status_.ConnStatus = ::devices::ConnectionStatus::kDisconnected;
        static_cast<::devices::ferolin::Status&>(ext) = status_;
        ext.Time = TimestampOf(Estimate(status_, latency_.Avg(), now.wall).In(z));
    }
    ext.DayZeroTime = ::devices::Duration(StatusDayZeroTime(startDay, TimeOf(ext.Time).In(z)));
    types::DeviceEntryData e;
    e.Name = ProxyName();
    e.Type = ::devices::DeviceType(::devices::kFerolin);
    e.Customer = CustomerNo();
    e.LastSeen = zone::Reading::Of(TimeOf(ext.Received));
    e.Connected = ext.ConnStatus != ::devices::ConnectionStatus::kDisconnected;
    e.Status = StatusRecord::Of(std::move(ext));
    e.Manual = false;
    return e;
}

Result<std::optional<CommandResponse>> Ferolin::Command(std::string_view, std::string_view) {
    return std::unexpected(notSupported());
}

Result<std::string> Ferolin::File(std::int64_t) { return std::unexpected(notSupported()); }

Result<std::vector<::devices::File>> Ferolin::Files() { return std::unexpected(notSupported()); }

std::shared_ptr<PassingStream> Ferolin::GetPassingsStream() {
    return std::make_shared<onlinedecoder::Stream>(shared_from_this());
}

Result<types::FileIndex> Ferolin::startPosition() {
    const auto ctx = onlinedecoder::rpcli::WithTimeout(onlinedecoder::kCountLimit);
    auto conn = onlinedecoder::ProxyClient(Customer());
    if (!conn) return std::unexpected(conn.error());
    const std::int64_t fileNo = FileNumber();
    auto count =
        (*conn)->GetDetectionCount(ctx, CustomerNo(), ProxyName(), ::devices::DeviceType(::devices::kFerolin), fileNo);
    if (!count) {
        // Only a broken link is worth dialling anew; a refusal of the proxy would break every other
        // stream of the customer for nothing.
        if (onlinedecoder::IsTransportFailure(count.error())) Customer().CloseRPCConn();
        return std::unexpected(count.error());
    }
    return types::FileIndex{fileNo, *count};
}

}  // namespace timing::devices::types::ferolin
