// proxy: what the devices reached through the device proxy share: the device skeleton with its
// customer and its stream list, the passing Stream over one proxy detection stream, and the command,
// file and expiry rules of all three (decoders, timing systems, track boxes).
//
// A driver derives from ProxyDevice and supplies the stream's device type, its starting position, the
// file its replay asks for and the conversion of one detection's JSON into a Passing. The Stream does
// the rest: it opens a proxy stream when started (and registers itself with the device), delivers the
// detections, and after an end or a break waits a pause and continues behind the last passing,
// again and again, until it is closed.
//
//   auto dev = onlinedecoder::New("D-1234", user);     // a ProxyDevice and a Device
//   auto stream = dev->GetPassingsStream();
//   if (!stream->Start()) while (auto p = stream->Recv(eventZone)) Handle(*p);
//   stream->Close();                                   // also ends a Recv in its reconnection pause
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "devices/devices.h"
#include "lib/log/errors/errors.h"
#include "timing/pkg/devices/types/clock.h"
#include "timing/pkg/devices/types/types.h"
#include "timing/pkg/devices/users/users.h"

namespace zv::zvsproxy::v1 {
class Detection;
}  // namespace zv::zvsproxy::v1

namespace devices::zvsp::rpcli {
class RPCClient;
class DetectionStream;
}  // namespace devices::zvsp::rpcli

namespace timing::devices::types::onlinedecoder {

namespace rpcli = ::devices::zvsp::rpcli;

// The proxy's limits: a command, the file list, a file download, the detection count of a start.
inline constexpr std::chrono::seconds kCommandLimit{25};
inline constexpr std::chrono::seconds kFilesLimit{10};
inline constexpr std::chrono::seconds kFileLimit{10};
inline constexpr std::chrono::seconds kCountLimit{15};
// A device without stream expires this long after its last status; it shows disconnected after kStale.
inline constexpr std::chrono::seconds kExpiry{15};
inline constexpr std::chrono::seconds kStale{20};
// A proxy stream that breaks after living this long is reconnected without a warning (the proxy ends
// its streams once an hour).
inline constexpr std::chrono::seconds kQuietStreamLife{3590};
// The most detections one file download asks for.
inline constexpr std::int64_t kFileAmount = 9'999'999;

// How the devices measure time and wait; tests give a manual clock and shorter pauses.
struct Options {
    std::shared_ptr<const Clock> clock = SystemClock();
    // Between the end of a proxy stream and each attempt to reopen it.
    std::chrono::nanoseconds reconnectPause = std::chrono::seconds(5);
};

// Returns the user's logged-in proxy client (User::GetRPCConn) as the device-proxy client.
Result<std::shared_ptr<rpcli::RPCClient>> ProxyClient(users::User& user);

// Returns the error of a failed command send: "timeout sending <kind> command: <command>=<value>"
// (422) when the proxy timed out or has no link to the device, else "error sending <kind> command".
Error CommandError(const Error& err, std::string_view kind, std::string_view command, std::string_view value);

// Returns whether a failure is one of the link itself (unavailable, deadline passed) rather than an
// answer of the proxy.
bool IsTransportFailure(const Error& err);

class Stream;

// The skeleton of a proxy-reached device: its name (the proxy's device ID), its customer and its
// registered streams.
class ProxyDevice {
public:
    ProxyDevice(std::string name, std::shared_ptr<users::User> user, Options options);
    virtual ~ProxyDevice();
    ProxyDevice(const ProxyDevice&) = delete;
    ProxyDevice& operator=(const ProxyDevice&) = delete;

    // Returns the device ID under which the proxy lists the device.
    const std::string& ProxyName() const { return name_; }
    // Return the customer and its number and key.
    users::User& Customer() const { return *user_; }
    std::int64_t CustomerNo() const { return user_->UserID(); }
    // Returns the number of registered streams.
    std::int64_t RegisteredStreams() const;
    // Closes the registered streams one by one until none is left.
    void StopAllStreams();
    const Options& ProxyOptions() const { return opt_; }

