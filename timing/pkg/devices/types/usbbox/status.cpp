// The status poll, the loop boxes and the device entry of a USB box.
#include <algorithm>

#include "devices/fields.h"
#include "lib/gofmt/gofmt.h"
#include "lib/log/log.h"
#include "timing/pkg/devices/types/beacons/beacons.h"
#include "timing/pkg/devices/types/usbbox/internal/internal.h"
#include "timing/pkg/devices/types/usbbox/usbbox.h"

namespace timing::devices::types::usbbox {

namespace errors = ::lib::log::errors;
using ::devices::activebox::Beacon;
using ::devices::activebox::usbbox::PassingInfo;
using internal::listText;
using internal::parseHex;
using internal::splitFields;

const record::Table& JSONTable(const Status*) {
    using T = Status;
    static constexpr record::Field kFields[] = {
        record::Embed<Status, ::devices::activebox::usbbox::StatusData>(),
        record::F<&T::LastUpdated>("LastUpdated"),
        record::F<&T::DayZeroTime>("DayZeroTime"),
        record::F<&T::Time>("Time"),
        record::F<&T::ConnStatus>("ConnStatus"),
    };
    static constexpr record::Table kTable{"Status", kFields};
    return kTable;
}

namespace {

::devices::ConnectionStatus connStatusOf(bool up) {
    return up ? ::devices::ConnectionStatus::kConnected : ::devices::ConnectionStatus::kDisconnected;
}

}  // namespace

std::int64_t Box::get(std::string_view word, std::string_view index) {
    const std::string cmd = std::string(word) + ";" + std::string(index);
    const char* what =
        word == "INFOGET" ? "error getting info from usbtiming box" : "error getting configuration from usbtiming box";
    auto lines = sendCmd(cmd);
    if (!lines || lines->size() < 2) {
        if (!lines) lib::log::Error().Err(lines.error(), what);
        return 0;
    }
    std::vector<std::string_view> f;
    if (!internal::echoes(*lines, word) || splitFields((*lines)[1], f) != 2) {
        lib::log::Error().Err(errors::Errorf("response invalid: %s", listText(*lines)), what);
        return 0;
    }
    return parseHex(f[1]);
}

void Box::updateStatus() {
    std::uint64_t tick = 0;
    {
        auto lines = sendCmd("TIMESTAMPGET");
        Error err;
        if (!lines) {
            err = lines.error();
        } else if (lines->size() < 2) {
            err = errors::New("wrong amount of lines for TIMESTAMPGET");
        } else {
            tick = static_cast<std::uint64_t>(parseHex((*lines)[1]));
        }
        if (err) {
            lib::log::Error().Err(err, "usbtiming could not retrieve status");
            std::unique_lock lock(statusMux_);
            status_.ConnStatus = connStatusOf(connOpen_.load());
            return;
        }
    }
    const zone::Reading now = opt_.clock->Now();
    ::devices::activebox::usbbox::StatusData d;
    d.ID = get("INFOGET", "01");
    d.Mode = static_cast<::devices::activebox::OperationMode>(get("CONFGET", "05"));
    d.FirmwareVersion = get("INFOGET", "02");
    d.HardwareVersion = get("INFOGET", "03");
    d.BoxType = get("INFOGET", "04");
    d.BatteryVoltage = get("INFOGET", "05");
    d.BatteryState = get("INFOGET", "07");
    d.BatteryLevel = get("INFOGET", "08");
    d.InternalTemperature = static_cast<float>(get("INFOGET", "09"));
    d.SupplyVoltage = get("INFOGET", "0a");
    d.LoopStatus = get("INFOGET", "0b");
    d.Channel = get("CONFGET", "06") + 1;
    d.LoopID = get("CONFGET", "07") + 1;
    d.LoopPower = get("CONFGET", "08");
    d.BeepOut = get("CONFGET", "03");
    std::unique_lock lock(statusMux_);
    auto& s = status_;
    s.ID = d.ID;
    s.Mode = d.Mode;
    s.FirmwareVersion = d.FirmwareVersion;
    s.HardwareVersion = d.HardwareVersion;
    s.BoxType = d.BoxType;
    s.BatteryVoltage = d.BatteryVoltage;
    s.BatteryState = d.BatteryState;
    s.BatteryLevel = d.BatteryLevel;
    s.InternalTemperature = d.InternalTemperature;
    s.SupplyVoltage = d.SupplyVoltage;
    s.LoopStatus = d.LoopStatus;
    s.Channel = d.Channel;
    s.LoopID = d.LoopID;
    s.LoopPower = d.LoopPower;
    s.BeepOut = d.BeepOut;
    s.Tick = tick;
    s.LastUpdated = TimestampOf(now.wall);
    lastUpdated_ = now;
    s.ConnStatus = connStatusOf(connected_.load());
}

Result<PassingInfo> Box::getPassingInfo() {
    auto lines = sendCmd("PASSINGINFOGET");
    if (!lines) return std::unexpected(lines.error());
    auto info = internal::passingInfoOfAnswer(*lines);
    if (!info) return info;
    info->StartTime = TimestampOf(computerTime(info->StartTick));
    info->LastTime = TimestampOf(computerTime(info->LastTick));
    return info;
}

Error Box::addBeaconsToStatus() {
    auto lines = sendCmd("BEACONGET");
    if (!lines) return lines.error();
    if (lines->size() < 2) {
        lib::log::Error().Msgf("BEACONGET returned not enough lines: %v", listText(*lines));
        return errors::Errorf("BEACONGET returned not enough lines: %d", lines->size());
    }
    if (lines->front() != "BEACONGET;00") {
        Error err = errors::Errorf("BEACONGET returned error code %s", lines->front());
        lib::log::Error().Err(err, "");
        return err;
    }
    std::vector<Beacon> reported;
    std::vector<std::string_view> f;
    const record::Timestamp now = TimestampOf(opt_.clock->Now().wall);
    for (std::size_t i = 2; i < lines->size(); ++i) {
        Beacon b = internal::parseBeacon((*lines)[i], f);
        b.Connected = true;
        b.LastSeen = now;
        reported.push_back(std::move(b));
    }
    bool reset;
    zone::Time since;
    {
        std::shared_lock lock(streamListMux_);
        reset = streamList_.empty();
        since = firstStreamStart_.wall;
    }
    std::unique_lock lock(statusMux_);
    std::vector<Beacon> known = status_.Boxes.value_or(std::vector<Beacon>{});
    status_.Boxes = beacons::Update(reset, since, status_.LoopID, status_.Channel, reported, std::move(known));
    return {};
}

void Box::pollStatus() {
    updateStatus();
    if (auto info = getPassingInfo()) {
        std::unique_lock lock(statusMux_);
        status_.PassingInfo = *info;
    }
    (void)addBeaconsToStatus();
    if (StreamCount() > 0) return;
    (void)closeConn();
    linkState_.Closed();  // idle: the box is open only while it is polled
    if (StreamCount() > 0) return;
    (void)waitClosed(opt_.idlePause);
}

types::usbbox::Status Box::GetStatus() const {
    std::shared_lock lock(statusMux_);
    return status_;
}

types::DeviceEntryData Box::DeviceEntryData(std::optional<zone::Time> startDay, std::optional<zone::Location>) {
    types::usbbox::Status copy;
    zone::Reading updated;
    {
        std::shared_lock lock(statusMux_);
        copy = status_;
        updated = lastUpdated_;
    }
    const zone::Reading now = opt_.clock->Now();
    const zone::Time deviceNow = computerTime(copy.Tick).Add(updated.Until(now));
    copy.Time = TimestampOf(deviceNow);
    copy.DayZeroTime = ::devices::Duration(StatusDayZeroTime(startDay, deviceNow));
    if (copy.Boxes) {
        for (Beacon& b : *copy.Boxes) b.SinceLastSeen = ::devices::Duration(now.wall.Sub(TimeOf(b.LastSeen)));
    }
    types::DeviceEntryData e;
    e.Name = Name();
    e.Type = boxType_;
    e.Customer = 0;
    e.LastSeen = zone::Reading::Of(TimeOf(copy.LastUpdated));
    e.Connected = copy.ConnStatus != ::devices::ConnectionStatus::kDisconnected;
    e.Manual = false;
    e.Status = StatusRecord::Of(std::move(copy));
    return e;
}

void Box::RemoveLoopBox(std::int64_t boxID) {
    std::unique_lock lock(statusMux_);
    if (!status_.Boxes) return;
    auto& boxes = *status_.Boxes;
    auto it = std::find_if(boxes.begin(), boxes.end(), [&](const Beacon& b) { return b.ID == boxID; });
    if (it != boxes.end()) boxes.erase(it);
}

}  // namespace timing::devices::types::usbbox
