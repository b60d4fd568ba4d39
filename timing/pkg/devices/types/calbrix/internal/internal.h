// internal: what the timing-system driver builds on and no other package uses: the trusted roots with
// the certificate check, the channel with its TLS settings, one passing call with its write lock, the
// TCP probe and the port reader of passive inputs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/sync_stream.h>

#include "calbrix/proto/service.h"
#include "eventmodel/record/record.h"
#include "lib/log/errors/errors.h"

typedef struct x509_store_st X509_STORE;

namespace timing::devices::types::calbrix::internal {

using ::lib::log::errors::Error;
using ::lib::log::errors::Result;

// The trusted root certificates, parsed once.
class Roots {
public:
    // Returns the roots of a PEM text holding one or more certificates; an error when none reads.
    static Result<std::shared_ptr<const Roots>> Parse(std::string_view pem);
    ~Roots();
    Roots(const Roots&) = delete;
    Roots& operator=(const Roots&) = delete;

    const std::string& PEM() const { return pem_; }
    // Checks a presented chain (PEM, leaf first) against the roots for server use, without host name;
    // returns the leaf's subject common name.
    Result<std::string> Verify(std::string_view chainPEM) const;

private:
    Roots() = default;
    std::string pem_;
    X509_STORE* store_ = nullptr;
};

// The channel to one device and the client on it.
struct Link {
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<::calbrix::proto::TimingSystemClient> client;
};

// Returns a channel to the target with the roots as the only trust, verify run on every handshake
// (its error fails the handshake), keep-alive and backoff of the protocol; it starts connecting.
std::shared_ptr<Link> Dial(const std::string& target, const std::shared_ptr<const Roots>& roots,
                           std::function<Error(std::string_view chainPEM)> verify);

// A call context that is cancelled when the stop token (the device's life) fires.
struct LifeContext {
    struct Cancel {
        grpc::ClientContext* ctx;
        void operator()() const { ctx->TryCancel(); }
    };
    grpc::ClientContext ctx;
    std::unique_ptr<std::stop_callback<Cancel>> onStop;  // gone before the context
    explicit LifeContext(std::stop_token life)
        : onStop(std::make_unique<std::stop_callback<Cancel>>(std::move(life), Cancel{&ctx})) {}
};

using PassingRW =
    grpc::ClientReaderWriterInterface<::calbrix::proto::PassingRequest, ::calbrix::proto::PassingResponse>;

// One passing call: every Write and the half-close under writeMu; the context outlives the stream.
struct PassingCall {
    LifeContext life;
    std::unique_ptr<PassingRW> rw;
    std::mutex writeMu;
    bool halfClosed = false;  // guarded by writeMu

    explicit PassingCall(std::stop_token t) : life(std::move(t)) {}
    ~PassingCall() {
        rw.reset();  // before the context
    }
    // Writes one request; false when the call is half-closed or broken.
    bool Write(const ::calbrix::proto::PassingRequest& req);
    // Closes the sending side once.
    void CloseSend();
    // Closes the sending side and cancels the call: a waiting Read returns.
    void Cancel();
};

// Returns the time stamp of a device time at its offset; nanoseconds outside their range are carried.
::eventmodel::record::Timestamp stampOf(const google::protobuf::Timestamp& utc, std::int32_t offset);

// Returns whether a TCP connection to host:port opens within the limit (closed at once).
bool ProbeTCP(const std::string& host, int port, std::chrono::nanoseconds limit);

// Returns the decimal integer before the first "-" of a passive input ("3-1" is 3); 0 when that text
// is not an integer (a sign is allowed, nothing else).
std::int64_t InputPort(std::string_view input);

}  // namespace timing::devices::types::calbrix::internal
