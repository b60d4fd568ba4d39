#include "devices/zvsp/rpcli/rpcli.h"

#include <fstream>
#include <limits>
#include <sstream>
#include <utility>

#include "devices/zvsp/rpcli/internal/client.h"
#include "lib/helpers/grpcstatus/grpcstatus.h"
#include "lib/log/log.h"

namespace devices::zvsp::rpcli {

namespace errors = ::lib::log::errors;
namespace grpcstatus = ::lib::helpers::grpcstatus;
namespace zone = ::eventmodel::zone;
using internal::CallScope;

namespace {

constexpr std::chrono::seconds kLoginMargin{60};
// Keep-alive: a ping after 10 s without activity, its answer awaited 7 s, none while no call is open.
constexpr int kKeepaliveTimeMs = 10'000;
constexpr int kKeepaliveTimeoutMs = 7'000;
// Where Debian and its relatives keep the system's trusted roots.
constexpr const char* kSystemRoots[] = {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                                        "/etc/ssl/cert.pem"};

Error statusValue(grpc::StatusCode code, const char* msg) { return grpcstatus::ToError(grpc::Status(code, msg)); }

// Returns the system's roots; empty (gRPC's own) when none is found.
const std::string& systemRoots() {
    static const std::string roots = [] {
        for (const char* path : kSystemRoots) {
            std::ifstream in(path, std::ios::binary);
            if (!in) continue;
            std::ostringstream s;
            s << in.rdbuf();
            if (!s.str().empty()) return s.str();
        }
        return std::string();
    }();
    return roots;
}

// Returns the value as the protocol's 32-bit field; "invalid <what>" when it does not fit.
Result<std::int32_t> int32Of(std::int64_t v, const char* what) {
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected(errors::New(std::string("invalid ") + what, errors::Fields{{"value", v}}));
    }
    return static_cast<std::int32_t>(v);
}

// Returns the instant of a proxy timestamp; "invalid token expiry" outside the timestamp's range
// (0001-01-01 to 9999-12-31, nanoseconds below a second).
Result<zone::Time> expiryOf(const google::protobuf::Timestamp& ts) {
    constexpr std::int64_t kMaxUnix = 253402300799;  // 9999-12-31 23:59:59 UTC
    if (ts.seconds() < zone::kZeroUnix || ts.seconds() > kMaxUnix || ts.nanos() < 0 || ts.nanos() > 999'999'999) {
        return std::unexpected(errors::New("invalid token expiry"));
    }
    return zone::Time::FromUnix(ts.seconds(), ts.nanos(), zone::Location::UTC());
}

// Runs one unary call in its own scope; returns the failure as the caller's context explains it,
// unmapped.
template <class Fn>
Error unary(const std::shared_ptr<internal::ClientState>& state, const Context& ctx, Fn&& call) {
    CallScope scope(state, ctx);
    if (scope.Refused()) return scope.Refused();
    const grpc::Status st = call(scope.C(), scope.Ctx());
    if (st.ok()) return {};
    return scope.StatusErr(st);
}

}  // namespace

Context WithTimeout(std::chrono::nanoseconds limit, std::stop_token stop) {
    return Context{.deadline = std::chrono::system_clock::now() +
                               std::chrono::duration_cast<std::chrono::system_clock::duration>(limit),
                   .stop = std::move(stop)};
}

const Error& ErrMissingRequest() {
    static const Error e = statusValue(grpc::StatusCode::INVALID_ARGUMENT, "missing request");
    return e;
}
const Error& ErrMissingToken() {
    static const Error e = statusValue(grpc::StatusCode::INVALID_ARGUMENT, "missing token");
    return e;
}
const Error& ErrInvalidToken() {
    static const Error e = statusValue(grpc::StatusCode::UNAUTHENTICATED, "invalid token");
    return e;
}
const Error& ErrAccessDenied() {
    static const Error e = statusValue(grpc::StatusCode::PERMISSION_DENIED, "access denied");
    return e;
}
const Error& ErrClosed() {
    static const Error e = statusValue(grpc::StatusCode::CANCELLED, "client closed");
    return e;
}
const Error& ErrContextCanceled() {
    static const Error e = errors::Foreign("context canceled");
    return e;
}

LoginOption WithCustMD5(std::string custMD5) {
    return [key = std::move(custMD5)](pb::TokenRequest& req) { req.set_custmd5(key); };
}

// ---- inner parts ----

