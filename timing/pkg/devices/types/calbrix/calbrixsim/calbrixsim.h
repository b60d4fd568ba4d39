// calbrixsim: a timing system for tests and benchmarks. Not for production code.
//
// Device serves TimingSystem over TLS on 127.0.0.1 at a port the system chose, with a certificate made
// at start by a test CA (its common name the device ID, or self-signed to be refused). The test queues
// status answers and passing answers, which the device sends on its open streams, ends passing calls
// to break them, records every request, and answers the unary commands from its own small state.
//
//   calbrixsim::Device dev({.commonName = "CBX-000123"});
//   auto d = calbrix::New("127.0.0.1", true, {.port = dev.Port(), .roots = dev.CAPEM()});
//   dev.PushPassing(calbrixsim::PassingAnswer(3, 42));
//   ASSERT_TRUE(dev.WaitPassingRequests(0, 1));
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/server.h>

#include "calbrix/proto/service.h"

namespace timing::devices::types::calbrix::calbrixsim {

namespace proto = ::calbrix::proto;

struct Options {
    std::string commonName = "CBX-000123";
    bool selfSigned = false;
};

// Returns a passing answer of an active transponder at file and number, time 2024-05-01 08:00 UTC
// plus number tenths of a second, offset 7200.
proto::PassingResponse PassingAnswer(std::uint32_t file, std::uint32_t no);

class Device final : public proto::TimingSystemServer {
public:
    explicit Device(Options options = {});
    ~Device() override;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    int Port() const { return port_; }
    // Returns the PEM of the CA that signed the device's certificate.
    const std::string& CAPEM() const { return caPEM_; }
    // Stops serving: open calls end, new connections are refused.
    void Stop();

    // ---- status ----
    // Queues an answer for the status streams (the first open one takes it).
    void PushStatus(proto::StatusResponse resp);
    // Returns how many status streams were opened, and the first request of each.
    std::vector<proto::StatusRequest> StatusRequests() const;

    // ---- passings ----
    // Queues an answer for the open passing call (the newest one takes it).
    void PushPassing(proto::PassingResponse resp);
    // Ends every open passing call (the client reads a broken stream).
    void BreakPassingCalls();
    // Keeps every passing answer queued from now on, as a device keeps its files: a request for the
    // passings after a number of a file gets those kept, in number order, on its call (off at start).
    void SetKeep(bool on);
    // Keeps a passing answer without sending it, as a device that recorded a passing it skipped: a
    // request after a number below it gets it (with SetKeep on).
    void Keep(proto::PassingResponse resp);
    // Makes every passing call answer its first request with n passings of file 1 (numbers from 1),
    // then stay open.
    void SetFlood(std::size_t n);
    // Returns the requests of each passing call, in the order the calls came.
    std::vector<std::vector<proto::PassingRequest>> PassingRequests() const;
    // Waits until the passing call (counted from 0) has sent n requests; false after the limit.
    bool WaitPassingRequests(std::size_t call, std::size_t n,
                             std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Returns the number of passing calls still open.
    int OpenPassingCalls() const;

    // ---- commands ----
    std::vector<std::string> Keys() const;  // the keys pressed, as their numbers

    grpc::Status OpenStatusStream(grpc::ServerContext* ctx,
                                  grpc::ServerReaderWriter<proto::StatusResponse, proto::StatusRequest>* rw) override;
    grpc::Status OpenPassingStream(
        grpc::ServerContext* ctx, grpc::ServerReaderWriter<proto::PassingResponse, proto::PassingRequest>* rw) override;
    grpc::Status GetScreen(grpc::ServerContext*, const proto::CmdGetScreen*, proto::CmdGetScreenResponse* out) override;
    grpc::Status PressKey(grpc::ServerContext*, const proto::CmdPressKey* in, proto::CmdPressKeyResponse*) override;
    grpc::Status NewFile(grpc::ServerContext*, const proto::CmdNewFile*, proto::CmdNewFileResponse*) override;

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::deque<proto::StatusResponse> statusOut_;
    std::vector<proto::StatusRequest> statusReqs_;
    std::deque<proto::PassingResponse> passingOut_;
    std::vector<std::vector<proto::PassingRequest>> passingReqs_;
    std::uint64_t breakEpoch_ = 0;
    std::size_t flood_ = 0;
    bool keep_ = false;
    std::map<std::pair<std::uint32_t, std::uint32_t>, proto::PassingResponse> kept_;  // by file, number
    int openPassing_ = 0;
    std::vector<std::string> keys_;

    std::string caPEM_;
    int port_ = 0;
    std::unique_ptr<grpc::Server> server_;
};

}  // namespace timing::devices::types::calbrix::calbrixsim
