// onlinedecoder: the driver of a network decoder reached through the device proxy instead of the
// local network. Discovery makes one per decoder ID of a customer's status list and hands it each
// status; commands, the file list, file downloads and the passing stream go through the customer's
// proxy link. What all proxy-reached devices share is in "proxy.h".
//
//   auto dec = onlinedecoder::New("D-1234", user);             // user: the owning customer
//   dec->UpdateStatus(clock->Now(), status);                   // discovery, every pass
//   auto answer = dec->Command("SETCONFIG;GENERAL;BOXNAME", "Start");   // through the proxy, 25 s
//   std::string lines = *dec->File(3);                         // decoder passing lines of file 3
//   auto stream = dec->GetPassingsStream();
//   if (!stream->Start()) while (auto p = stream->Recv(eventZone)) Handle(*p);
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "devices/decoder/decoder.h"
#include "timing/pkg/devices/types/decoder/decoder.h"
#include "timing/pkg/devices/types/onlinedecoder/proxy.h"

namespace timing::devices::types::onlinedecoder {

// The status record as a device list entry shows it: the decoder status, then "DayZeroTime".
using ExtStatus = decoder::ExtStatus;

class OnlineDecoder;

// Returns the device of that decoder ID for the customer, with an empty status.
std::shared_ptr<OnlineDecoder> New(std::string name, std::shared_ptr<users::User> user, Options options = {});

// Returns the passing of a decoder detection's JSON: its time's wall clock taken in loc, "Received" to
// the nearest 10 ms, the antenna as the port, a marker by the decoder's rule.
Result<eventmodel::Passing> ToPassing(std::string_view json, zone::Location loc);

class OnlineDecoder final : public LoopBoxReceiverDevice,
                            public ProxyDevice,
                            public std::enable_shared_from_this<OnlineDecoder> {
public:
    OnlineDecoder(std::string name, std::shared_ptr<users::User> user, Options options);

    // ---- Device ----
    void Close() override { StopAllStreams(); }
    // Sends the command line (built as the decoder driver builds it) through the proxy. Errors: a
    // time-out or a decoder without link to the proxy (422), any other failure.
    Result<std::optional<CommandResponse>> Command(std::string_view command, std::string_view value) override;
    std::string CustMD5() const override { return Customer().CustMD5(); }
    std::int64_t CustNo() const override { return CustomerNo(); }
    // Returns the entry; a status older than 20 s marks the device disconnected until the next one.
    types::DeviceEntryData DeviceEntryData(std::optional<zone::Time> startDay,
                                           std::optional<zone::Location> loc) override;
    std::string DeviceID() const override;
    ::devices::DeviceType DeviceType() const override { return ::devices::DeviceType(::devices::kOnlineDecoder); }
    // Returns the passing lines of file fileNo as the decoder writes them (its protocol's form).
    Result<std::string> File(std::int64_t fileNo) override;
    Result<std::vector<::devices::File>> Files() override { return proxyFiles(); }
    std::shared_ptr<PassingStream> GetPassingsStream() override;
    // True when no stream is registered and the last status came more than 15 s ago.
    bool IsExpired() override;
    std::string Name() const override { return ProxyName(); }
    std::int64_t StreamCount() override { return RegisteredStreams(); }
    // Returns the decoder clock now: its time at the last status plus the time since, its wall clock
    // read in loc (UTC when none).
    zone::Time Time(zone::Location loc) override;
    void RemoveLoopBox(std::int64_t boxID) override;

    // ---- the driver's own ----
    // Takes the status read at now: the beacons merged, the request time shown at the decoder's offset.
    void UpdateStatus(const zone::Reading& now, ::devices::decoder::Status status);
    // Return the current file, its passing count and the protocol version of the status.
    std::int64_t FileNumber() const;
    std::int64_t FileSize() const;
    float Protocol() const;
    // Returns whether the last status came more than 20 s ago.
    bool Disconnected() const;

    // ---- the stream's ----
    ::devices::DeviceType streamType() const override { return ::devices::DeviceType(::devices::kDecoder); }
    Result<types::FileIndex> startPosition() override { return types::FileIndex{FileNumber(), FileSize()}; }
    std::int64_t replayFile() const override { return FileNumber(); }
    Result<eventmodel::Passing> toPassing(std::string_view json, zone::Location loc) override {
        return ToPassing(json, loc);
    }

private:
    zone::Time clockNow(const zone::Reading& now) const;  // callers hold mux_

    mutable std::shared_mutex mux_;  // guards what follows
    ::devices::decoder::Status status_;
    zone::Reading lastSeen_{};
    zone::Time firstStreamStart_{};
};

}  // namespace timing::devices::types::onlinedecoder