namespace internal {

void apiKeyCredentials::Set(std::string token, zone::Time expiry) {
    std::lock_guard lock(mu_);
    token_ = std::move(token);
    expiry_ = expiry;
}

std::map<std::string, std::string> apiKeyCredentials::GetRequestMetadata() const {
    std::lock_guard lock(mu_);
    if (token_.empty()) return {};
    return {{"authorization", "Bearer " + token_}};
}

zone::Time apiKeyCredentials::Expiry() const {
    std::lock_guard lock(mu_);
    return expiry_;
}

void ClientState::Close() {
    std::lock_guard lock(mu);
    closed = true;
    conn.reset();
    for (grpc::ClientContext* c : calls) c->TryCancel();
}

CallScope::CallScope(std::shared_ptr<ClientState> state, const Context& ctx) : state_(std::move(state)), caller_(ctx) {
    {
        std::lock_guard lock(state_->mu);
        if (state_->closed) {
            refused_ = errors::Wrap(ErrClosed());
            return;
        }
        if (!state_->conn) {
            refused_ = errors::New("client not dialled");
            return;
        }
        conn_ = state_->conn;
        state_->calls.insert(&ctx_);
    }
    if (caller_.deadline) ctx_.set_deadline(*caller_.deadline);
    for (const auto& [key, value] : state_->creds.GetRequestMetadata()) ctx_.AddMetadata(key, value);
    // A stop requested already cancels the call before it goes out.
    if (caller_.stop.stop_possible()) onStop_.emplace(caller_.stop, Cancel{&ctx_});
}

CallScope::~CallScope() {
    onStop_.reset();
    if (!conn_) return;
    std::lock_guard lock(state_->mu);
    state_->calls.erase(&ctx_);
}

Error CallScope::StatusErr(const grpc::Status& status) const {
    switch (status.error_code()) {
        case grpc::StatusCode::CANCELLED: {
            if (caller_.stop.stop_requested())
                return grpcstatus::ToError(grpc::Status(status.error_code(), "context canceled"));
            std::lock_guard lock(state_->mu);
            if (state_->closed) return errors::Wrap(ErrClosed());
            break;
        }
        case grpc::StatusCode::DEADLINE_EXCEEDED:
            if (caller_.deadline && std::chrono::system_clock::now() >= *caller_.deadline) {
                return grpcstatus::ToError(grpc::Status(status.error_code(), "context deadline exceeded"));
            }
            break;
        default:
            break;
    }
    return grpcstatus::ToError(status);
}

Error formatErr(const Error& err) {
    if (!err) return err;
    if (errors::Is(err, ErrClosed())) return err;  // already the client's own answer
    const std::string text = err.Text();
    struct Rule {
        std::string_view needle;
        const Error& (*value)();
    };
    static constexpr Rule kRules[] = {
        {"missing request", &ErrMissingRequest},   {"missing token", &ErrMissingToken},
        {"invalid token", &ErrInvalidToken},       {"access denied", &ErrAccessDenied},
        {"context canceled", &ErrContextCanceled},
    };
    for (const Rule& r : kRules) {
        if (text.find(r.needle) != std::string::npos) return errors::Wrap(r.value());
    }
    return errors::WithMsg(err, "rpcli: gRPC error");
}

}  // namespace internal

// ---- the client ----

RPCClient::RPCClient(std::string addr, Options options)
    : addr_(std::move(addr)), options_(std::move(options)), state_(std::make_shared<internal::ClientState>()) {}

RPCClient::~RPCClient() { state_->Close(); }

std::shared_ptr<RPCClient> NewClient(std::string addr, Options options) {
    return std::make_shared<RPCClient>(std::move(addr), std::move(options));
}

::timing::devices::users::RPCClientFactory Factory(Options options) {
    return [options =
                std::move(options)](const std::string& addr) -> std::shared_ptr<::timing::devices::users::RPCClient> {
        return NewClient(addr, options);
    };
}

