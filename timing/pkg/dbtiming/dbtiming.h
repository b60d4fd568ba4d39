// dbtiming: the records by which the local timing service saves its device connections and running
// exporters, one row each in the tables "connections" and "exporters" (columns named as the fields).
//
//   dbtiming::Connection row = connection.State();
//   std::string json = eventmodel::record::ToJSON(row);
#pragma once

#include <cstdint>
#include <string>

#include "eventmodel/decimal/decimal.h"
#include "eventmodel/record/record.h"

namespace timing::dbtiming {

// The saved state of one device connection.
struct Connection {
    std::string Host{};  // event server of the timing event
    std::int64_t Port = 0;
    std::string EventID{};
    std::int64_t ConnID = 0;  // the connection's ID within the timing event
    std::int64_t UserID = 0;  // customer number of the device's owner; 0 for local devices
    std::string CustMD5{};
    std::string DeviceType{};
    std::string DeviceID{};  // the device's name
    std::string TimingPoint{};
    eventmodel::decimal::Decimal Offset{};
    eventmodel::decimal::Decimal IgnoreBefore{};
    eventmodel::decimal::Decimal IgnoreAfter{};
    std::int64_t LastFileNo = 0;  // position up to which passings were written
    std::int64_t LastPassingNo = 0;
    bool Paused = false;
    std::string Info{};  // the JSON of the connection's counters
};
const eventmodel::record::Table& JSONTable(const Connection*);

// The saved state of one running exporter.
struct Exporter {
    std::string Host{};  // event server of the timing event
    std::int64_t Port = 0;
    std::string EventID{};
    std::int64_t ExporterID = 0;  // the exporter definition's ID in the event
    std::int64_t UserID = 0;      // the user who started it
    std::string WebAddr{};        // the web server's own address given at the start
    std::string TokenForSMS{};    // the JSON form of the exporter's login token; empty without one
    bool Paused = false;
    bool Disconnected = false;
    std::string LastData{};
    std::string LastError{};
    std::int64_t CountReceived = 0;
    std::int64_t CountWritten = 0;
    std::int64_t LastRawDataID = 0;  // a restored exporter continues after it
};
const eventmodel::record::Table& JSONTable(const Exporter*);

}  // namespace timing::dbtiming
