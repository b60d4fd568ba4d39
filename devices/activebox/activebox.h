// activebox: an active-loop box (a beacon) as a decoder, a timing system or a USB box reports it.
//
//   devices::activebox::Beacon box;
//   box.ID = 12, box.LoopStatus = 0b101;
//   box.DeviceName();         // "A12"
//   box.LoopStatusMsgs();     // {"Loop fault", "Loop overvoltage error"}
//   std::string json = eventmodel::record::ToJSON(box);   // BeaconData's keys first, then "Connected", ...
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/devices.h"

namespace devices::activebox {

// The operation mode of a box or beacon.
using OperationMode = std::uint8_t;

// What a box reports of itself. JSON keys are the field names, but "FWVersion"; Tick is not in JSON.
struct BeaconData {
    std::int64_t ID = 0;
    std::int64_t LoopStatus = 0;  // bits: 1 loop fault, 2 loop limit, 4 loop overvoltage
    std::int64_t LoopPower = 0;
    std::int64_t Channel = 0;
    std::int64_t LoopID = 0;
    std::int64_t PowerConn = 0;
    std::int64_t PowerStatus = 0;
    std::int64_t BeaconIndex = 0;
    std::uint64_t Tick = 0;
    bool IsActiveExt = false;
    OperationMode Mode = 0;
    std::int64_t NoiseAvg = 0;
    std::int64_t NoisePeak = 0;
    std::int64_t TransLQI = 0;
    std::int64_t TransRSSI = 0;
    std::int64_t BeaconLQI = 0;
    std::int64_t BeaconRSSI = 0;
    std::string BeaconTimestamp{};
    std::string ChannelSwitchingMode{};
    std::int64_t BeaconSuccessRate = 0;
    float FwVersion = 0;
    std::int64_t BoxType = 0;
    std::int64_t BoxMode = 0;
    std::int64_t Temperature = 0;
    bool BufferOverflow = false;
    std::int64_t BufferFillState = 0;
    std::int64_t AvgTransponderRetries = 0;
    std::int64_t AvgRepeatRetries = 0;

    // Returns "A" followed by the ID.
    std::string DeviceName() const;
    // Returns the texts of the set loop flags, in bit order ("Loop fault", "Loop limit",
    // "Loop overvoltage error"); none for no flag.
    std::vector<std::string> LoopStatusMsgs() const;
};
const record::Table& JSONTable(const BeaconData*);

// A box in a device's box list: its data (keys at the top level) and when it was last heard.
struct Beacon : BeaconData {
    bool Connected = false;
    record::Timestamp LastSeen{};
    Duration SinceLastSeen{};
};
const record::Table& JSONTable(const Beacon*);

}  // namespace devices::activebox