Result<std::function<void()>> RPCClient::Dial(const Context& ctx) {
    if (ctx.stop.stop_requested()) return std::unexpected(errors::Wrap(ErrContextCanceled()));
    if (addr_.empty() || addr_.front() == ':') return std::unexpected(errors::New("device proxy not configured"));

    std::shared_ptr<grpc::ChannelCredentials> creds;
    if (options_.plaintext) {
        creds = grpc::InsecureChannelCredentials();
    } else {
        grpc::SslCredentialsOptions ssl;
        ssl.pem_root_certs = options_.rootCertsPEM.empty() ? systemRoots() : options_.rootCertsPEM;
        creds = grpc::SslCredentials(ssl);
    }
    if (!creds) return std::unexpected(errors::New("error making the channel's credentials"));
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, kKeepaliveTimeMs);
    args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, kKeepaliveTimeoutMs);
    args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 0);
    args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);  // keep pinging a quiet live stream

    std::lock_guard lock(state_->mu);
    if (state_->dialled) return std::unexpected(errors::New("client dialled already"));
    auto channel = grpc::CreateCustomChannel(addr_, creds, args);
    if (!channel) return std::unexpected(errors::New("error opening the channel"));
    // Channels start idle; connecting now lets the device layer find the client ready.
    (void)channel->GetState(true);
    auto conn = std::make_shared<internal::Conn>();
    conn->proxy = pb::ZVSProxy::NewStub(channel);
    conn->device = pb::Device::NewStub(channel);
    conn->timing = pb::Timing::NewStub(channel);
    conn->channel = std::move(channel);
    state_->conn = std::move(conn);
    state_->dialled = true;
    return [state = state_] { state->Close(); };
}

Error RPCClient::Dial(std::chrono::nanoseconds limit) {
    auto closer = Dial(WithTimeout(limit));
    return closer ? Error() : closer.error();
}

Error RPCClient::Login(const Context& ctx, std::span<const LoginOption> options) {
    if (options.empty()) return errors::New("no login options provided");
    pb::TokenRequest req;
    for (const LoginOption& o : options) {
        if (o) o(req);
    }
    pb::TokenReply reply;
    if (auto err = unary(state_, ctx, [&](const internal::Conn& c, grpc::ClientContext* cc) {
            return c.proxy->Token(cc, req, &reply);
        })) {
        return errors::Wrap(err);
    }
    if (reply.access_token().empty()) return errors::New("no access token in the proxy's answer");
    auto expiry = expiryOf(reply.expiry());
    if (!expiry) return expiry.error();
    state_->creds.Set(reply.access_token(), *expiry);
    return {};
}

Error RPCClient::Login(std::chrono::nanoseconds limit, std::string_view custMD5) {
    return Login(WithTimeout(limit), {WithCustMD5(std::string(custMD5))});
}

bool RPCClient::LoginValid() const {
    return state_->creds.Expiry().After(options_.clock->Now().wall.Add(kLoginMargin));
}

ConnState RPCClient::GetState() const {
    std::shared_ptr<const internal::Conn> conn;
    {
        std::lock_guard lock(state_->mu);
        conn = state_->conn;
    }
    if (!conn) return ConnState::kShutdown;
    return static_cast<ConnState>(conn->channel->GetState(true));
}

Error RPCClient::Close() {
    state_->Close();
    return {};
}

// ---- statuses and commands ----

Result<std::unique_ptr<::devices::StatusData>> RPCClient::GetStatus(const Context& ctx,
                                                                    const pb::GetStatusRequest& req) {
    pb::Status reply;
    if (auto err = unary(state_, ctx, [&](const internal::Conn& c, grpc::ClientContext* cc) {
            return c.device->GetStatus(cc, req, &reply);
        })) {
        return std::unexpected(internal::formatErr(err));
    }
    return rpconv::FromDevice(&reply, options_.clock->Now().wall);
}

namespace {

// Asks for the status of one device whose ID must begin with prefix, and returns it as T.
template <class T>
Result<T> typedStatus(RPCClient& client, const Context& ctx, std::int64_t customer, std::string_view deviceID,
                      std::string_view prefix, const char* notID, const char* notStatus) {
    if (!deviceID.starts_with(prefix)) return std::unexpected(errors::New(notID));
    auto cust = int32Of(customer, "customer number");
    if (!cust) return std::unexpected(cust.error());
    pb::GetStatusRequest req;
    req.set_customer(*cust);
    req.set_device_id(std::string(deviceID));
    auto status = client.GetStatus(ctx, req);
    if (!status) return std::unexpected(status.error());
    if (auto* typed = dynamic_cast<T*>(status->get())) return *typed;
    return std::unexpected(errors::New(notStatus));
}

}  // namespace

Result<decoder::Status> RPCClient::GetDecoderStatus(const Context& ctx, std::int64_t customer,
                                                    std::string_view deviceID) {
    return typedStatus<decoder::Status>(*this, ctx, customer, deviceID, "D-", "not a decoder id",
                                        "not a decoder status");
}

