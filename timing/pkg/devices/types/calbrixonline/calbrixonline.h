// calbrixonline: the driver of a calbrix timing system reached through the device proxy instead of
// its own network link. Discovery makes one per timing system of a customer's status list and hands it
// each status; its commands travel as timing-system messages in the Protocol Buffers JSON mapping, its
// passings come over the proxy's detection stream ("proxy.h" of onlinedecoder). The device clock and
// the connection state are derived here, from the local time of each status.
//
//   auto sys = calbrixonline::New("C-0042", user);
//   sys->UpdateStatus(status);                                   // discovery, every pass
//   auto answer = sys->Command("getsettings", R"(["Name"])");    // Data {"Name":"Start"}
//   auto stream = sys->GetPassingsStream();
//   if (!stream->Start()) while (auto p = stream->Recv(eventZone)) Handle(*p);
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "devices/calbrix/calbrix.h"
#include "timing/pkg/devices/types/calbrix/calbrix.h"
#include "timing/pkg/devices/types/onlinedecoder/proxy.h"

namespace timing::devices::types::calbrixonline {

using onlinedecoder::Options;
// The status record as a device list entry shows it: the status, then "DayZeroTime".
using ExtStatus = calbrix::ExtStatus;

// A beacon heard this recently by the device clock counts as connected.
inline constexpr std::chrono::seconds kBeaconConnected{30};

class CalbrixOnline;

// Returns the device of that timing-system ID for the customer, with an empty status.
std::shared_ptr<CalbrixOnline> New(std::string name, std::shared_ptr<users::User> user, Options options = {});

// Returns the passing of a timing-system detection's JSON, received at now: its time shown at its own
// offset, the port read from the input's leading number, a marker for a "trigger" input.
Result<eventmodel::Passing> ToPassing(std::string_view json, const zone::Time& now);

class CalbrixOnline final : public LoopBoxReceiverDevice,
                            public onlinedecoder::ProxyDevice,
                            public std::enable_shared_from_this<CalbrixOnline> {
public:
    CalbrixOnline(std::string name, std::shared_ptr<users::User> user, Options options);

    // ---- Device ----
    void Close() override { StopAllStreams(); }
    // Sends one of "newfile", "presskey", "getscreen", "getsettings", "setsettings" (exact, lower case).
    // Errors: "command unknown" (400, also for any answer of another kind), "invalid key" (400), the
    // value's reading error, a time-out or a device without link to the proxy (422), any other failure.
    // An answer that does not read gives Success false with the reading error.
    Result<std::optional<CommandResponse>> Command(std::string_view command, std::string_view value) override;
    std::string CustMD5() const override { return Customer().CustMD5(); }
    std::int64_t CustNo() const override { return CustomerNo(); }
    // Returns the entry (customer 0, the number stands in the status): connected while the last status
    // is at most 20 s old; the internal loop's beacons connected while heard within 30 s.
    types::DeviceEntryData DeviceEntryData(std::optional<zone::Time> startDay,
                                           std::optional<zone::Location> loc) override;
    std::string DeviceID() const override;
    ::devices::DeviceType DeviceType() const override { return ::devices::DeviceType(::devices::kCalbrixOnline); }
    // Reads file fileNo through the proxy and returns empty content: the device's files have no byte form.
    Result<std::string> File(std::int64_t fileNo) override;
    Result<std::vector<::devices::File>> Files() override { return proxyFiles(); }
    std::shared_ptr<PassingStream> GetPassingsStream() override;
    // True when no stream is registered and the last status came more than 15 s ago.
    bool IsExpired() override;
    std::string Name() const override { return ProxyName(); }
    std::int64_t StreamCount() override { return RegisteredStreams(); }
    // Returns the device clock now: its time at the last status plus the time since (loc is not used).
    zone::Time Time(zone::Location loc) override;
    // Removes the beacon from the internal and from the external loop's list.
    void RemoveLoopBox(std::int64_t boxID) override;

    // ---- the driver's own ----
    // Takes a status now: the request time becomes its device time, the receipt time the local time,
    // and the internal loop's beacons are merged.
    void UpdateStatus(::devices::calbrix::StatusData status);
    // Return the current file and its passing count.
    std::int64_t FileNumber() const;
    std::int64_t FileSize() const;

    // ---- the stream's ----
    ::devices::DeviceType streamType() const override { return ::devices::DeviceType(::devices::kCalbrix); }
    Result<types::FileIndex> startPosition() override { return types::FileIndex{FileNumber(), FileSize()}; }
    std::int64_t replayFile() const override { return FileNumber(); }
    Result<eventmodel::Passing> toPassing(std::string_view json, zone::Location) override {
        return ToPassing(json, ProxyOptions().clock->Now().wall);
    }

private:
    zone::Time clockNow(const zone::Reading& now) const;  // callers hold mux_

    mutable std::shared_mutex mux_;  // guards what follows
    ::devices::calbrix::StatusData status_;
    zone::Reading received_{};  // the local time of the last status, with the steady clock
    zone::Time firstStreamStart_{};
};

}  // namespace timing::devices::types::calbrixonline
