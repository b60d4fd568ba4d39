// usbbox: the driver of USB timing boxes ("Kordala") and management boxes ("Vestora"), reached on a
// serial port at 19200 baud with their ASCII line protocol.
//
// This file holds:
//   - DetectSerial and New, which find a box on a port and make its Box;
//   - Box, one box: opening and initialisation on demand, the clock reference (read, or set with a DTR
//     pulse when the box has none), the status poll with passing memory and loop boxes, commands from
//     the API, and the list of its streams;
//   - Stream, one reader of the passings stored in the box, polled by a task of its own that offers
//     them to the stream's core (types::PushedStream: what it is owed, held for its reader);
//   - Status, the status record as the device list shows it, and Passing, a passing as a box reads it.
// Commands are one line each, ended by a line feed; answers are lines up to the first empty one, the
// first repeating the command word; numbers are hexadecimal.
//
//   auto box = usbbox::DetectSerial("/dev/ttyUSB0");        // null when no box answers
//   auto stream = box->GetPassingsStream();
//   if (!stream->Start()) while (auto p = stream->Recv(zone::Location::Local())) Handle(*p);
//   box->Command("channelid", "5");                          // sends "CONFSET;06;05"
//   box->Close();
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "devices/activebox/usbbox/usbbox.h"
#include "timing/pkg/devices/types/clock.h"
#include "timing/pkg/devices/types/pushedstream.h"
#include "timing/pkg/devices/types/types.h"

namespace lib::helpers::dofrequently {
class DoFrequently;
}
namespace timing::devices::types::usbbox::hwserial {
class Connection;
}
namespace timing::devices::types::usbbox::passingsfile {
class Writer;
struct Entry;
}  // namespace timing::devices::types::usbbox::passingsfile

namespace timing::devices::types::usbbox {

// The device types of the two box models.
inline constexpr std::string_view kKordala = "Kordala";  // USB timing box, INFOGET;04 value 40
inline constexpr std::string_view kVestora = "Vestora";  // management box, value 30

// Returns the device epoch: local midnight at the start of 30 November 1969 (the calendar's reading of
// "day 0 of month 0 of 1970"); second counts exchanged with boxes count from it.
const zone::Time& UsbUnixTimeZero();

// The box's tick counter showed Tick at ComputerTime; both zero until a reference was read or set.
struct TimeReference {
    zone::Time ComputerTime{};
    std::uint64_t Tick = 0;
};

// The status record of a box as its device entry shows it: the box status, then these.
struct Status : ::devices::activebox::usbbox::StatusData {
    record::Timestamp LastUpdated{};
    ::devices::Duration DayZeroTime{};
    record::Timestamp Time{};
    ::devices::ConnectionStatus ConnStatus = ::devices::ConnectionStatus::kDisconnected;
};
const record::Table& JSONTable(const Status*);

// A passing as a box stores it: the shared record, and whether only the loop saw it (backup file only).
struct Passing {
    eventmodel::Passing passing;
    bool LoopOnly = false;
};

// How a Box talks to its box and how long it waits; tests shorten the limits. The defaults are the
// protocol's.
struct Options {
    std::chrono::nanoseconds commandTimeout = std::chrono::seconds(5);  // each answer line
    std::chrono::nanoseconds pollInterval = std::chrono::seconds(2);
    std::chrono::nanoseconds idlePause = std::chrono::seconds(5);  // after a poll without streams
    std::chrono::nanoseconds streamCycle = std::chrono::milliseconds(100);
    std::chrono::nanoseconds streamErrorPause = std::chrono::seconds(1);
    std::chrono::nanoseconds detectPause = std::chrono::milliseconds(10);
    std::shared_ptr<const Clock> clock = SystemClock();
    // Where a stream whose reader falls behind spills what memory cannot hold; empty: the system's temp
    // directory.
    std::string spillDir{};
};

class Box;
class Stream;

// Probes the port for a box ("ASCII", then INFOGET;04); returns its Box, or null. A port held open by
// another part of the program is not touched; a connection detection did not open is not closed.
std::shared_ptr<Box> DetectSerial(const std::string& port, Options options = {});
// Returns the Box of the port after a first status update (which opens the box), its poll running.
std::shared_ptr<Box> New(std::string port, ::devices::DeviceType boxType, Options options = {});

class Box final : public LoopBoxReceiverDevice, public std::enable_shared_from_this<Box> {
public:
    ~Box() override;
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;

    // ---- Device ----
    // Stops the streams, closes the port and stops the poll (waiting for a poll in progress).
    void Close() override;
    // With an empty value sends the command text itself; else sends the configuration parameter of
    // that name (confParamStrings) set to the decimal value. Returns all answer lines joined by "\n".
    Result<std::optional<CommandResponse>> Command(std::string_view command, std::string_view value) override;
    std::string CustMD5() const override { return {}; }
    std::int64_t CustNo() const override { return 0; }
    types::DeviceEntryData DeviceEntryData(std::optional<zone::Time> startDay,
                                           std::optional<zone::Location> loc) override;
    // Returns "A" and the box number.
    std::string DeviceID() const override;
    ::devices::DeviceType DeviceType() const override { return boxType_; }
    // Not supported by boxes (code 400).
    Result<std::string> File(std::int64_t fileNo) override;
    Result<std::vector<::devices::File>> Files() override;
    std::shared_ptr<PassingStream> GetPassingsStream() override;
    // True when no stream runs and the last command did not reach the box.
    bool IsExpired() override;
    // Returns the port's short name.
    std::string Name() const override;
    std::int64_t StreamCount() override;
    // Returns the box clock now, in the computer's local zone (loc is not used).
    zone::Time Time(zone::Location loc) override;
    // Removes the first loop box with that ID from the status.
    void RemoveLoopBox(std::int64_t boxID) override;
    // The serial link: commands that failed on an open port count as drops (not the idle closes
    // between polls), an opening after one as a reconnect.
    types::LinkState Link() const override { return linkState_.State(); }