Result<ferolin::Status> RPCClient::GetFerolinStatus(const Context& ctx, std::int64_t customer,
                                                    std::string_view deviceID) {
    return typedStatus<ferolin::Status>(*this, ctx, customer, deviceID, "T-", "not a ferolin id",
                                        "not a ferolin status");
}

Result<std::string> RPCClient::SendDeviceCommand(const Context& ctx, std::int64_t customer, std::string_view deviceID,
                                                 const ::devices::DeviceType& deviceType, std::string_view command) {
    auto type = rpconv::ToDeviceType(deviceType);
    if (!type) return std::unexpected(type.error());
    auto cust = int32Of(customer, "customer number");
    if (!cust) return std::unexpected(cust.error());
    pb::SendCommandRequest req;
    req.set_customer(*cust);
    req.set_device_id(std::string(deviceID));
    req.set_command(std::string(command));
    req.set_device_type(*type);
    pb::SendCommandReply reply;
    if (auto err = unary(state_, ctx, [&](const internal::Conn& c, grpc::ClientContext* cc) {
            return c.device->SendCommand(cc, req, &reply);
        })) {
        return std::unexpected(errors::WithFields(
            internal::formatErr(err),
            errors::Fields{{"customer", customer}, {"device", std::string(deviceID)}, {"cmd", std::string(command)}}));
    }
    return std::move(*reply.mutable_reply());
}

Result<std::vector<DeviceStatus>> RPCClient::GetStatusList(const Context& ctx, std::int64_t customer, bool onlineOnly,
                                                           std::span<const std::string> deviceIDs) {
    auto cust = int32Of(customer, "customer number");
    if (!cust) return std::unexpected(cust.error());
    pb::GetStatusListRequest req;
    req.set_customer(*cust);
    req.set_online_only(onlineOnly);
    for (const std::string& id : deviceIDs) req.add_device_ids(id);
    pb::GetStatusListJsonReply reply;
    if (auto err = unary(state_, ctx, [&](const internal::Conn& c, grpc::ClientContext* cc) {
            return c.proxy->GetStatusListJson(cc, req, &reply);
        })) {
        return std::unexpected(internal::formatErr(err));
    }
    return rpconv::FromDeviceListJSON(reply);
}

// ---- files ----

namespace {

Result<::devices::File> getFile(const std::shared_ptr<internal::ClientState>& state, const Context& ctx,
                                std::int64_t customer, std::string_view deviceID, std::int32_t fileNo, bool mapped) {
    auto cust = int32Of(customer, "customer number");
    if (!cust) return std::unexpected(cust.error());
    pb::GetFileRequest req;
    req.set_customer(*cust);
    req.set_device_id(std::string(deviceID));
    req.set_file_no(fileNo);
    pb::File reply;
    if (auto err = unary(state, ctx, [&](const internal::Conn& c, grpc::ClientContext* cc) {
            return c.timing->GetFile(cc, req, &reply);
        })) {
        return std::unexpected(mapped ? internal::formatErr(err) : errors::Wrap(err));
    }
    return *rpconv::FromFile(&reply);
}

}  // namespace

Result<::devices::File> RPCClient::GetFile(const Context& ctx, std::int64_t customer, std::string_view deviceID,
                                           std::int64_t fileNo) {
    if (fileNo < 0 || fileNo > std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected(errors::New("invalid file number"));
    }
    return getFile(state_, ctx, customer, deviceID, static_cast<std::int32_t>(fileNo), false);
}

Result<::devices::File> RPCClient::GetLatestFile(const Context& ctx, std::int64_t customer, std::string_view deviceID) {
    return getFile(state_, ctx, customer, deviceID, -1, true);
}

struct FileStream::Impl {
    Impl(std::shared_ptr<internal::ClientState> state, const Context& ctx) : scope(std::move(state), ctx) {}
    ~Impl() {
        if (!reader || done) return;
        scope.Ctx()->TryCancel();
        pb::File rest;
        while (reader->Read(&rest)) {
        }
        (void)reader->Finish();
    }
    CallScope scope;
    pb::GetFilesRequest req;
    std::unique_ptr<grpc::ClientReader<pb::File>> reader;
    bool done = false;
    Error err;  // of a broken stream, kept for later calls
};

FileStream::FileStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FileStream::~FileStream() = default;

