// usbbox: the records of a USB timing box: its status with the loop boxes it hears, and its passing memory.
//
//   auto status = eventmodel::record::FromJSON<devices::activebox::usbbox::StatusData>(json);
//   if (status && status->PassingInfo) first = status->PassingInfo->StartID;
#pragma once

#include <cstdint>
#include <optional>

#include "devices/activebox/activebox.h"
#include "devices/devices.h"

namespace devices::activebox::usbbox {

// The number of a box configuration parameter.
using ConfParam = std::int64_t;

// The passing memory of a box. JSON keys are the field names.
struct PassingInfo {
    std::int64_t Count = 0;
    std::uint32_t StartID = 0;
    std::uint64_t StartTick = 0;
    record::Timestamp StartTime{};
    Duration StartDayZeroTime{};
    std::uint32_t LastID = 0;
    std::uint64_t LastTick = 0;
    record::Timestamp LastTime{};
    Duration LastDayZeroTime{};
};
const record::Table& JSONTable(const PassingInfo*);

// The status of a USB box. JSON keys are the field names; an absent list or passing memory is null.
struct StatusData {
    std::int64_t ID = 0;
    std::int64_t FirmwareVersion = 0;
    std::int64_t HardwareVersion = 0;
    std::int64_t BoxType = 0;
    std::int64_t BatteryVoltage = 0;
    std::int64_t BatteryState = 0;
    std::int64_t BatteryLevel = 0;
    float InternalTemperature = 0;
    std::uint64_t Tick = 0;
    std::int64_t SupplyVoltage = 0;
    std::int64_t Channel = 0;
    std::int64_t LoopStatus = 0;
    std::int64_t LoopID = 0;
    std::int64_t LoopPower = 0;
    std::int64_t BeepOut = 0;
    record::List<Beacon> Boxes{};
    std::optional<usbbox::PassingInfo> PassingInfo{};
    OperationMode Mode = 0;
};
const record::Table& JSONTable(const StatusData*);

}  // namespace devices::activebox::usbbox