    // ---- the driver's own ----
    // Returns the box number.
    std::int64_t ID() const;
    // Marks the box as not reached (its port disappeared).
    void SetDisconnected();
    // Returns whether the last command reached the box, and whether the port is open and initialised.
    bool Connected() const { return connected_.load(); }
    bool ConnOpen() const { return connOpen_.load(); }
    // Returns a copy of the status and the clock reference.
    types::usbbox::Status GetStatus() const;
    TimeReference TimeRef() const;

    // Returns the point in time of a tick: the reference moved by the ticks since (2048 a second above
    // firmware 2.5, else 256), in whole milliseconds cut toward zero, in the local zone.
    zone::Time computerTime(std::uint64_t tick) const;
    // Sends one command, opening the box first when needed; a failure closes the port. Returns the
    // answer lines up to the empty one.
    Result<std::vector<std::string>> sendCmd(std::string_view cmd);
    // Reads the box's tick and every status value (see pollStatus); a failed tick read keeps them all.
    void updateStatus();
    // One status run: updateStatus, the passing memory, the loop boxes; without streams it closes the
    // port and waits the idle pause (cut short by Close).
    void pollStatus();
    // Returns the passing memory ("PASSINGINFOGET").
    Result<::devices::activebox::usbbox::PassingInfo> getPassingInfo();
    // Closes the port; the next command opens and initialises it again.
    Error closeConn();

private:
    friend class Stream;
    friend std::shared_ptr<Box> New(std::string, ::devices::DeviceType, Options);
    Box(std::string port, ::devices::DeviceType boxType, Options options);

    Error openConn();
    Error init();
    Error initTime();
    Error setTime();
    Result<std::vector<std::string>> connCmd(std::string_view cmd);
    std::int64_t get(std::string_view word, std::string_view index);
    Error addBeaconsToStatus();
    bool waitClosed(std::chrono::nanoseconds d);

    void addStream(Stream* s);
    void removeStream(const Stream* s);
    void stopAllStreams();
    void writeBackup(const std::vector<Passing>& passings);

    const std::string port_;
    const ::devices::DeviceType boxType_;
    const Options opt_;
    std::shared_ptr<hwserial::Connection> conn_;
    std::atomic<bool> connected_{true};
    std::atomic<bool> connOpen_{false};
    std::mutex connectMutex_;
    LinkMonitor linkState_{port_};

    mutable std::mutex timeMu_;
    TimeReference timeRef_;  // under timeMu_

    std::shared_ptr<::lib::helpers::dofrequently::DoFrequently> intPollStatus_;
    mutable std::shared_mutex statusMux_;
    types::usbbox::Status status_;
    zone::Reading lastUpdated_{};  // of status_.Tick, with the steady clock

    mutable std::shared_mutex streamListMux_;
    std::vector<Stream*> streamList_;  // a stream leaves it before it is destroyed
    std::condition_variable_any streamsGone_;
    zone::Reading firstStreamStart_{};  // under streamListMux_

    std::shared_ptr<passingsfile::Writer> passingsFile_;

    std::mutex closeMu_;
    std::condition_variable closeCv_;
    bool closed_ = false;
};

// One reader of a box's stored passings; made by GetPassingsStream.
class Stream final : public PassingStream, public std::enable_shared_from_this<Stream> {
public:
    explicit Stream(std::shared_ptr<Box> device);
    ~Stream() override;

    // Asks the polling task to stop (it ends after its cycle) and ends a waiting Recv. Never fails.
    Error Close() override;
    // Polls from the passing after passingNo (fileNo is not used).
    Error Continue(std::int64_t fileNo, std::int64_t passingNo) override;
    // Returns file 0 and the number of the last passing Recv handed out (or of the start position).
    types::FileIndex FileIndex() override;
    // Returns file 0 and the number before the lowest passing still owed.
    std::optional<types::FileIndex> ResumeLimit() override { return core_.ResumeLimit(); }
    // Returns how many passings the stream had no room for, in memory or its spill file.
    std::int64_t Dropped() const override { return core_.Counters().refused; }
    std::int64_t Missing() const override { return core_.Missing(); }
    // Waits for the next passing; none once the polling task has ended or was never started.
    std::optional<eventmodel::Passing> Recv(zone::Location loc) override;
    // Polls again from the first passing the box keeps.
    Error Replay() override;
    // Polls from the passing after the last one the box keeps (0 when it keeps none).
    Error Start() override;

    // Fetches the passings from the lowest one the stream is owed: one request, repeated while the box
    // answers that it lacks the command or that its memory starts later. Writes what the box sent to
    // the backup file, offers it to the stream and returns the passings the stream took (not the
    // repeats, nor a number far past the box's count). A PASSINGGET answered "COMMANDNOTEXISTING" is
    // repeated at most 3 times, not after a stop.
    Result<std::vector<Passing>> getPassings(std::stop_token stop = {});
    // Returns the passings of stored lines numbered from first on; the first line of fewer than 12
    // fields fails them all ("usb timing box passing too short: <line>").
    Result<std::vector<Passing>> parsePassings(std::int64_t first, std::span<const std::string> lines);

private:
    void startPolling();
    void poll(std::stop_token stop);

    std::shared_ptr<Box> device_;
    PushedStream core_;
    std::mutex mu_;  // guards poller_
    std::jthread poller_;
};

// Returns the backup file entries of the passings, in order.
std::vector<passingsfile::Entry> convertPassingsToPassingsFileEntries(const std::vector<Passing>& passings);

}  // namespace timing::devices::types::usbbox
