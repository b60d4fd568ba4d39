#include "devices/zvsp/rpconv/rpconv.h"

#include <limits>
#include <utility>

#include "devices/zvsp/rpconv/internal/steps.h"
#include "lib/log/log.h"

namespace devices::zvsp::rpconv {

namespace errors = lib::log::errors;

namespace internal {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

record::Timestamp timestampOf(const zone::Time& t) {
    return record::Timestamp{t.Unix(), static_cast<std::int32_t>(t.Nanosecond()), t.Offset()};
}

ConnectionStatus connectionOf(std::int64_t v) {
    return static_cast<ConnectionStatus>(static_cast<std::int8_t>(static_cast<std::uint8_t>(v & 0xFF)));
}

}  // namespace

zone::Time fromTimestamp(const google::protobuf::Timestamp& ts) {
    return zone::Time::FromUnix(ts.seconds(), ts.nanos(), zone::Location::UTC());
}

std::int64_t fromDuration(const google::protobuf::Duration& d) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    const std::int64_t secs = d.seconds();
    std::int64_t ns = 0;
    // Past the range either way the span is clamped toward the sign of its seconds, as the seconds
    // outweigh the nanoseconds; a span of zero seconds always fits.
    if (__builtin_mul_overflow(secs, kNanosPerSecond, &ns) || __builtin_add_overflow(ns, d.nanos(), &ns)) {
        return secs < 0 ? kMin : kMax;
    }
    return ns;
}

record::Timestamp fromSince(const google::protobuf::Duration& d, const zone::Time& now) {
    const std::int64_t ns = fromDuration(d);
    if (ns == std::numeric_limits<std::int64_t>::max()) return record::Timestamp{};
    // The most negative span has no positive counterpart: step past now in two parts.
    if (ns == std::numeric_limits<std::int64_t>::min()) {
        return timestampOf(now.Add(zone::Duration::max()).Add(zone::Duration(1)));
    }
    return timestampOf(now.Add(zone::Duration(-ns)));
}

devices::Position fromPosition(const pb::Position& p) {
    devices::Position out;
    out.Flag.value = p.flag().empty() ? 0 : p.flag()[0];
    out.Latitude = p.latitude();
    out.Longitude = p.longitude();
    out.Altitude = p.altitude();
    return out;
}

ferolin::Acceleration fromAcceleration(const pb::Acceleration& a) { return {a.x(), a.y(), a.z()}; }

std::string fromBoxVariant(pb::FerolinStatus::BoxVariant v) { return pb::FerolinStatus::BoxVariant_Name(v); }
std::string fromBoxMode(pb::FerolinStatus::FerolinMode v) { return pb::FerolinStatus::FerolinMode_Name(v); }
std::string fromBoxPower(pb::PowerStatus v) { return pb::PowerStatus_Name(v); }
std::string fromReaderStatus(pb::FerolinStatus::ReaderStatus v) {
    if (v == pb::FerolinStatus::UNKNOWN) return {};
    return pb::FerolinStatus::ReaderStatus_Name(v);
}

std::optional<activebox::Beacon> fromBeacon(const pb::Beacon* b, const zone::Time& now) {
    if (b == nullptr) return std::nullopt;
    activebox::Beacon out;
    out.ID = b->id();
    out.LoopStatus = b->loop_status();
    out.LoopPower = b->loop_power();
    out.Channel = b->channel();
    out.LoopID = b->loop_id();
    out.PowerConn = b->power_conn();
    out.PowerStatus = b->power_status();
    out.BeaconIndex = b->beacon_index();
    out.IsActiveExt = b->is_active_ext();
    out.Mode = static_cast<activebox::OperationMode>(b->mode());
    out.NoiseAvg = b->noise_avg();
    out.NoisePeak = b->noise_peak();
    out.TransLQI = b->trans_lqi();
    out.TransRSSI = b->trans_rssi();
    out.BeaconLQI = b->beacon_lqi();
    out.BeaconRSSI = b->beacon_rssi();
    out.BeaconTimestamp = b->beacon_timestamp();
    out.ChannelSwitchingMode = b->channel_switching_mode();
    out.Connected = b->connected();
    out.LastSeen = fromSince(b->since_last_seen(), now);
    return out;
}

