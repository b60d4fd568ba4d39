// proxytest: a device proxy for tests. Not for production code.
//
// TestProxy serves the ZVSProxy, Device and Timing services on 127.0.0.1 at a free port, plain or over
// TLS with a certificate for "127.0.0.1" (or other names) from a test CA made at start. It answers from what the test
// put in (devices with their statuses, files of detections, the token, scripted commands and
// failures) and records what it sees: every request with its method and "authorization" entry, and
// every command on a detection stream. Like the real proxy it refuses calls without the bearer token
// it issued ("missing token", "invalid token") unless told otherwise.
//
//   proxytest::TestProxy proxy;                                  // {.tls = true}: use CAPEM()
//   proxy.AddDevice({.customer = 4711, .id = "D-1", .statusJSON = R"({"ID":"D-1"})"});
//   proxy.AddDetection("D-1", 3, R"({"PassingNo":1})");          // file 3, detection 1; live streams get it
//   auto client = rpcli::NewClient(proxy.Address(), {.plaintext = true});
//   ...
//   proxy.TakeCalls();   // {"/zv.zvsproxy.v1.ZVSProxy/Token", none, "custmd5: \"4711_ab\""}, ...
//
// Detection streams follow the commands of the proxy protocol: From sends that many detections of one
// file from a number on (amount 0: to the file's end) and ends the stream; Live sends what comes from
// now on; Continue sends from a file and number on, then live; Replay from the file's start, then
// live. Following a device runs on into its later files. A half-close ends the stream with OK.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <grpcpp/support/status.h>

#include "devices/zvsp/zvsp.h"

namespace devices::zvsp::rpcli::proxytest {

// A device the proxy knows.
struct Device {
    std::int32_t customer = 0;
    std::string id{};
    pb::DeviceType type = pb::OnlineDecoder;  // any number: the list carries it as it is
    bool online = true;                       // offline: left out of online-only lists, commands fail
    std::string statusJSON{};                 // its entry in JSON status lists
    std::optional<pb::Status> status{};       // the answer of Device/GetStatus; none: "device not found"
};

// One request as the proxy saw it.
struct Call {
    std::string method;                        // "/zv.zvsproxy.v1.Device/SendCommand"
    std::optional<std::string> authorization;  // the metadata entry; none when absent
    std::string request;                       // ShortDebugString of the request; "" for a stream's open
};

// Answers a command: fills the reply bytes or returns a failure. The default echoes the command.
using CommandScript = std::function<grpc::Status(const pb::SendCommandRequest&, std::string& reply)>;

struct Options {
    bool tls = false;
    // The names of the server's certificate (DNS names, or IP addresses as "IP:127.0.0.1").
    std::vector<std::string> certificateNames{"IP:127.0.0.1"};
};

class TestProxy {
public:
    explicit TestProxy(Options options = {});
    // Ends the open streams (status UNAVAILABLE) and shuts the server down.
    ~TestProxy();
    TestProxy(const TestProxy&) = delete;
    TestProxy& operator=(const TestProxy&) = delete;

    // Returns "127.0.0.1:<port>".
    const std::string& Address() const;
    // Returns the PEM of the CA that signed the server's certificate (TLS only; else empty).
    const std::string& CAPEM() const;

    // ---- what it answers ----

    // Sets the answer of every token request (default: "token-1", expiring an hour after start).
    void SetTokenReply(pb::TokenReply reply);
    // Sets whether calls need "Bearer <the token of the reply>" (default true).
    void RequireToken(bool required);
    // Adds the device or replaces the one of its ID.
    void AddDevice(Device device);
    // Sets the answer of SendCommand.
    void SetCommandScript(CommandScript script);
    // Adds an empty file to the device unless it has it; its creation time is given in Unix seconds.
    void AddFile(const std::string& deviceID, std::int32_t fileNo, std::int64_t createdUnix = 1'700'000'000);
    // Appends a detection to the device's file (made when missing) with the next number, sends it to
    // the streams that follow that place and returns its number (1 for a file's first).
    std::int32_t AddDetection(const std::string& deviceID, std::int32_t fileNo, std::string json,
                              pb::DetectionType type = pb::DETECTION_TYPE_PASSING);
    // Makes the next call of the method (short name: "Token", "GetFilesStream", ...) fail with the
    // status; a stream first sends `after` messages. Failures of one method queue up.
    void FailNext(std::string method, grpc::Status status, int after = 0);
    // Ends every open detection stream with the status.
    void EndDetectionStreams(grpc::Status status);

    // ---- what it saw ----

    // Return the requests and stream commands seen since the last TakeCalls, in arrival order; Take
    // forgets them.
    std::vector<Call> Calls() const;
    std::vector<Call> TakeCalls();
    // Waits until at least n calls are recorded (since the last TakeCalls); returns whether they are.
    bool WaitForCalls(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    // Returns the number of detection streams open now; waits until it is n (returns whether it is).
    std::size_t OpenDetectionStreams() const;
    bool WaitForOpenDetectionStreams(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace devices::zvsp::rpcli::proxytest
