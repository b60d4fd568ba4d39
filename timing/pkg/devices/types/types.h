// types: what every timing device looks like to the rest of the local timing service.
//
// This file holds:
//   - Device, LoopBoxReceiverDevice and PassingStream, the operations every driver implements;
//   - DeviceEntryData, a device's entry in device lists, with its StatusRecord and its JSON form;
//   - CommandResponse, the answer of Device::Command;
//   - DayZeroTime, the time of a device clock reading since midnight of the event's first day.
// The clock the drivers and the registry read is in "clock.h"; the one core of the drivers' streams in
// "pushedstream.h" (numbered passings) and "livestream.h" (devices that number nothing); how a
// driver's link holds (LinkState) in "linkstate.h".
//
//   types::DeviceMap list = devices.List(users, std::nullopt, zone::Location::Local());
//   std::string json = types::ToJSON(list, clock.Now());     // {"192.168.1.20":{"Name":...},...}
//   auto stream = device->GetPassingsStream();
//   if (auto err = stream->Start(); !err) {
//       while (auto p = stream->Recv(eventZone)) Handle(*p);
//   }
//   stream->Close();
//   zone::Duration d = types::DayZeroTime(std::nullopt, passingTime, eventZone);   // since midnight
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "devices/devices.h"
#include "eventmodel/record/record.h"
#include "eventmodel/timing.h"
#include "eventmodel/zone/zone.h"
#include "lib/log/errors/errors.h"
#include "timing/pkg/devices/types/linkstate.h"

namespace timing::devices::types {

namespace record = eventmodel::record;
namespace zone = eventmodel::zone;
using ::lib::log::errors::Error;
using ::lib::log::errors::Result;

// ---- status records ----

// A device's status record of any type, shared and never changed: a driver's record with its field
// table, or the JSON of one read back from a device list. Empty: none (JSON null).
class StatusRecord {
public:
    StatusRecord() = default;

    // Returns a status holding the record.
    template <record::Record T>
    static StatusRecord Of(T status) {
        StatusRecord s;
        auto held = std::make_shared<const T>(std::move(status));
        s.table_ = &JSONTable(held.get());
        s.type_ = &typeid(T);
        s.record_ = std::move(held);
        return s;
    }
    // Returns a status holding JSON as it was read (empty text: none).
    static StatusRecord FromRawJSON(record::RawJSON json);

