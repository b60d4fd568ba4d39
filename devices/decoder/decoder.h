// decoder: the records of a network decoder: its passings, its status and its network interfaces, with
// the decoder's passing line and the reader of its date-and-time texts.
//
//   auto at = devices::decoder::ParseTime("2024-06-01;12:30:05,25", berlin);   // 12:30:05.250 in Berlin
//   devices::decoder::Passing p;
//   p.PassingNo = 1, p.TranspCode = "KX1234", p.TimeUnparsed = "2024-06-01;12:30:05.250";
//   std::string line = p.ToBytes(2.6f);     // "1;KX1234;2024-06-01;12:30:05.250;...;0;\r\n"
//   auto status = eventmodel::record::FromJSON<devices::decoder::Status>(json);
//   status->ErrorMsgs();                    // {"Active loop error", ...}
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/activebox/activebox.h"
#include "devices/devices.h"
#include "eventmodel/zone/zone.h"

namespace devices::decoder {

// A network interface of a decoder. JSON keys are the field names.
struct NetworkInterface {
    std::string Name{};
    bool Active = false;
    std::int64_t Status = 0;

    // Returns name, ",", "1" or "0" for active, ",", status ("en0,1,2").
    std::string ToString() const;
};
const record::Table& JSONTable(const NetworkInterface*);

// One passing read by a decoder.
struct Passing {
    std::int64_t PassingNo = 0;           // "PassingNo": number of the passing in its file
    std::string TranspCode{};             // "Code"
    std::string TimeUnparsed{};           // "TimeUnparsed": the decoder's date and time, joined by ";"
    record::Timestamp Time{};             // "Time"
    record::Timestamp Received{};         // "Received": when the passing arrived
    bool IsActive = false;                // "IsActive": an active transponder
    bool LoopOnly = false;                // "LoopOnly"
    devices::Position Position{};         // "Position"
    std::int64_t Hits = 0;                // "Hits"
    std::int64_t MaxRSSI = 0;             // "RSSI": the strongest signal
    std::int64_t Battery = 0;             // "Battery", in tenths
    std::int64_t Temperature = 0;         // "Temp"
    std::int64_t WakeupCounter = 0;       // "WUC"
    std::int64_t LoopID = 0;              // "LoopID"
    std::int64_t Channel = 0;             // "Channel"
    std::string InternalData{};           // "InternalData"
    std::int64_t InternalActiveData = 0;  // "InternalActiveData"
    std::string DeviceID{};               // "DeviceID"
    std::string DeviceName{};             // "DeviceName"
    std::int64_t OrderID = 0;             // "OrderID"
    std::int64_t Customer = 0;            // "Customer"
    std::int64_t FileNumber = 0;          // "FileNo"
    std::int64_t MaxRSSIAntenna = 0;      // "MaxRSSIAntenna": antenna of the strongest signal

    // Returns the decoder's passing line for the protocol version: the fields joined by ";" (battery in
    // units with one decimal), the file number from 2.5 on, antenna and device ID from 2.6 on, then CR LF.
    std::string ToBytes(float protocol) const;
    // Appends the ToBytes line to out (a file download is these lines, one per passing).
    void AppendBytes(std::string& out, float protocol) const;
};
const record::Table& JSONTable(const Passing*);

// The status of a decoder; JSON keys as the table in decoder.cpp names them.
struct StatusData : devices::StatusData {
    std::int64_t Customer = 0;
    std::string DecoderID{};    // "ID"
    std::string DecoderName{};  // "DeviceName"
    std::string Firmware{};
    std::int64_t RecordsCount = 0;
    record::Timestamp Time{};
    std::int64_t UtcOffset = 0;  // "TimeZoneOffset": seconds east of UTC
    std::string TimeZone{};
    std::string Antennas{};
    std::int64_t DeadTime = 0;
    std::int64_t ReactionTime = 0;
    std::string Notification{};
    std::int64_t FileNumber = 0;
    devices::Position Position{};
    std::int64_t BatteryCharge = 0;
    float BoardTemperature = 0;
    float ReaderTemperature = 0;
    std::int64_t UHFFrequency = 0;
    std::string UHFFrequencyRegion{};
    std::optional<std::map<std::int64_t, std::string>> UHFFrequencyOptions{};  // keys written as decimal texts
    record::List<NetworkInterface> NetworkInterfaces{};
    std::int64_t ActiveExtChannel = 0;
    std::int64_t ActiveExtLoopID = 0;
    std::string ActiveExtLoopPower{};
    std::int64_t TimeSource = 0;
    std::optional<activebox::Beacon> ActiveExtension{};  // null when absent
    record::List<activebox::Beacon> Boxes{};
    float Protocol = 0;
    float External12Volt = 0;
    std::uint32_t ErrorFlags = 0;
    bool HasPower = false;
    bool IsInTimingMode = false;
    bool ReaderIsHealthy = false;
    bool ActiveExtConnected = false;
    bool ActiveExtLoopConnected = false;
    bool ActiveExtLoopUnderPower = false;
    bool TimeIsRunning = false;
    bool AutomaticStandbyEnabled = false;
    bool IsInStandby = false;
    float BatteryVolt = 0;
    std::int64_t BatteryHours = 0;

    // Returns DecoderID.
    std::string DeviceID() const override { return DecoderID; }
    // Returns "Decoder".
    ::devices::DeviceType DeviceType() const override { return ::devices::DeviceType(kDecoder); }
    // Returns the texts of the set error flags in bit order (bits 0, 4, 5, 6, 8, 9, 10; others have none).
    std::vector<std::string> ErrorMsgs() const;
};
const record::Table& JSONTable(const StatusData*);

// A decoder status as received: its data (keys at the top level), then the request times and the link.
struct Status : StatusData {
    record::Timestamp DeviceTimeAtRequest{};
    record::Timestamp Received{};
    ConnectionStatus ConnStatus = ConnectionStatus::kDisconnected;
};
const record::Table& JSONTable(const Status*);

// Returns the point in time of a decoder text "date;time of day" in loc (UTC by default): the date is
// year-month-day (month and day roll over; year 0 means year 1 with month and day raised by 1), the time
// of day [-]h:m:s[.fraction] ("," also marks the fraction) read on loc's wall clock of that date. A date
// that does not read is logged and counts as the zero point in time; a bad time of day is an error.
lib::log::errors::Result<eventmodel::zone::Time> ParseTime(std::string_view text, eventmodel::zone::Location loc = {});

}  // namespace devices::decoder
