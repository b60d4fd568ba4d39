// calbrix: the records of a calbrix timing system: its status, in groups as the device reports it, and
// its passings (keys in lower case, most of them left out when empty).
//
//   devices::calbrix::StatusData status;
//   eventmodel::record::ReadJSON(json, status);
//   status.SetDeviceType(devices::kCalbrixOnline);    // the JSON does not carry it
//   status.DeviceID();                                // status.System.DeviceID
//   auto passing = eventmodel::record::FromJSON<devices::calbrix::Passing>(detection);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/activebox/activebox.h"
#include "devices/devices.h"

namespace devices::calbrix {

// ---- status ----

// The device itself. JSON keys are the field names.
struct SystemStatus {
    std::string DeviceID{};
    std::string DeviceName{};
    std::string Firmware{};
    float Temperature = 0;
};
const record::Table& JSONTable(const SystemStatus*);

// The device's clock: "Time", "DeviceTimeAtRequest", "Received", "Offset" (seconds; left out when 0).
struct TimeStatus {
    record::Timestamp Now{};
    record::Timestamp DuringRequest{};
    record::Timestamp Received{};
    std::int64_t Offset = 0;
};
const record::Table& JSONTable(const TimeStatus*);

// Where the device's passing memory stands. JSON keys are the field names.
struct DataStatus {
    std::int64_t FileNumber = 0;
    std::int64_t PassingNo = 0;
    std::int64_t PassingID = 0;
};
const record::Table& JSONTable(const DataStatus*);

// An active-loop input and the boxes it hears. JSON keys are the field names.
struct ActiveStatus {
    bool Connected = false;
    std::int64_t Channel = 0;
    std::int64_t LoopID = 0;
    std::int64_t LoopStatus = 0;
    std::int64_t LoopPower = 0;
    record::List<activebox::Beacon> Boxes{};
};
const record::Table& JSONTable(const ActiveStatus*);

// The passive reader and its elements. JSON keys are the field names.
struct PassiveStatus {
    record::List<std::int64_t> Elements{};
    record::List<std::string> ElementIDs{};
    std::int64_t TransponderType = 0;
    std::int64_t Power = 0;
};
const record::Table& JSONTable(const PassiveStatus*);

// One battery. JSON keys are the field names.
struct BatteryStatus {
    std::int64_t State = 0;
    std::int64_t Remaining = 0;
    std::int64_t Level = 0;
    bool Installed = false;
};
const record::Table& JSONTable(const BatteryStatus*);

// The power supply. JSON keys are the field names.
struct PowerStatus {
    std::int64_t Source = 0;
    BatteryStatus Battery1{};
    BatteryStatus Battery2{};
};
const record::Table& JSONTable(const PowerStatus*);

// Timing settings. JSON keys are the field names.
struct SettingsStatus {
    std::int64_t DeadTime = 0;
    std::int64_t ReactionTime = 0;
};
const record::Table& JSONTable(const SettingsStatus*);

// The status of a timing system. JSON keys are the field names; the device type is not in JSON.
class StatusData : public devices::StatusData {
public:
    std::int64_t Customer = 0;
    SystemStatus System{};
    TimeStatus Time{};
    devices::Position Position{};
    DataStatus Data{};
    ActiveStatus ActiveInternal{};
    ActiveStatus ActiveExternal{};
    PassiveStatus Passive{};
    PowerStatus Power{};
    SettingsStatus Settings{};
    ConnectionStatus ConnStatus = ConnectionStatus::kDisconnected;

    // Returns the device ID of System.
    std::string DeviceID() const override { return System.DeviceID; }
    // Returns the type set by the driver that filled the record ("Calbrix" or "CalbrixOnline"); empty
    // for a record read from JSON alone.
    ::devices::DeviceType DeviceType() const override { return deviceType_; }
    // Sets the type the record belongs to.
    void SetDeviceType(::devices::DeviceType type) { deviceType_ = std::move(type); }

private:
    ::devices::DeviceType deviceType_;
};
const record::Table& JSONTable(const StatusData*);

// ---- passings ----

// Where a passing lies in the device's memory: "file", "no" (each left out when 0).
struct PassingNo {
    std::int64_t File = 0;
    std::int64_t No = 0;
};
const record::Table& JSONTable(const PassingNo*);

// The source of a passing: "device_id", "device_name", "input", "no" (each left out when empty) and
// "customer" (always written).
struct PassingSrc {
    std::string DeviceId{};
    std::string DeviceName{};
    std::string Input{};
    std::int64_t No = 0;
    std::int64_t Customer = 0;
};
const record::Table& JSONTable(const PassingSrc*);

// An active transponder's data: "wuc", "bat", "temp" (each left out when 0).
struct ActTranspData {
    std::int64_t Wuc = 0;
    std::int64_t Bat = 0;
    std::int64_t Temp = 0;
};
const record::Table& JSONTable(const ActTranspData*);

// A passive transponder's data: "order_id" (left out when 0).
struct PasTranspData {
    std::int64_t OrderId = 0;
};
const record::Table& JSONTable(const PasTranspData*);

// The transponder of a passing: "id", "active", "passive" (each left out when empty or absent).
struct PassingTransponder {
    std::string Id{};
    std::optional<ActTranspData> Active{};
    std::optional<PasTranspData> Passive{};
};
const record::Table& JSONTable(const PassingTransponder*);

// A location: "lat", "long", "alt" (each left out when 0).
struct Location {
    double Lat = 0;
    double Long = 0;
    double Alt = 0;
};
const record::Table& JSONTable(const Location*);

// The active-loop data of a passing: "loop_only", "loop_id", "channel", "flags" (each left out when empty).
struct ActData {
    bool LoopOnly = false;
    std::int64_t LoopId = 0;
    std::int64_t Channel = 0;
    std::int64_t Flags = 0;
};
const record::Table& JSONTable(const ActData*);

// One passing of a timing system: "id", "no", "src", "transp" and "time" always written; "time_offset"
// (seconds), "hits", "rssi", "loc", "act_data" and "internal" left out when empty or absent.
struct Passing {
    std::int64_t Id = 0;
    PassingNo No{};
    PassingSrc Src{};
    PassingTransponder Transp{};
    record::Timestamp Time{};
    std::int64_t TimeOffset = 0;
    std::int64_t Hits = 0;
    std::int64_t Rssi = 0;
    std::optional<Location> Loc{};
    std::optional<calbrix::ActData> ActData{};
    std::string Internal{};
};
const record::Table& JSONTable(const Passing*);

}  // namespace devices::calbrix