record::List<activebox::Beacon> fromBeaconList(std::span<const pb::Beacon* const> beacons, const zone::Time& now) {
    std::vector<activebox::Beacon> out;
    out.reserve(beacons.size());
    for (const pb::Beacon* b : beacons) {
        if (auto box = fromBeacon(b, now)) out.push_back(std::move(*box));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

decoder::NetworkInterface fromNetworkInterface(const pb::NetworkInterface& n) {
    return decoder::NetworkInterface{n.name(), n.active(), n.status()};
}

record::List<decoder::NetworkInterface> fromNetworkInterfaces(
    const google::protobuf::RepeatedPtrField<pb::NetworkInterface>& list) {
    if (list.empty()) return std::nullopt;
    std::vector<decoder::NetworkInterface> out;
    out.reserve(list.size());
    for (const auto& n : list) out.push_back(fromNetworkInterface(n));
    return out;
}

std::optional<std::map<std::int64_t, std::string>> fromUHFFrequencyOptions(
    const google::protobuf::Map<std::int32_t, std::string>& options) {
    if (options.empty()) return std::nullopt;
    std::map<std::int64_t, std::string> out;
    for (const auto& [code, name] : options) out.emplace(code, name);
    return out;
}

decoder::Status fromDecoderStatus(const pb::Status& s, const zone::Time& now) {
    const pb::DecoderStatus& in = s.decoder_status();
    decoder::Status out;
    out.Customer = s.customer();
    out.DecoderID = s.device_id();
    out.DecoderName = s.device_name();
    out.Firmware = in.firmware();
    out.RecordsCount = s.records_count();
    zone::Time at = fromTimestamp(s.real_time_at_request());
    // A decoder whose clock runs as a run time reports it one calendar year ahead.
    if (s.is_run_time()) at = at.AddDate(-1, 0, 0);
    out.Time = timestampOf(at);
    out.UtcOffset = s.utc_offset();
    out.TimeZone = s.time_zone_name();
    out.Antennas = in.antennas();
    out.DeadTime = in.dead_time();
    out.ReactionTime = in.reaction_time();
    out.Notification = in.notification();
    out.FileNumber = s.file_no();
    out.Position = fromPosition(s.position());
    out.BatteryCharge = s.battery_charge();
    out.BoardTemperature = s.temperature();
    out.ReaderTemperature = in.reader_temperature();
    out.UHFFrequency = in.uhf_frequency();
    out.UHFFrequencyRegion = in.uhf_frequency_region();
    out.UHFFrequencyOptions = fromUHFFrequencyOptions(in.uhf_frequency_options());
    out.NetworkInterfaces = fromNetworkInterfaces(in.network_interfaces());
    if (in.has_active_extension()) {
        const pb::Beacon& ext = in.active_extension();
        out.ActiveExtension = fromBeacon(&ext, now);
        out.ActiveExtConnected = true;
        out.ActiveExtChannel = ext.channel();
        out.ActiveExtLoopID = ext.loop_id();
        out.ActiveExtLoopPower = std::to_string(ext.loop_power()) + "%";
        out.ActiveExtLoopConnected = ext.loop_status() != 1;
        out.ActiveExtLoopUnderPower = ext.loop_status() == 2;
    }
    out.Boxes = fromBeaconList({in.active_boxes().data(), static_cast<std::size_t>(in.active_boxes().size())}, now);
    out.TimeSource = in.time_source();
    out.Protocol = in.protocol();
    out.External12Volt = in.external_12_volt();
    out.ErrorFlags = static_cast<std::uint32_t>(in.error_flags());
    out.HasPower = in.has_power();
    out.IsInTimingMode = in.is_in_timing_mode();
    out.ReaderIsHealthy = in.reader_is_healthy();
    out.TimeIsRunning = in.time_is_running();
    out.AutomaticStandbyEnabled = in.automatic_standby_enabled();
    out.IsInStandby = in.is_in_standby();
    out.DeviceTimeAtRequest = out.Time;
    out.Received = fromSince(s.since_received(), now);
    out.ConnStatus = connectionOf(s.conn_status());
    return out;
}

ferolin::Status fromFerolinStatus(const pb::Status& s, const zone::Time& now) {
    const pb::FerolinStatus& in = s.ferolin_status();
    ferolin::Status out;
    out.FerolinID = s.device_id();
    out.Protocol = in.protocol();
    out.Customer = s.customer();
    out.FileNumber = s.file_no();
    out.BoxName = s.device_name();
    out.Channel = in.channel();
    out.BatteryCharge = s.battery_charge();
    out.MemoryLeft = in.memory_left();
    out.Noise = in.noise();
    out.Position = fromPosition(s.position());
    out.Cell = in.cell();
    out.LAC = in.lac();
    out.Session = in.session();
    out.Satellites = in.satellites();
    out.RecordsCount = s.records_count();
    out.Temperature = s.temperature();
    out.BoxType = fromBoxVariant(in.box_variant());
    out.BoxMode = fromBoxMode(in.box_mode());
    out.BoxPower = fromBoxPower(in.box_power());
    out.ReaderStatus = fromReaderStatus(in.reader_status());
    out.PLMN = in.net_plmn();
    out.NetProvider = in.net_provider();
    out.NetSignal = in.net_signal();
    out.Watt = in.watt();
    out.Volt = in.volt();
    out.Acceleration = fromAcceleration(in.acceleration());
    out.Latency = in.latency();
    out.BoxHours = in.boxhours();
    out.ReaderPower = in.reader_power();
    out.Received = fromSince(s.since_received(), now);
    out.DeviceTimeAtRequest = timestampOf(fromTimestamp(s.real_time_at_request()));
    out.ConnStatus = connectionOf(s.conn_status());
    return out;
}

}  // namespace internal

Result<pb::DeviceType> ToDeviceType(const devices::DeviceType& type) {
    const std::string& t = type.Text();
    if (t == kDecoder || t == kOnlineDecoder) return pb::OnlineDecoder;
    if (t == kFerolin) return pb::Ferolin;
    if (t == kCalbrix) return pb::Calbrix;
    return std::unexpected(errors::New("unknown device type", errors::Fields{{"type", t}}));
}

Result<devices::DeviceType> FromDeviceType(pb::DeviceType type) {
    switch (type) {
        case pb::OnlineDecoder:
            return devices::DeviceType(kOnlineDecoder);
        case pb::Ferolin:
            return devices::DeviceType(kFerolin);
        case pb::Calbrix:
            return devices::DeviceType(kCalbrix);
        default:
            break;
    }
    return std::unexpected(
        errors::New("unknown device type", errors::Fields{{"type", static_cast<std::int64_t>(type)}}));
}

std::unique_ptr<devices::StatusData> FromDevice(const pb::Status* status, const eventmodel::zone::Time& now) {
    if (status != nullptr) {
        if (status->has_decoder_status()) {
            return std::make_unique<decoder::Status>(internal::fromDecoderStatus(*status, now));
        }
        if (status->has_ferolin_status()) {
            return std::make_unique<ferolin::Status>(internal::fromFerolinStatus(*status, now));
        }
    }
    lib::log::Fatal().Msg("FromDevice: unknown type");
    return nullptr;
}

std::optional<devices::File> FromFile(const pb::File* file) {
    if (file == nullptr) return std::nullopt;
    devices::File out;
    out.Customer = file->customer();
    out.DeviceID = file->device_id();
    out.FileNumber = file->file_no();
    out.Count = file->count();
    out.Created = internal::timestampOf(internal::fromTimestamp(file->created()));
    out.CountWasMissing = false;
    return out;
}

Result<std::vector<DeviceStatus>> FromDeviceListJSON(const pb::GetStatusListJsonReply& reply) {
    std::vector<DeviceStatus> out;
    out.reserve(reply.status_size());
    for (const auto& entry : reply.status()) {
        auto type = FromDeviceType(entry.device_type());
        if (!type) return std::unexpected(type.error());
        out.push_back(DeviceStatus{std::move(*type), entry.status()});
    }
    return out;
}

}  // namespace devices::zvsp::rpconv
