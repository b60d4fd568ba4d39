// rpcli: the client of the online device proxy, through which decoders, track boxes and timing systems
// at a customer's site are reached. One RPCClient holds one channel to the proxy with its ZVSProxy,
// Device and Timing services; it adds the bearer-token login, the package's error values, the device
// records of the answers and two stream wrappers. It runs no task of its own and retries nothing.
//
//   auto client = rpcli::NewClient("proxy.example:8111");            // TLS with the system roots
//   auto closeFn = client->Dial(rpcli::WithTimeout(10s));
//   if (auto err = client->Login(rpcli::WithTimeout(10s), {rpcli::WithCustMD5("4711_9f86d081")})) ...
//   auto list = client->GetStatusList(rpcli::WithTimeout(20s), 4711, true, {});   // [{"OnlineDecoder", "{...}"}]
//
//   auto stream = client->GetDetectionStream({.stop = deviceLife});
//   (*stream)->Live(4711, "D-1234", "OnlineDecoder");
//   pb::Detection d;
//   while (auto got = (*stream)->Recv(d)) { if (!*got) break; use(d.detection()); }   // false: ended
//
// Every call takes the caller's Context (time limit, cancellation); the client sets no limit of its
// own. The client is the device layer's users::RPCClient. Failed calls give the error values below or
// the gRPC status with "rpcli: gRPC error" in front. Include "devices/zvsp/zvsp.h" for the messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "devices/decoder/decoder.h"
#include "devices/devices.h"
#include "devices/ferolin/ferolin.h"
#include "devices/zvsp/rpconv/rpconv.h"
#include "lib/log/errors/errors.h"
#include "timing/pkg/devices/types/clock.h"
#include "timing/pkg/devices/users/users.h"

namespace zv::zvsproxy::v1 {
class TokenRequest;
class GetStatusRequest;
class Detection;
}  // namespace zv::zvsproxy::v1

namespace devices::zvsp::rpcli {

using ::lib::log::errors::Error;
using ::lib::log::errors::Result;
using ConnState = ::timing::devices::users::ConnState;
using DeviceStatus = rpconv::DeviceStatus;

namespace internal {
struct ClientState;
class apiKeyCredentials;
}  // namespace internal

// ---- calls ----

// The caller's bounds of a call or a stream: a point after which it fails and a cancellation. Both
// are optional.
struct Context {
    std::optional<std::chrono::system_clock::time_point> deadline{};
    std::stop_token stop{};
};

// Returns a context that ends `limit` from now (and when stop is requested).
Context WithTimeout(std::chrono::nanoseconds limit, std::stop_token stop = {});

// ---- errors ----

// The package's error values, each a gRPC status error made once. Errors of calls are matched with
// lib::log::errors::Is.
const Error& ErrMissingRequest();  // invalid argument "missing request"
const Error& ErrMissingToken();    // invalid argument "missing token"
const Error& ErrInvalidToken();    // unauthenticated "invalid token"
const Error& ErrAccessDenied();    // permission denied "access denied"
const Error& ErrClosed();          // cancelled "client closed": the client or the stream was closed
// The error of a call whose context was cancelled: "context canceled".
const Error& ErrContextCanceled();

// ---- the client ----

// How the client reaches the proxy.
struct Options {
    // Plain HTTP/2 without TLS: only for a proxy on this computer (tests) or one that offers no TLS;
    // the customer key, the token and every passing then travel in the clear.
    bool plaintext = false;
    // The roots the proxy's certificate must chain to (PEM); empty: the system's. The certificate must
    // name the host of the address.
    std::string rootCertsPEM{};
    // The clock that LoginValid reads.
    std::shared_ptr<const ::timing::devices::types::Clock> clock = ::timing::devices::types::SystemClock();
};

// A login option: fills fields of the token request before it is sent.
using LoginOption = std::function<void(pb::TokenRequest&)>;

// Returns the option that sends the customer key ("4711_9f86d081") as the request's custmd5.
LoginOption WithCustMD5(std::string custMD5);

class FileStream;
class DetectionStream;

class RPCClient final : public ::timing::devices::users::RPCClient {
public:
    // Use NewClient.
    RPCClient(std::string addr, Options options);
    ~RPCClient() override;
    RPCClient(const RPCClient&) = delete;
    RPCClient& operator=(const RPCClient&) = delete;

    // Opens the channel (it connects in the background) and makes the three service clients; returns
    // the function that closes the channel. Fails for an address without host ("device proxy not
    // configured") and on a second Dial.
    Result<std::function<void()>> Dial(const Context& ctx);
    // Asks the proxy for a token with the options applied in order, then sends it as "Bearer <token>"
    // on every call. Errors: "no login options provided" (nothing sent), the failed call (the earlier
    // token kept), "invalid token expiry".
    Error Login(const Context& ctx, std::span<const LoginOption> options);
    Error Login(const Context& ctx, std::initializer_list<LoginOption> options) {
        return Login(ctx, std::span<const LoginOption>(options.begin(), options.size()));
    }
    // Returns whether a token is held that expires more than 60 s from now on the client's clock.
    bool LoginValid() const override;
    // Returns the channel's state, asking an idle channel to connect; kShutdown without a channel.
    ConnState GetState() const override;
    // Closes the channel and cancels the calls and streams under way; later calls fail with ErrClosed.
    // Returns no error, also when there is no channel.
    Error Close() override;

    // The device layer's view: Dial and Login with a time limit, the customer key as the only option.
    Error Dial(std::chrono::nanoseconds limit) override;
    Error Login(std::chrono::nanoseconds limit, std::string_view custMD5) override;