    // ---- what the drivers share ----
    // Sends the bytes to the device as that type and returns the device's answer; a failed send gives
    // CommandError of kind, the user's command word and value.
    Result<std::string> sendCommand(const ::devices::DeviceType& type, std::string_view bytes, std::string_view kind,
                                    std::string_view command, std::string_view value);
    // Returns the proxy's file list of the device.
    Result<std::vector<::devices::File>> proxyFiles();
    // Reads file fileNo of the device as that type: each detection's JSON goes to each, which returns
    // false to stop; the end of the stream stops too. A link, stream or each error ends it.
    Error readFile(const ::devices::DeviceType& type, std::int64_t fileNo,
                   const std::function<Result<bool>(std::string_view json)>& each);

    // ---- what the driver gives its streams ----
    // Returns the device type the passing stream names on the proxy link.
    virtual ::devices::DeviceType streamType() const = 0;
    // Returns where a started stream begins (the device's current file and passing count).
    virtual Result<types::FileIndex> startPosition() = 0;
    // Returns the file a replay asks for (the device's current file).
    virtual std::int64_t replayFile() const = 0;
    // Returns the passing of one detection's JSON, or the reading error.
    virtual Result<eventmodel::Passing> toPassing(std::string_view json, zone::Location loc) = 0;

private:
    friend class Stream;
    void addStream(std::shared_ptr<Stream> s);
    void removeStream(const Stream* s);

    const std::string name_;
    const std::shared_ptr<users::User> user_;
    const Options opt_;
    mutable std::shared_mutex streamListMux_;
    std::vector<std::shared_ptr<Stream>> streamList_;  // in order of registration
};

// One passing stream of a proxy-reached device over the proxy's detection stream.
class Stream final : public PassingStream, public std::enable_shared_from_this<Stream> {
public:
    // A new stream of the device, not registered. Use the device's GetPassingsStream.
    explicit Stream(std::shared_ptr<ProxyDevice> device);
    ~Stream() override;

    // Closes the proxy stream's sending side and unregisters; a waiting Recv (or its pause) ends.
    Error Close() override;
    // Asks for the passings after passingNo of file fileNo, then live.
    Error Continue(std::int64_t fileNo, std::int64_t passingNo) override;
    types::FileIndex FileIndex() override;
    // Waits for the next passing, reconnecting after each end or break; none once closed, or when a
    // detection does not read.
    std::optional<eventmodel::Passing> Recv(zone::Location loc) override;
    // Asks the current proxy stream for the device's current file from its start; "stream not started"
    // before a start.
    Error Replay() override;
    // Asks for the passings from now on, from the device's start position.
    Error Start() override;

private:
    // Opens a new proxy stream and installs it (registering the stream the first time).
    Result<std::shared_ptr<rpcli::DetectionStream>> open();
    // Drops a proxy stream whose start failed and unregisters the stream.
    void abandon(const std::shared_ptr<rpcli::DetectionStream>& ds);
    std::shared_ptr<rpcli::DetectionStream> current() const;
    bool isClosed() const;
    // Waits the reconnection pause; false when the stream was closed.
    bool pause();
    // Reopens and continues until it succeeds (true) or the stream is closed (false).
    bool reconnect();
    void setPosition(std::int64_t fileNo, std::int64_t passingNo);

    const std::shared_ptr<ProxyDevice> device_;
    mutable std::shared_mutex rpcStreamMux_;  // guards rpcStream_, rpcStreamStart_, registered_, closed_
    std::shared_ptr<rpcli::DetectionStream> rpcStream_;
    zone::Reading rpcStreamStart_{};
    bool registered_ = false;
    bool closed_ = false;
    std::mutex waitMu_;
    std::condition_variable waitCv_;
    std::atomic<std::int32_t> lastFileNo_{0};
    std::atomic<std::int32_t> lastPassingNo_{0};
    std::unique_ptr<::zv::zvsproxy::v1::Detection> detection_;  // reused by Recv
};

}  // namespace timing::devices::types::onlinedecoder
