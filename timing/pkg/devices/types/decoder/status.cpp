// The status poll and the status record of a decoder.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "devices/fields.h"
#include "lib/gofmt/gofmt.h"
#include "lib/log/log.h"
#include "timing/pkg/devices/types/beacons/beacons.h"
#include "timing/pkg/devices/types/decoder/decoder.h"
#include "timing/pkg/devices/types/decoder/internal/internal.h"

namespace timing::devices::types::decoder {

namespace errors = ::lib::log::errors;
using ::devices::activebox::Beacon;
using internal::parseFloat;
using internal::parseFloat64;
using internal::parseInt;
using internal::splitFields;

const record::Table& JSONTable(const ExtStatus*) {
    using T = ExtStatus;
    static constexpr record::Field kFields[] = {
        record::Embed<ExtStatus, ::devices::decoder::Status>(),
        record::F<&T::DayZeroTime>("DayZeroTime"),
    };
    static constexpr record::Table kTable{"ExtStatus", kFields};
    return kTable;
}

namespace {

bool flag(std::string_view f) { return f == "1"; }

}  // namespace

Result<std::vector<std::string>> Decoder::commandFields(std::string_view command) {
    auto answer = executeExt(command, opt_.commandTimeout, false);
    if (!answer) return std::unexpected(answer.error());
    std::vector<std::string> out;
    for (std::string_view f : splitFields(*answer)) out.emplace_back(f);
    return out;
}

void Decoder::pollStatus() {
    // One line per cause, without a stack: a short answer is the decoder's doing, and it repeats on
    // every poll until the decoder answers in full.
    if (auto err = updateStatus(true)) {
        if (std::string cause = err.Text(); cause != lastStatusError_) {
            lib::log::Warn().Msg("decoder could not retrieve status: " + cause);
            lastStatusError_ = std::move(cause);
        }
    } else if (!lastStatusError_.empty()) {
        lib::log::Info().Msg("decoder status retrieved again");
        lastStatusError_.clear();
    }
    {
        std::unique_lock lock(statusMux_);
        status_.ConnStatus = connStatus_.Get();
    }
    if (streamList_.Count() > 0) return;
    // Idle: the decoder is connected only while it is polled.
    closeConn();
    if (opt_.pause) {
        opt_.pause(opt_.idlePause);
        return;
    }
    std::unique_lock lock(closeMu_);
    closeCv_.wait_for(lock, opt_.idlePause, [&] { return closed_; });
}

Error Decoder::updateStatus(bool full) {
    {
        auto answer = executeExt("GETSTATUS", opt_.commandTimeout, false);
        if (!answer) return answer.error();
        if (auto err = applyDecoderStatus(*answer)) return err;
    }
    if (auto err = getDeviceID()) return err;
    if (!full) return {};
    const float protocol = protocol_.load();
    if (protocol >= 1.5f) {
        auto f = commandFields("GETCONFIG;UPLOAD;CUSTNO");
        if (!f) return f.error();
        if (f->size() < 4) return errors::New("answer too short");
        auto no = internal::atoi((*f)[3]);
        if (!no) return errors::New("invalid customer nr");
        std::unique_lock lock(statusMux_);
        status_.Customer = *no;
    }
    bool needFirmware;
    {
        std::shared_lock lock(statusMux_);
        needFirmware = status_.Firmware.empty();
    }
    if (protocol >= 1.5f && needFirmware) {
        auto answer = executeExt("GETFIRMWAREVERSION", opt_.commandTimeout, false);
        if (!answer) return answer.error();
        const auto f = splitFields(*answer);
        if (f.size() < 2) return errors::Errorf("answer for GETFIRMWAREVERSION too short: %s", *answer);
        std::unique_lock lock(statusMux_);
        status_.Firmware = std::string(f[1]);
    }
    if (auto err = getTimeLocation()) return err;
    bool extConnected;
    {
        std::shared_lock lock(statusMux_);
        extConnected = status_.ActiveExtConnected;
    }
    if (extConnected) {
        if (auto err = getBeacons()) return err;
    } else {
        std::unique_lock lock(statusMux_);
        status_.ActiveExtension.reset();
        status_.Boxes.reset();
    }
    if (auto counted = readCount(); !counted) return counted.error();
    if (protocol >= 1.5f) {
        std::int64_t values[2] = {0, 0};
        const std::string_view names[2] = {"DEADTIME", "REACTIONTIME"};
        const std::string_view what[2] = {"dead time", "reaction time"};
        for (int i = 0; i < 2; ++i) {
            const std::string command = "GETCONFIG;DETECTION;" + std::string(names[i]);
            auto answer = executeExt(command, opt_.commandTimeout, false);
            if (!answer) return answer.error();
            const auto f = splitFields(*answer);
            if (f.size() < 4) return errors::New("answer for " + command + " too short: " + *answer);
            auto v = internal::atoi(f[3]);
            if (!v) return errors::WithMsg(v.error(), "error parsing " + std::string(what[i]));
            values[i] = *v;
        }
        {
            std::unique_lock lock(statusMux_);
            status_.DeadTime = values[0];
            status_.ReactionTime = values[1];
        }
        auto answer = executeExt("GETCONFIG;DETECTION;NOTIFICATION", opt_.commandTimeout, false);
        if (!answer) return answer.error();
        const auto f = splitFields(*answer);
        if (f.size() < 4) return errors::New("answer for GETCONFIG;DETECTION;NOTIFICATION too short: " + *answer);
        std::unique_lock lock(statusMux_);
        status_.Notification = std::string(f[3]);
    }
    bool needUHF;
    {
        std::shared_lock lock(statusMux_);
        needUHF = status_.UHFFrequencyRegion.empty();
    }
    if (needUHF) {
        if (auto err = getUHFInfo()) return err;
    }
    return getInterfaces();
}

Result<FileIndex> Decoder::readCount() {
    auto answer = executeExt("PASSINGS", opt_.commandTimeout, false);
    if (!answer) return std::unexpected(answer.error());
    const auto f = splitFields(*answer);
    if (f.size() < 2) return std::unexpected(errors::Errorf("invalid passings return: %s", *answer));
    auto count = internal::atoi(f[1]);
    if (!count) return std::unexpected(errors::WithMsg(count.error(), "passings didn't return a number"));
    std::int64_t fileNo = FileNumber();
    if (f.size() >= 3) {
        auto file = internal::atoi(f[2]);
        if (!file) return std::unexpected(errors::WithMsg(file.error(), "passings didn't return a number as file"));
        // An old decoder leaves the file out; an empty field reads 0.
        if (!f[2].empty()) fileNo = *file;
    }
    std::unique_lock lock(statusMux_);
    status_.RecordsCount = *count;
    // The count is of the file named: a reconnect reads it before the next status.
    status_.FileNumber = fileNo;
    return FileIndex{fileNo, *count};
}

Result<FileIndex> Decoder::currentPlace() {
    auto answer = executeExt("GETSTATUS", opt_.commandTimeout, false);
    if (!answer) return std::unexpected(answer.error());
    if (auto err = applyDecoderStatus(*answer)) return std::unexpected(err);
    return readCount();
}

Error Decoder::applyDecoderStatus(std::string_view answer) {
    // Only the status answer itself: another answer of ten fields would fill the record with its own.
    if (!internal::answers("GETSTATUS", answer)) {
        return errors::Errorf("not a GETSTATUS answer on %s: %s", ip_, std::string(answer));
    }
    const auto f = splitFields(answer);
    if (f.size() < 10) return errors::Errorf("decoder status too short on %s: %s", ip_, std::string(answer));
    const zone::Reading now = opt_.clock->Now();
    std::unique_lock lock(statusMux_);
    auto& s = status_;
    received_ = now;
    s.Received = TimestampOf(now.wall);
    s.DeviceTimeAtRequest = TimestampOf(parseTime(f[1], f[2]));
    s.HasPower = flag(f[3]);
    s.Antennas = std::string(f[4]);
    s.IsInTimingMode = flag(f[5]);
    s.FileNumber = parseInt(f[6]);
    if (flag(f[7])) {
        s.Position.Flag = ::devices::PositionFlag{'S'};
        const auto ll = splitFields(f[8], ',');
        if (ll.size() == 2) {
            s.Position.Latitude = parseFloat64(ll[0]);
            s.Position.Longitude = parseFloat64(ll[1]);
        } else {
            s.Position.Latitude = 0;
            s.Position.Longitude = 0;
        }
    } else {
        s.Position.Flag = ::devices::PositionFlag{'U'};
    }
    s.ReaderIsHealthy = flag(f[9]);
    const std::size_t n = f.size();
    if (n >= 14) {
        s.BatteryCharge = parseInt(f[10]);
        s.BoardTemperature = parseFloat(f[11]);
        s.ReaderTemperature = parseFloat(f[12]);
        s.UHFFrequency = parseInt(f[13]);
    }
    if (n >= 15) s.ActiveExtConnected = flag(f[14]);
    if (n >= 20) {
        s.ActiveExtChannel = parseInt(f[15]);
        s.ActiveExtLoopID = parseInt(f[16]);
        s.ActiveExtLoopPower = std::string(f[17]);
        s.ActiveExtLoopConnected = flag(f[18]);
        s.ActiveExtLoopUnderPower = flag(f[19]);
    }
    if (n >= 22) {
        s.TimeIsRunning = flag(f[20]);
        s.TimeSource = parseInt(f[21]);
    } else {
        s.TimeIsRunning = true;
    }
    if (n >= 24) {
        s.AutomaticStandbyEnabled = flag(f[22]);
        s.IsInStandby = flag(f[23]);
    }
    if (n >= 25) s.ErrorFlags = internal::parseUInt32(f[24]);
    if (n >= 26) s.External12Volt = parseFloat(f[25]);
    if (n >= 27) s.BatteryVolt = parseFloat(f[26]);
    if (n >= 28) s.BatteryHours = parseInt(f[27]);
    s.ConnStatus = connStatus_.Get();
    s.Protocol = protocol_.load();
    return {};
}

Error Decoder::getDeviceID() {
    if (protocol_.load() < 1.5f) return {};
    auto answer = executeExt("GETCONFIG;GENERAL;BOXNAME", opt_.commandTimeout, false);
    if (!answer) return answer.error();
    // The name and ID come from this answer alone: taken from another one they would file every
    // passing under a decoder that does not exist.
    if (!internal::answers("GETCONFIG;GENERAL;BOXNAME", *answer))
        return errors::Errorf("not a BOXNAME answer: %s", *answer);
    const auto f = splitFields(*answer);
    if (f.size() < 5) return errors::Errorf("answer too short: %s", *answer);
    if (f.back().empty()) return errors::Errorf("empty deviceID returned: %s", *answer);
    std::unique_lock lock(statusMux_);
    status_.DecoderName = std::string(f[3]);
    status_.DecoderID = std::string(f.back());
    return {};
}

Error Decoder::getTimeLocation() {
    std::string zoneName;
    std::int64_t offset = 0;
    if (protocol_.load() < 2.3f) {
        const zone::Time now = zone::Time::Now().Local();
        zoneName = std::string(now.ZoneAbbreviation());
        offset = now.Offset();
    } else {
        auto tz = executeExt("GETCONFIG;GENERAL;TIMEZONE", opt_.commandTimeout, false);
        if (!tz) return tz.error();
        const auto f = splitFields(*tz);
        if (f.size() < 4) return errors::Errorf("answer for GETCONFIG;GENERAL;TIMEZONE too short: %s", *tz);
        zoneName = std::string(f[3]);
        auto sys = executeExt("GETSYSTIME", opt_.commandTimeout, false);
        if (!sys) return sys.error();
        const auto g = splitFields(*sys);
        if (g.size() < 4) return errors::Errorf("answer for GETSYSTIME too short: %s", *sys);
        // date;time;+hh:mm
        const std::string_view off = g[3];
        const bool ok = off.size() == 6 && (off[0] == '+' || off[0] == '-') && off[3] == ':';
        auto hh = ok ? internal::atoi(off.substr(1, 2)) : Result<std::int64_t>(std::unexpected(errors::New("")));
        auto mm = ok ? internal::atoi(off.substr(4, 2)) : Result<std::int64_t>(std::unexpected(errors::New("")));
        auto reading =
            ::devices::decoder::ParseTime(std::string(g[1]) + ";" + std::string(g[2]), zone::Location::UTC());
        if (!ok || !hh || !mm || !reading || off[1] == '+' || off[1] == '-' || off[4] == '+' || off[4] == '-') {
            return errors::New("parsing time " + lib::gofmt::Quote(fmt::format("{};{};{}", g[1], g[2], g[3])) +
                               ": cannot parse decoder clock reading");
        }
        offset = (off[0] == '-' ? -1 : 1) * (*hh * 3600 + *mm * 60);
        clockOffset_.store(offset);
    }
    std::unique_lock lock(statusMux_);
    status_.TimeZone = std::move(zoneName);
    status_.UtcOffset = offset;
    return {};
}

namespace {

Result<Beacon> parseBeacon(std::string_view field, float protocol) {
    const auto it = splitFields(field, ',');
    if (it[0] == "ERROR") return std::unexpected(errors::New("DeviceServer returned error"));
    if (it.size() < 12) return std::unexpected(errors::Errorf("decoder beacon too short: %s", std::string(field)));
    Beacon b;
    b.ID = parseInt(it[0]);
    b.IsActiveExt = flag(it[1]);
    b.Channel = parseInt(it[2]);
    b.LoopID = parseInt(it[3]);
    std::string power(it[4]);
    std::erase(power, '%');
    b.LoopPower = parseInt(power);
    b.LoopStatus = it[5] != "1" ? 1 : (it[6] == "1" ? 2 : 0);
    b.PowerConn = it[7] == "1" ? 2 : 0;
    b.PowerStatus = b.PowerConn == 2 ? static_cast<std::int64_t>(std::trunc(parseFloat(it[8])))
                                     : static_cast<std::int64_t>(std::trunc(10 * parseFloat(it[9])));
    b.NoiseAvg = parseInt(it[10]);
    b.NoisePeak = parseInt(it[11]);
    if (protocol >= 2.3f) {
        if (it.size() < 20) {
            lib::log::Error().Msg(lib::gofmt::Sprintf("decoder beacon too short for v2.3: %s", std::string(field)));
        } else {
            b.TransLQI = parseInt(it[12]);
            b.TransRSSI = parseInt(it[13]);
            b.BeaconLQI = parseInt(it[14]);
            b.BeaconRSSI = parseInt(it[15]) - 90;
            b.Mode = static_cast<::devices::activebox::OperationMode>(parseInt(it[16]));
            b.BeaconIndex = parseInt(it[17]);
            b.BeaconTimestamp = std::string(it[18]);
            b.ChannelSwitchingMode = std::string(it[19]);
        }
    }
    return b;
}

}  // namespace

Error Decoder::getBeacons() {
    std::vector<Beacon> reported;
    const float protocol = protocol_.load();
    if (protocol >= 1.5f) {
        auto answer = executeExt("GETACTIVESTATUS", opt_.commandTimeout, false);
        if (!answer) return answer.error();
        const auto f = splitFields(*answer);
        const record::Timestamp now = TimestampOf(opt_.clock->Now().wall);
        for (std::size_t i = 1; i < f.size(); ++i) {
            auto b = parseBeacon(f[i], protocol);
            if (!b) return b.error();
            b->Connected = true;
            b->LastSeen = now;
            reported.push_back(std::move(*b));
        }
    }
    const bool reset = streamList_.Count() == 0;
    const zone::Time since = streamList_.Since().wall;
    std::unique_lock lock(statusMux_);
    for (const Beacon& b : reported) {
        if (b.IsActiveExt) status_.ActiveExtension = b;
    }
    std::vector<Beacon> known = status_.Boxes.value_or(std::vector<Beacon>{});
    auto merged =
        beacons::Update(reset, since, status_.ActiveExtLoopID, status_.ActiveExtChannel, reported, std::move(known));
    status_.Boxes = std::move(merged);
    return {};
}

Error Decoder::getUHFInfo() {
    if (protocol_.load() < 2.8f) return {};
    auto answer = executeExt("GETUHFINFO", opt_.commandTimeout, false);
    if (!answer) return answer.error();
    const auto f = splitFields(*answer);
    if (f.size() < 2) return errors::New("answer for GETUHFINFO too short: " + *answer);
    std::map<std::int64_t, std::string> options;
    for (std::size_t i = 2; i < f.size(); ++i) {
        const auto items = splitFields(f[i], ',');
        if (items.size() < 2) {
            lib::log::Error().Msg(lib::gofmt::Sprintf("GETUHFINFO: invalid format: %s", *answer));
            continue;
        }
        auto key = internal::atoi(items[0]);
        if (!key) lib::log::Error().Err(key.error(), lib::gofmt::Sprintf("GETUHFINFO: invalid format: %s", *answer));
        options[key ? *key : 0] = std::string(items[1]);
    }
    std::unique_lock lock(statusMux_);
    status_.UHFFrequencyRegion = std::string(f[1]);
    status_.UHFFrequencyOptions = std::move(options);
    return {};
}

Error Decoder::getInterfaces() {
    std::vector<::devices::decoder::NetworkInterface> list;
    if (protocol_.load() >= 2.9f) {
        auto answer = executeExt("GETINTERFACES", opt_.commandTimeout, false);
        if (answer) {
            const auto f = splitFields(*answer);
            if (f.size() < 5) return errors::New("answer for GETINTERFACES too short: " + *answer);
            for (std::size_t i = 1; i < f.size(); ++i) {
                const auto items = splitFields(f[i], ',');
                if (items.size() < 3) {
                    lib::log::Error()
                        .String("field", std::string(f[i]))
                        .Msg("GETINTERFACES: invalid interface: " + *answer);
                    continue;
                }
                ::devices::decoder::NetworkInterface ni;
                ni.Name = std::string(items[0]);
                ni.Active = items[1] == "1";
                auto st = internal::atoi(items[2]);
                if (!st) lib::log::Error().Err(st.error(), "GETINTERFACES: invalid status: " + *answer);
                ni.Status = st ? *st : 0;
                list.push_back(std::move(ni));
            }
        }
    }
    std::unique_lock lock(statusMux_);
    if (list.empty()) {
        status_.NetworkInterfaces.reset();
    } else {
        status_.NetworkInterfaces = std::move(list);
    }
    return {};
}

types::DeviceEntryData Decoder::DeviceEntryData(std::optional<zone::Time> startDay, std::optional<zone::Location>) {
    ExtStatus ext;
    zone::Reading received;
    {
        std::shared_lock lock(statusMux_);
        static_cast<::devices::decoder::Status&>(ext) = status_;
        received = received_;
    }
    const zone::Reading now = opt_.clock->Now();
    const zone::Time deviceNow = TimeOf(ext.DeviceTimeAtRequest).UTC().Add(received.Until(now));
    ext.Time = TimestampOf(deviceNow);
    if (ext.Boxes)
        for (Beacon& b : *ext.Boxes) b.SinceLastSeen = ::devices::Duration(now.wall.Sub(TimeOf(b.LastSeen)));
    ext.DayZeroTime = ::devices::Duration(StatusDayZeroTime(startDay, deviceNow));
    types::DeviceEntryData e;
    e.Name = ip_;
    e.Type = ::devices::DeviceType(::devices::kDecoder);
    e.Customer = 0;
    e.LastSeen = zone::Reading::Of(TimeOf(ext.Received));
    e.Connected = ext.ConnStatus != ::devices::ConnectionStatus::kDisconnected;
    e.Status = StatusRecord::Of(std::move(ext));
    e.Manual = manuallyAdded_;
    return e;
}

void Decoder::RemoveLoopBox(std::int64_t boxID) {
    std::unique_lock lock(statusMux_);
    if (!status_.Boxes) return;
    auto& boxes = *status_.Boxes;
    auto it = std::find_if(boxes.begin(), boxes.end(), [&](const Beacon& b) { return b.ID == boxID; });
    if (it != boxes.end()) boxes.erase(it);
}

}  // namespace timing::devices::types::decoder