Result<std::optional<::devices::File>> FileStream::Recv() {
    Impl& s = *impl_;
    if (s.done) {
        if (s.err) return std::unexpected(s.err);
        return std::nullopt;
    }
    pb::File file;
    if (s.reader->Read(&file)) return rpconv::FromFile(&file);
    s.done = true;
    // The list has ended only when the proxy says so; any other end cuts it.
    if (const grpc::Status st = s.reader->Finish(); !st.ok()) {
        s.err = errors::Wrap(s.scope.StatusErr(st));
        return std::unexpected(s.err);
    }
    return std::nullopt;
}

namespace {

Result<std::unique_ptr<FileStream>> openFiles(const std::shared_ptr<internal::ClientState>& state, const Context& ctx,
                                              std::int64_t customer, std::string_view deviceID,
                                              std::span<const std::string> deviceIDs) {
    auto cust = int32Of(customer, "customer number");
    if (!cust) return std::unexpected(cust.error());
    auto impl = std::make_unique<FileStream::Impl>(state, ctx);
    if (impl->scope.Refused()) return std::unexpected(internal::formatErr(impl->scope.Refused()));
    impl->req.set_customer(*cust);
    if (!deviceID.empty()) impl->req.set_device_id(std::string(deviceID));
    for (const std::string& id : deviceIDs) impl->req.add_device_ids(id);
    // A stream never fails to open: its failure shows at the first Recv.
    impl->reader = impl->scope.C().timing->GetFilesStream(impl->scope.Ctx(), impl->req);
    if (!impl->reader) return std::unexpected(internal::formatErr(errors::New("the file stream did not open")));
    return std::make_unique<FileStream>(std::move(impl));
}

Result<std::vector<::devices::File>> readFiles(Result<std::unique_ptr<FileStream>> stream) {
    if (!stream) return std::unexpected(stream.error());
    std::vector<::devices::File> out;
    for (;;) {
        auto file = (*stream)->Recv();
        if (!file) return std::unexpected(file.error());
        if (!*file) return out;
        out.push_back(std::move(**file));
    }
}

}  // namespace

Result<std::unique_ptr<FileStream>> RPCClient::GetDeviceFilesStream(const Context& ctx, std::int64_t customer,
                                                                    std::string_view deviceID) {
    return openFiles(state_, ctx, customer, deviceID, {});
}

Result<std::unique_ptr<FileStream>> RPCClient::GetFilesStream(const Context& ctx, std::int64_t customer,
                                                              std::span<const std::string> deviceIDs) {
    return openFiles(state_, ctx, customer, {}, deviceIDs);
}

Result<std::vector<::devices::File>> RPCClient::GetDeviceFiles(const Context& ctx, std::int64_t customer,
                                                               std::string_view deviceID) {
    return readFiles(GetDeviceFilesStream(ctx, customer, deviceID));
}

Result<std::vector<::devices::File>> RPCClient::GetFiles(const Context& ctx, std::int64_t customer,
                                                         std::span<const std::string> deviceIDs) {
    return readFiles(GetFilesStream(ctx, customer, deviceIDs));
}

Result<std::int64_t> RPCClient::GetDetectionCount(const Context& ctx, std::int64_t customer, std::string_view deviceID,
                                                  const ::devices::DeviceType& deviceType, std::int64_t fileNo) {
    auto type = rpconv::ToDeviceType(deviceType);
    if (!type) return std::unexpected(type.error());
    auto cust = int32Of(customer, "customer number");
    if (!cust) return std::unexpected(cust.error());
    auto file = int32Of(fileNo, "file number");
    if (!file) return std::unexpected(file.error());
    pb::GetDetectionCountRequest req;
    req.set_customer(*cust);
    req.set_device_id(std::string(deviceID));
    req.set_file_no(*file);
    req.set_device_type(*type);
    pb::GetCountReply reply;
    if (auto err = unary(state_, ctx, [&](const internal::Conn& c, grpc::ClientContext* cc) {
            return c.timing->GetDetectionCount(cc, req, &reply);
        })) {
        return std::unexpected(internal::formatErr(err));
    }
    return reply.count();
}

// ---- detection streams ----