    // Returns the status the proxy answers for the request as it stands: a decoder::Status, a
    // ferolin::Status, or null for an answer of neither kind.
    Result<std::unique_ptr<::devices::StatusData>> GetStatus(const Context& ctx, const pb::GetStatusRequest& req);
    // Returns the status of a decoder ("D-..."); "not a decoder id" without a call, "not a decoder
    // status" for another answer.
    Result<decoder::Status> GetDecoderStatus(const Context& ctx, std::int64_t customer, std::string_view deviceID);
    // Returns the status of a track box ("T-..."); "not a ferolin id", "not a ferolin status".
    Result<ferolin::Status> GetFerolinStatus(const Context& ctx, std::int64_t customer, std::string_view deviceID);
    // Sends the command bytes to the device and returns its reply bytes (none for an empty reply).
    // "unknown device type" before sending; a failure carries the fields "customer", "device", "cmd".
    Result<std::string> SendDeviceCommand(const Context& ctx, std::int64_t customer, std::string_view deviceID,
                                          const ::devices::DeviceType& deviceType, std::string_view command);
    // Returns the JSON statuses of the customer's devices (only those online, or all; all devices or
    // those named) in the proxy's order; "unknown device type" for an entry of a type without text.
    Result<std::vector<DeviceStatus>> GetStatusList(const Context& ctx, std::int64_t customer, bool onlineOnly,
                                                    std::span<const std::string> deviceIDs);

    // Returns one passing file; "invalid file number" for a negative number without a call.
    Result<::devices::File> GetFile(const Context& ctx, std::int64_t customer, std::string_view deviceID,
                                    std::int64_t fileNo);
    // Returns the device's current file.
    Result<::devices::File> GetLatestFile(const Context& ctx, std::int64_t customer, std::string_view deviceID);
    // Return the passing files of one device or of several, in the proxy's order, read to the stream's
    // clean end; a broken stream gives its error and no files.
    Result<std::vector<::devices::File>> GetDeviceFiles(const Context& ctx, std::int64_t customer,
                                                        std::string_view deviceID);
    Result<std::vector<::devices::File>> GetFiles(const Context& ctx, std::int64_t customer,
                                                  std::span<const std::string> deviceIDs);
    // Return the file list as a stream (the context bounds its life).
    Result<std::unique_ptr<FileStream>> GetDeviceFilesStream(const Context& ctx, std::int64_t customer,
                                                             std::string_view deviceID);
    Result<std::unique_ptr<FileStream>> GetFilesStream(const Context& ctx, std::int64_t customer,
                                                       std::span<const std::string> deviceIDs);
    // Opens a detection stream (the context bounds its life); nothing is asked for yet.
    Result<std::shared_ptr<DetectionStream>> GetDetectionStream(const Context& ctx);
    // Returns the number of detections in the device's file; "unknown device type" before sending.
    Result<std::int64_t> GetDetectionCount(const Context& ctx, std::int64_t customer, std::string_view deviceID,
                                           const ::devices::DeviceType& deviceType, std::int64_t fileNo);

    const std::string& Address() const { return addr_; }

private:
    const std::string addr_;
    const Options options_;
    // The channel, its service clients, the token and the calls under way; shared with the streams
    // and with the close function of Dial, which may outlive the client.
    const std::shared_ptr<internal::ClientState> state_;
};

// Returns an unconnected client of the proxy at addr ("host:port") with empty credentials.
std::shared_ptr<RPCClient> NewClient(std::string addr, Options options = {});

// Returns the device layer's factory of clients with these options.
::timing::devices::users::RPCClientFactory Factory(Options options = {});

// ---- streams ----

// The proxy's file list, one File record at a time.
class FileStream {
public:
    ~FileStream();
    // Returns the next file, or none at the clean end of the list; a broken stream gives its error
    // (also on every later call).
    Result<std::optional<::devices::File>> Recv();

    struct Impl;
    explicit FileStream(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// A two-way detection stream: one task reads with Recv while others steer it with the commands,
// which go out one at a time.
class DetectionStream {
public:
    ~DetectionStream();

    // Asks for `amount` detections of one file from `fromDetection` on, not live.
    Error From(std::int64_t customer, std::string_view deviceID, const ::devices::DeviceType& deviceType,
               std::int64_t fileNo, std::int64_t fromDetection, std::int64_t amount);
    // Asks for the detections that come from now on.
    Error Live(std::int64_t customer, std::string_view deviceID, const ::devices::DeviceType& deviceType);
    // Asks for the detections from that file and number on, then live.
    Error Continue(std::int64_t customer, std::string_view deviceID, const ::devices::DeviceType& deviceType,
                   std::int64_t fileNo, std::int64_t fromDetection);
    // Asks for the file again from its start, then live.
    Error Replay(std::int64_t customer, std::string_view deviceID, const ::devices::DeviceType& deviceType,
                 std::int64_t fileNo);
    // Reads the next detection into `into`: true when one came, false when the proxy ended the stream
    // cleanly; any other end is an error (also on every later call). One reader at a time.
    Result<bool> Recv(pb::Detection& into);
    // Closes the sending side; the proxy then ends its side. Commands after it fail with ErrClosed.
    Error Close();

    struct Impl;
    explicit DetectionStream(std::unique_ptr<Impl> impl);

private:
    Error send(std::int64_t customer, std::string_view deviceID, const ::devices::DeviceType& deviceType,
               std::int64_t fileNo, std::int64_t fromDetection, std::int64_t amount, bool live);
    std::unique_ptr<Impl> impl_;
};

}  // namespace devices::zvsp::rpcli
