// marlune: the driver of the USB desk tag reader "Marlune", which reports the transponder codes held
// to it.
//
// This file holds Detect, which probes for a reader; Marlune, the device, whose first started stream
// starts a tag scan and whose last closed one stops it; and Stream, one reader of the scanned tags as
// passings (the code as transponder, the computer's time of the hand-over as time). The reader itself
// is reached through the backend in "mk2/mk2.h".
//
//   auto reader = marlune::Detect();                 // null when no reader answers
//   auto stream = reader->GetPassingsStream();
//   if (!stream->Start()) while (auto p = stream->Recv(zone::Location::Local())) Handle(*p);
//   stream->Close();                                 // the last close stops the scan
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "timing/pkg/devices/types/livestream.h"
#include "timing/pkg/devices/types/marlune/mk2/mk2.h"
#include "timing/pkg/devices/types/types.h"

namespace timing::devices::types::marlune {

// The device's name and device type.
inline constexpr std::string_view kMarlune = "Marlune";

class Marlune;

// Connects a new backend reader; returns its device (the reader released again), or null.
std::shared_ptr<Marlune> Detect();

class Marlune final : public Device, public std::enable_shared_from_this<Marlune> {
public:
    explicit Marlune(std::shared_ptr<mk2::TagReader> conn) : conn_(std::move(conn)) {}
    ~Marlune() override;
    Marlune(const Marlune&) = delete;
    Marlune& operator=(const Marlune&) = delete;

    // ---- Device ----
    // Stops all streams and the scan.
    void Close() override;
    // Answers nothing, without error, whatever the command.
    Result<std::optional<CommandResponse>> Command(std::string_view command, std::string_view value) override;
    std::string CustMD5() const override { return {}; }
    std::int64_t CustNo() const override { return 0; }
    // Name and type "Marlune", customer 0, no status, connected; the arguments are not used.
    types::DeviceEntryData DeviceEntryData(std::optional<zone::Time> startDay,
                                           std::optional<zone::Location> loc) override;
    // Returns the reader's serial number; empty when the backend fails.
    std::string DeviceID() const override;
    ::devices::DeviceType DeviceType() const override { return ::devices::DeviceType(kMarlune); }
    // Not supported by the reader (code 400).
    Result<std::string> File(std::int64_t fileNo) override;
    Result<std::vector<::devices::File>> Files() override;
    std::shared_ptr<PassingStream> GetPassingsStream() override;
    // Never while a stream is started; else whether the reader no longer connects.
    bool IsExpired() override;
    std::string Name() const override { return std::string(kMarlune); }
    std::int64_t StreamCount() override { return static_cast<std::int64_t>(streams_.Count()); }
    // Returns the computer's time now.
    zone::Time Time(zone::Location loc) override;

private:
    friend class LiveStream<Marlune>;

    // Registers a started stream's core; the first one starts the scan (its error is returned).
    Error addStream(PushedStream* core);
    // Unregisters the core; the last one stops the scan.
    void removeStream(const PushedStream* core);
    // The scanning task: hands each scanned tag to every stream until the queue closes or stop.
    void scan(std::stop_token stop, std::shared_ptr<mk2::ScanQueue> queue);
    // Stops the scan and waits for its task; lock is released on the way.
    void stopScan(std::unique_lock<std::mutex>& lock);

    const std::shared_ptr<mk2::TagReader> conn_;
    std::mutex mu_;                           // guards cancel_, scanner_ and starting a scan
    std::optional<std::stop_source> cancel_;  // the stop of the running scan
    std::jthread scanner_;                    // the running scan's task, or one that has ended
    LiveStreams streams_;
};

// One reader of the scanned tags; made by GetPassingsStream.
class Stream final : public LiveStream<Marlune> {
public:
    explicit Stream(std::shared_ptr<Marlune> reader) : LiveStream(std::move(reader), "tag reader") {}

    // "not supported by this device"; so is Replay.
    Error Continue(std::int64_t fileNo, std::int64_t passingNo) override;
    Error Replay() override;
};

}  // namespace timing::devices::types::marlune