struct DetectionStream::Impl {
    Impl(std::shared_ptr<internal::ClientState> state, const Context& ctx) : scope(std::move(state), ctx) {}
    ~Impl() {
        if (!rw || finished) return;
        scope.Ctx()->TryCancel();
        pb::Detection rest;
        while (rw->Read(&rest)) {
        }
        (void)rw->Finish();
    }
    CallScope scope;
    std::unique_ptr<grpc::ClientReaderWriter<pb::GetDetectionStreamCmd, pb::Detection>> rw;
    std::mutex m;             // one sender at a time; the half-close and Finish count as sends
    bool writesDone = false;  // under m
    bool finished = false;    // under m; read without it by the one reader, which alone sets it
    Error err;                // of a broken stream, kept for later calls; set with finished
};

DetectionStream::DetectionStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DetectionStream::~DetectionStream() = default;

Result<std::shared_ptr<DetectionStream>> RPCClient::GetDetectionStream(const Context& ctx) {
    auto impl = std::make_unique<DetectionStream::Impl>(state_, ctx);
    if (impl->scope.Refused()) return std::unexpected(internal::formatErr(impl->scope.Refused()));
    impl->rw = impl->scope.C().timing->GetDetectionStream(impl->scope.Ctx());
    if (!impl->rw) return std::unexpected(internal::formatErr(errors::New("the detection stream did not open")));
    return std::make_shared<DetectionStream>(std::move(impl));
}

Error DetectionStream::send(std::int64_t customer, std::string_view deviceID, const ::devices::DeviceType& deviceType,
                            std::int64_t fileNo, std::int64_t fromDetection, std::int64_t amount, bool live) {
    auto type = rpconv::ToDeviceType(deviceType);
    if (!type) return type.error();
    pb::GetDetectionStreamCmd cmd;
    struct Field {
        std::int64_t value;
        const char* what;
        void (pb::GetDetectionStreamCmd::*set)(std::int32_t);
    };
    const Field fields[] = {
        {customer, "customer number", &pb::GetDetectionStreamCmd::set_customer},
        {fileNo, "file number", &pb::GetDetectionStreamCmd::set_file_no},
        {fromDetection, "detection number", &pb::GetDetectionStreamCmd::set_from_detection},
        {amount, "amount", &pb::GetDetectionStreamCmd::set_amount},
    };
    for (const Field& f : fields) {
        auto v = int32Of(f.value, f.what);
        if (!v) return v.error();
        (cmd.*f.set)(*v);
    }
    cmd.set_device_id(std::string(deviceID));
    cmd.set_live(live);
    cmd.set_device_type(*type);

    Impl& s = *impl_;
    std::lock_guard lock(s.m);
    if (s.writesDone) return errors::Wrap(ErrClosed());
    if (s.finished || !s.rw->Write(cmd)) return internal::formatErr(errors::New("the detection stream has ended"));
    return {};
}

Error DetectionStream::From(std::int64_t customer, std::string_view deviceID, const ::devices::DeviceType& deviceType,
                            std::int64_t fileNo, std::int64_t fromDetection, std::int64_t amount) {
    return send(customer, deviceID, deviceType, fileNo, fromDetection, amount, false);
}

Error DetectionStream::Live(std::int64_t customer, std::string_view deviceID, const ::devices::DeviceType& deviceType) {
    return send(customer, deviceID, deviceType, -1, 0, 0, true);
}

Error DetectionStream::Continue(std::int64_t customer, std::string_view deviceID,
                                const ::devices::DeviceType& deviceType, std::int64_t fileNo,
                                std::int64_t fromDetection) {
    return send(customer, deviceID, deviceType, fileNo, fromDetection, 0, true);
}

Error DetectionStream::Replay(std::int64_t customer, std::string_view deviceID, const ::devices::DeviceType& deviceType,
                              std::int64_t fileNo) {
    return send(customer, deviceID, deviceType, fileNo, 0, 0, true);
}

Result<bool> DetectionStream::Recv(pb::Detection& into) {
    Impl& s = *impl_;
    if (!s.finished) {
        if (s.rw->Read(&into)) return true;
        std::lock_guard lock(s.m);
        // The stream has ended only when the proxy finished it with OK; any other status is a break.
        if (const grpc::Status st = s.rw->Finish(); !st.ok()) s.err = internal::formatErr(s.scope.StatusErr(st));
        s.finished = true;
    }
    if (s.err) return std::unexpected(s.err);
    return false;
}

Error DetectionStream::Close() {
    Impl& s = *impl_;
    std::lock_guard lock(s.m);
    if (s.writesDone) return {};
    s.writesDone = true;
    if (s.finished) return {};
    if (!s.rw->WritesDone()) return errors::New("error closing the detection stream's sending side");
    return {};
}

}  // namespace devices::zvsp::rpcli
