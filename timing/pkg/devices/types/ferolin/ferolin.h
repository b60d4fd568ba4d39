// ferolin: the driver of a Ferolin track box, which the program reaches only through the device proxy.
// Discovery makes one per track box of a customer's status list and hands it each status; its track
// pings come over the proxy's detection stream ("proxy.h" of onlinedecoder). The box takes no commands
// and offers no files. Its clock is estimated from the status with three quarters of the mean latency
// the box reports, and snaps to the local clock when the two lie close.
//
//   auto box = ferolin::New("T-0815", user);
//   box->UpdateStatus(clock->Now(), status);               // discovery, every pass
//   auto stream = box->GetPassingsStream();
//   if (!stream->Start()) while (auto p = stream->Recv(eventZone)) Handle(*p);
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "devices/ferolin/ferolin.h"
#include "timing/pkg/devices/types/onlinedecoder/proxy.h"

namespace timing::devices::types::ferolin {

using onlinedecoder::Options;

// The status record as a device list entry shows it: the track-box status, then "DayZeroTime".
struct ExtStatus : ::devices::ferolin::Status {
    ::devices::Duration DayZeroTime{};
};
const record::Table& JSONTable(const ExtStatus*);

// The latencies the last statuses reported (milliseconds) and their mean.
class Latency {
public:
    static constexpr std::size_t kValues = 10;
    // Adds a reported latency unless it equals the newest held; keeps the last kValues.
    void Add(std::int64_t ms);
    // Returns the mean of the held values, cut toward zero (0 when none).
    std::int64_t Avg() const;
    // Returns the held values, oldest first.
    std::vector<std::int64_t> Values() const;

private:
    mutable std::shared_mutex mux_;
    std::deque<std::int64_t> values_;
    std::int64_t avg_ = 0;
};

// Returns the clock estimate of a status at now: the device time at the request plus the time since
// receipt plus three quarters of the mean latency (milliseconds); the local time now, shown at the
// request time's offset, when the estimate lies less than 250 ms ahead of it or less than 500 ms behind.
zone::Time Estimate(const ::devices::ferolin::Status& status, std::int64_t avgLatency, const zone::Time& now);

class Ferolin;

// Returns the device of that track-box ID for the customer, with an empty status.
std::shared_ptr<Ferolin> New(std::string name, std::shared_ptr<users::User> user, Options options = {});

// Returns the passing of a track ping's JSON: its time shown in loc, "Received" to the nearest 10 ms.
Result<eventmodel::Passing> ToPassing(std::string_view json, zone::Location loc);

class Ferolin final : public Device, public onlinedecoder::ProxyDevice, public std::enable_shared_from_this<Ferolin> {
public:
    Ferolin(std::string name, std::shared_ptr<users::User> user, Options options);

    // ---- Device ----
    void Close() override { StopAllStreams(); }
    // Command, File and Files: "not supported by this device type" (400); nothing is sent.
    Result<std::optional<CommandResponse>> Command(std::string_view command, std::string_view value) override;
    std::string CustMD5() const override { return Customer().CustMD5(); }
    std::int64_t CustNo() const override { return CustomerNo(); }
    // Returns the entry with the clock estimate in loc; a status older than 20 s marks the box
    // disconnected until the next one.
    types::DeviceEntryData DeviceEntryData(std::optional<zone::Time> startDay,
                                           std::optional<zone::Location> loc) override;
    std::string DeviceID() const override;
    ::devices::DeviceType DeviceType() const override { return ::devices::DeviceType(::devices::kFerolin); }
    Result<std::string> File(std::int64_t fileNo) override;
    Result<std::vector<::devices::File>> Files() override;
    std::shared_ptr<PassingStream> GetPassingsStream() override;
    // True when no stream is registered and the last status came more than 15 s ago.
    bool IsExpired() override;
    std::string Name() const override { return ProxyName(); }
    std::int64_t StreamCount() override { return RegisteredStreams(); }
    // Returns the clock estimate now (loc is not used).
    zone::Time Time(zone::Location loc) override;

    // ---- the driver's own ----
    // Takes the status read at now and adds its latency to the window.
    void UpdateStatus(const zone::Reading& now, ::devices::ferolin::Status status);
    // Returns the current file of the status.
    std::int64_t FileNumber() const;
    // Returns whether the last status came more than 20 s ago.
    bool Disconnected() const;
    const Latency& LatencyWindow() const { return latency_; }

    // ---- the stream's ----
    ::devices::DeviceType streamType() const override { return ::devices::DeviceType(::devices::kFerolin); }
    // Returns the current file and the proxy's count of its detections. A count that fails on the link
    // itself closes the customer's proxy link, so that its next use dials anew.
    Result<types::FileIndex> startPosition() override;
    std::int64_t replayFile() const override { return FileNumber(); }
    Result<eventmodel::Passing> toPassing(std::string_view json, zone::Location loc) override {
        return ToPassing(json, loc);
    }

private:
    mutable std::shared_mutex mux_;  // guards status_ and lastSeen_; taken before latency_'s lock
    ::devices::ferolin::Status status_;
    zone::Reading lastSeen_{};
    Latency latency_;
};

}  // namespace timing::devices::types::ferolin