    // Returns whether there is a status.
    bool HasValue() const { return record_ != nullptr || !raw_.IsEmpty(); }
    // Returns the record when it is a T, else null.
    template <class T>
    const T* As() const {
        return type_ != nullptr && *type_ == typeid(T) ? static_cast<const T*>(record_.get()) : nullptr;
    }
    // Returns the JSON read back, empty when the status holds a record or none.
    const record::RawJSON& Raw() const { return raw_; }
    // Appends the JSON of the status: the record's object, the JSON read back, or null.
    void AppendJSON(std::string& out) const;

private:
    std::shared_ptr<const void> record_;
    const record::Table* table_ = nullptr;
    const std::type_info* type_ = nullptr;
    record::RawJSON raw_;
};

// ---- list entries ----

// The entry of one device in device lists.
struct DeviceEntryData {
    std::string Name{};            // the device's Name, the key of the entry
    ::devices::DeviceType Type{};  // the device's DeviceType
    std::int64_t Customer = 0;     // owning proxy user; 0 for devices on this computer or network
    zone::Reading LastSeen{};      // last status answer or report; the zero instant when none is kept
    StatusRecord Status{};         // the driver's status, with the device's time and day-zero time
    bool Manual = false;           // registered by address, not found by a broadcast or probe
    bool Connected = false;        // the driver's link to the device is up (never written to JSON)
};

// Device entries by device name.
using DeviceMap = std::map<std::string, DeviceEntryData>;

// Appends the entry's JSON object: "Name", "Type", "Customer", "LastSeen", "SinceLastSeen" (now minus
// LastSeen in seconds with three decimals; 9223372036.855 for a zero LastSeen), "Status",
// "ManuallyAdded". Connected is not written.
void AppendJSON(std::string& out, const DeviceEntryData& entry, const zone::Reading& now);
// Appends the JSON object of the map: keys in byte order, each value as above.
void AppendJSON(std::string& out, const DeviceMap& entries, const zone::Reading& now);
// Return the JSON texts of an entry and of a map.
std::string ToJSON(const DeviceEntryData& entry, const zone::Reading& now);
std::string ToJSON(const DeviceMap& entries, const zone::Reading& now);
// Return the entry and the map read from their JSON forms; the status is kept as its JSON, LastSeen
// as an instant without steady clock. A value that does not read is an error naming its member.
Result<DeviceEntryData> EntryFromJSON(std::string_view json);
Result<DeviceMap> DeviceMapFromJSON(std::string_view json);

// ---- commands ----

// The answer of Device::Command. JSON keys "data", "success", "error".
struct CommandResponse {
    std::string Data{};  // the device's answer
    bool Success = false;
    std::string Error{};  // the device's error text when Success is false
};
const record::Table& JSONTable(const CommandResponse*);

// ---- devices and streams ----

// Where a stream stands: the file and the passing number of the last passing delivered (or of the
// start position); file 0 for devices without file numbers.
struct FileIndex {
    std::int64_t FileNo = 0;
    std::int64_t PassingNo = 0;
    friend bool operator==(const FileIndex&, const FileIndex&) = default;
};

// One reader of one device's passings. Order of calls: Start or Continue, then Recv in a loop by one
// task, Replay at any time after a successful start, Close at the end (also after a failed start).
// Close may come from another task while Recv waits, and ends that wait.
class PassingStream {
public:
    virtual ~PassingStream() = default;
    // Ends the stream and removes it from its device; a waiting Recv returns none. Later calls do nothing.
    virtual Error Close() = 0;
    // Starts with the passings after passingNo of file fileNo; afterwards FileIndex gives these two.
    // Devices that cannot resume fail with "not supported by this device".
    virtual Error Continue(std::int64_t fileNo, std::int64_t passingNo) = 0;
    // Returns the position of the last passing delivered, or the start position.
    virtual types::FileIndex FileIndex() = 0;
    // Waits for the next passing; none once the stream is closed or has ended. Wall-clock readings
    // without a zone are placed in loc.
    virtual std::optional<eventmodel::Passing> Recv(zone::Location loc) = 0;
    // Delivers the current file again from its first passing (on a started stream).
    virtual Error Replay() = 0;
    // Starts with the passings recorded from now on; a failed stream is not registered with the device.
    virtual Error Start() = 0;
    // Returns how many passings the stream had no room for while its reader took none: a device that
    // cannot send a passing again holds what it sends meanwhile within a bound and drops the rest; a
    // device that keeps its passings waits instead (0).
    virtual std::int64_t Dropped() const { return 0; }
    // Returns how many passings the device pushed past and did not send when asked, which the stream
    // still asks for now and then: 0 for devices that cannot send a passing again.
    virtual std::int64_t Missing() const { return 0; }
    // Returns the place before the lowest passing the device still owes the stream (a gap it pushed
    // past): a saved position to resume from never passes it. None: nothing owed below FileIndex.
    virtual std::optional<types::FileIndex> ResumeLimit() { return std::nullopt; }
};

// A timing device. Every operation may be called from any task at any time until Close.
class Device {
public:
    virtual ~Device() = default;
    // Stops all streams (their Recv returns none), closes the link and stops background work; last call.
    virtual void Close() = 0;
    // Sends one device command, with value as its argument when not empty. Returns the answer, none for
    // a driver without commands, or an error when the command was not sent or is unknown.
    virtual Result<std::optional<CommandResponse>> Command(std::string_view command, std::string_view value) = 0;
    // Return the customer key and number of the owning proxy user; empty and 0 for local devices.
    virtual std::string CustMD5() const = 0;
    virtual std::int64_t CustNo() const = 0;
    // Returns the list entry. startDay: the event's first day when it spans several days; loc: the
    // event's zone. The status carries the device's time now and its day-zero time.
    virtual types::DeviceEntryData DeviceEntryData(std::optional<zone::Time> startDay,
                                                   std::optional<zone::Location> loc) = 0;
    // Returns the hardware identity the device reports; empty until it has.
    virtual std::string DeviceID() const = 0;
    virtual ::devices::DeviceType DeviceType() const = 0;
    // Returns the raw content of one passing file (the device's own lines).
    virtual Result<std::string> File(std::int64_t fileNo) = 0;
    // Returns the passing files kept on the device.
    virtual Result<std::vector<::devices::File>> Files() = 0;
    // Returns a new stream, not started yet.
    virtual std::shared_ptr<PassingStream> GetPassingsStream() = 0;
    // Returns whether the registry may drop the device: never while a stream is open.
    virtual bool IsExpired() = 0;
    // Returns the key of the device in its owner's device list; fixed for the life of the device.
    virtual std::string Name() const = 0;
    // Returns the number of started streams not closed yet.
    virtual std::int64_t StreamCount() = 0;
    // Returns the device clock now (last reading advanced by the time since); wall-clock readings
    // without a zone are placed in loc.
    virtual zone::Time Time(zone::Location loc) = 0;
    // Returns how the driver's own link to the device holds; an empty State for drivers without one.
    virtual types::LinkState Link() const { return {}; }
};

// A device that receives active loop boxes (beacons) and can forget one.
class LoopBoxReceiverDevice : public Device {
public:
    // Removes the box with that ID from the device's status; nothing when there is none.
    virtual void RemoveLoopBox(std::int64_t boxID) = 0;
};

// The error text of drivers for the operations their device type lacks (code 400).
inline constexpr std::string_view kNotSupportedByType = "not supported by this device type";
// The error text of streams that cannot resume or replay.
inline constexpr std::string_view kNotSupported = "not supported by this device";

// ---- time stamps ----

// Returns the record time stamp of t, shown at t's offset.
record::Timestamp TimestampOf(const zone::Time& t);
// Returns the instant of a record time stamp in a fixed zone of its offset.
zone::Time TimeOf(const record::Timestamp& t);

// ---- day zero ----

// Returns 1000-01-01 00:00:00 UTC: device readings before it carry no date (a time of day counted
// from 0001-01-01).
const zone::Time& MillDate();

// Returns t since day zero of the event, saturated: with a start day, since the start day (callers pass
// its day zero); else since day zero of the date t shows in loc (t's own zone without loc): that date's
// midnight on the wall clock it has at noon (zone::DayZeroUnix), so durations across a change of offset
// are real. Readings before MillDate count from 0001-01-01 00:00 in the start day's zone, else in loc or
// t's zone.
zone::Duration DayZeroTime(const std::optional<zone::Time>& startDay, const zone::Time& t,
                           std::optional<zone::Location> loc = std::nullopt);

// Returns the day-zero time a driver puts into its status: deviceNow since day zero of the start day's
// date taken in deviceNow's zone, or since day zero of deviceNow's own date without a start day.
zone::Duration StatusDayZeroTime(const std::optional<zone::Time>& startDay, const zone::Time& deviceNow);

}  // namespace timing::devices::types
