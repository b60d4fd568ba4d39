// ferolin: the records of a Ferolin track box, reached through the device proxy: its status and its
// track pings (one detection each).
//
//   auto status = eventmodel::record::FromJSON<devices::ferolin::Status>(json);
//   lib::log::Info().Augment(*status).Msg("box status");      // the box's fields on the entry
//   auto ping = eventmodel::record::FromJSON<devices::ferolin::TrackPing>(detection);
#pragma once

#include <cstdint>
#include <string>

#include "devices/devices.h"
#include "lib/log/log.h"

namespace devices::ferolin {

// The acceleration a box measures. JSON keys "X", "Y", "Z".
struct Acceleration {
    std::int64_t X = 0;
    std::int64_t Y = 0;
    std::int64_t Z = 0;
};
const record::Table& JSONTable(const Acceleration*);

// The status of a track box; JSON keys as the table in ferolin.cpp names them.
struct StatusData : devices::StatusData {
    std::string FerolinID{};  // "ID"
    std::int64_t Protocol = 0;
    std::int64_t Customer = 0;  // "CustomerID"
    std::int64_t FileNumber = 0;
    std::string BoxName{};  // "DeviceName"
    std::int64_t Channel = 0;
    record::Timestamp Time{};
    std::int64_t BatteryCharge = 0;
    std::int64_t MemoryLeft = 0;
    std::int64_t Noise = 0;
    devices::Position Position{};
    std::string Cell{};
    std::string LAC{};
    std::int64_t Satellites = 0;
    std::int64_t RecordsCount = 0;
    std::string Session{};
    float Temperature = 0;
    std::string BoxType{};
    std::string BoxMode{};
    std::string BoxPower{};
    std::string ReaderStatus{};
    std::int64_t PLMN = 0;
    std::string NetProvider{};
    std::int64_t NetSignal = 0;
    float Watt = 0;
    float Volt = 0;
    ferolin::Acceleration Acceleration{};
    std::int64_t Latency = 0;  // milliseconds
    std::int64_t BoxHours = 0;
    std::string ReaderPower{};
    std::string BoxError{};

    // Returns FerolinID.
    std::string DeviceID() const override { return FerolinID; }
    // Returns "Ferolin".
    ::devices::DeviceType DeviceType() const override { return ::devices::DeviceType(kFerolin); }
    // Adds the status to the log entry (device, customer, then the box's values, the position among
    // them) and returns the entry: a status is an augmenter of the log.
    lib::log::Entry& AugmentLog(lib::log::Entry& e) const;
};
const record::Table& JSONTable(const StatusData*);

// A track-box status as received: its data (keys at the top level), then when it came and the link.
struct Status : StatusData {
    record::Timestamp Received{};
    record::Timestamp DeviceTimeAtRequest{};
    ConnectionStatus ConnStatus = ConnectionStatus::kDisconnected;
};
const record::Table& JSONTable(const Status*);

// The box part of a track ping. JSON keys are the field names.
struct BoxData {
    std::int64_t Version = 0;
    std::int64_t Customer = 0;
    std::string BoxID{};
    std::string BoxType{};
    std::string BoxName{};
    record::Timestamp BoxTime{};
    devices::Position BoxPos{};
    std::string Cell{};
    std::string LAC{};
    std::int64_t Count = 0;
    std::string Auth{};
};
const record::Table& JSONTable(const BoxData*);

// One detection of a track box. JSON keys are the field names.
struct TrackPing {
    std::int64_t FileNumber = 0;
    BoxData Box{};
    std::int64_t TrackpingNo = 0;
    std::string TranspCode{};
    record::Timestamp Time{};
    record::Timestamp Received{};
    std::int64_t RSSI = 0;
    std::int64_t Hits = 0;
    std::int64_t PeakIndex = 0;
    devices::Position Position{};
    record::Timestamp MinTime{};
    std::int64_t MinRSSI = 0;
    std::int64_t OrderID = 0;
};
const record::Table& JSONTable(const TrackPing*);

}  // namespace devices::ferolin
