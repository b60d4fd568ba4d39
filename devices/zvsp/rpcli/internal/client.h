// The client's inner parts: the credentials, the channel with its service clients, the state that
// the client, its streams and its close function share, the scope of one call, and formatErr. Only
// rpcli and its tests include this header (it brings in gRPC).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_set>

#include <grpcpp/grpcpp.h>

#include "device.grpc.pb.h"
#include "devices/zvsp/rpcli/rpcli.h"
#include "devices/zvsp/zvsp.h"
#include "eventmodel/zone/zone.h"
#include "timing.grpc.pb.h"
#include "zvsp.grpc.pb.h"

namespace devices::zvsp::rpcli::internal {

// The per-call credentials of a client: the access token and its expiry, replaced as one pair.
class apiKeyCredentials {
public:
    void Set(std::string token, eventmodel::zone::Time expiry);
    // Returns the metadata of a call: "authorization" with "Bearer " and the token once one is held;
    // nothing before.
    std::map<std::string, std::string> GetRequestMetadata() const;
    // Returns the expiry; the zero instant before the first login.
    eventmodel::zone::Time Expiry() const;

private:
    mutable std::mutex mu_;
    std::string token_;
    eventmodel::zone::Time expiry_{};
};

// The channel and the three service clients on it.
struct Conn {
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<pb::ZVSProxy::Stub> proxy;
    std::unique_ptr<pb::Device::Stub> device;
    std::unique_ptr<pb::Timing::Stub> timing;
};

struct ClientState {
    apiKeyCredentials creds;
    std::mutex mu;                     // guards what follows
    std::shared_ptr<const Conn> conn;  // from Dial to Close
    bool dialled = false;
    bool closed = false;
    std::unordered_set<grpc::ClientContext*> calls;  // under way, cancelled by Close

    // Drops the channel (it closes once the last call on it is gone) and cancels the calls under way.
    void Close();
};

// One call or stream: its gRPC context with the caller's bounds and the bearer token, the channel it
// runs on, kept until it ends, and its place among the calls that Close cancels.
class CallScope {
public:
    CallScope(std::shared_ptr<ClientState> state, const Context& ctx);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    // Returns why the call cannot go out (not dialled, closed); empty when it can.
    const Error& Refused() const { return refused_; }
    const Conn& C() const { return *conn_; }
    grpc::ClientContext* Ctx() { return &ctx_; }
    // Returns the error of a failed status as the caller meets it: ErrClosed for a call that Close
    // cancelled, "context canceled" and "context deadline exceeded" as its texts when the caller's
    // context ended it.
    Error StatusErr(const grpc::Status& status) const;

private:
    struct Cancel {
        grpc::ClientContext* ctx;
        void operator()() const noexcept { ctx->TryCancel(); }
    };
    std::shared_ptr<ClientState> state_;
    std::shared_ptr<const Conn> conn_;
    Context caller_;
    Error refused_;
    grpc::ClientContext ctx_;
    std::optional<std::stop_callback<Cancel>> onStop_;  // destroyed before ctx_
};

// Returns what callers see of a failed call's error: the package's value of the first of the texts
// "missing request", "missing token", "invalid token", "access denied" that it holds, the
// "context canceled" error, or the error with "rpcli: gRPC error" in front. Empty stays empty.
Error formatErr(const Error& err);

}  // namespace devices::zvsp::rpcli::internal
