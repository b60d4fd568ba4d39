#include "devices/zvsp/rpcli/proxytest/proxytest.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include <grpcpp/grpcpp.h>

#include "device.grpc.pb.h"
#include "lib/qelbase/qelconn/jobserver/jobserver.h"
#include "lib/testsupport/grpctest/grpctest.h"
#include "timing.grpc.pb.h"
#include "zvsp.grpc.pb.h"

namespace devices::zvsp::rpcli::proxytest {

// Kept out of an unnamed namespace: Impl, defined in the header's namespace, holds these.
constexpr const char* kPackage = "/zv.zvsproxy.v1.";

struct FileData {
    std::int64_t created = 0;
    std::vector<pb::Detection> detections;
};

struct DeviceData {
    Device device;
    std::map<std::int32_t, FileData> files;
};

struct Failure {
    grpc::Status status;
    int after = 0;
};

// Where a detection stream stands: the next detection it sends and whether it runs on.
struct Cursor {
    std::string device;
    std::int32_t file = -1;
    std::int32_t next = 1;
    std::int64_t remaining = -1;  // -1: no limit
    bool live = false;
};

class DetectionReactor;
struct Served;

struct TestProxy::Impl {
    // Everything below is guarded by mu; the reactors of the streams run under it too.
    mutable std::mutex mu;
    mutable std::condition_variable changed;
    pb::TokenReply token;
    bool requireToken = true;
    std::vector<DeviceData> devices;  // in the order they were added
    CommandScript commands;
    std::map<std::string, std::deque<Failure>> failures;
    std::vector<Call> calls;
    std::set<DetectionReactor*> streams;
    bool closing = false;

    std::string caPEM;
    std::string address;
    std::unique_ptr<Served> served;  // dropped first: the server ends its calls while the state stands

    DeviceData* find(const std::string& id) {
        for (auto& d : devices) {
            if (d.device.id == id) return &d;
        }
        return nullptr;
    }
    DeviceData& findOrAdd(const std::string& id) {
        if (auto* d = find(id)) return *d;
        devices.push_back(DeviceData{Device{.id = id}, {}});
        return devices.back();
    }
    std::optional<Failure> takeFailure(const std::string& method) {
        auto it = failures.find(method.substr(method.find('/') + 1));
        if (it == failures.end() || it->second.empty()) return std::nullopt;
        Failure f = std::move(it->second.front());
        it->second.pop_front();
        return f;
    }

    // Records the request and returns the failure it meets: a scripted one, else a missing or wrong token.
    std::optional<Failure> begin(const grpc::ServerContextBase& ctx, const std::string& method,
                                 const google::protobuf::Message* req, bool needsToken) {
        Call call{std::string(kPackage) + method, std::nullopt, req ? req->ShortDebugString() : std::string()};
        const auto& md = ctx.client_metadata();
        if (auto it = md.find("authorization"); it != md.end()) {
            call.authorization = std::string(it->second.data(), it->second.size());
        }
        calls.push_back(call);
        changed.notify_all();
        if (auto f = takeFailure(method)) return f;
        if (needsToken && requireToken) {
            if (!call.authorization) return Failure{grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "missing token")};
            if (*call.authorization != "Bearer " + token.access_token()) {
                return Failure{grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "invalid token")};
            }
        }
        return std::nullopt;
    }

    pb::File fileMessage(const DeviceData& d, std::int32_t no, const FileData& f) const {
        pb::File out;
        out.set_customer(d.device.customer);
        out.set_device_id(d.device.id);
        out.set_file_no(no);
        out.set_count(static_cast<std::int32_t>(f.detections.size()));
        out.mutable_created()->set_seconds(f.created);
        return out;
    }

    // The next detection at the cursor, which moves past it; null when none is there (yet).
    const pb::Detection* next(Cursor& c) {
        DeviceData* d = find(c.device);
        if (d == nullptr || c.remaining == 0) return nullptr;
        for (;;) {
            if (auto it = d->files.find(c.file); it != d->files.end()) {
                const std::size_t idx = static_cast<std::size_t>(std::max(c.next, 1) - 1);
                if (idx < it->second.detections.size()) {
                    c.next = static_cast<std::int32_t>(idx) + 2;
                    if (c.remaining > 0) --c.remaining;
                    return &it->second.detections[idx];
                }
            }
            if (!c.live) return nullptr;
            auto later = d->files.upper_bound(c.file);
            if (later == d->files.end()) return nullptr;
            c.file = later->first;
            c.next = 1;
        }
    }

    void pumpAll();
};

// One detection stream, on the callback API so that the proxy can end it while a read is pending.
class DetectionReactor final : public grpc::ServerBidiReactor<pb::GetDetectionStreamCmd, pb::Detection> {
public:
    DetectionReactor(TestProxy::Impl& proxy, grpc::CallbackServerContext* ctx) : proxy_(proxy) {
        std::lock_guard lock(proxy_.mu);
        auto failure = proxy_.begin(*ctx, "Timing/GetDetectionStream", nullptr, true);
        if (proxy_.closing) failure = Failure{grpc::Status(grpc::StatusCode::UNAVAILABLE, "proxy shutting down")};
        proxy_.streams.insert(this);
        proxy_.changed.notify_all();
        if (failure && failure->after == 0 && !failure->status.ok()) {
            finishLocked(failure->status);
            return;
        }
        if (failure) failAfter_ = failure;
        StartRead(&cmd_);
    }

    void OnReadDone(bool ok) override {
        std::lock_guard lock(proxy_.mu);
        if (!ok) {
            // The client half-closed (or went away): the proxy ends its side.
            finishLocked(grpc::Status::OK);
            return;
        }
        proxy_.calls.push_back(
            Call{std::string(kPackage) + "Timing/GetDetectionStream", std::nullopt, cmd_.ShortDebugString()});
        proxy_.changed.notify_all();
        apply(cmd_);
        if (!finishing_) StartRead(&cmd_);
        pumpLocked();
    }

    void OnWriteDone(bool ok) override {
        std::lock_guard lock(proxy_.mu);
        writing_ = false;
        if (!ok) {
            finishLocked(grpc::Status(grpc::StatusCode::CANCELLED, "write failed"));
            return;
        }
        pumpLocked();
    }

    void OnCancel() override {
        std::lock_guard lock(proxy_.mu);
        finishLocked(grpc::Status::CANCELLED);
    }

    void OnDone() override {
        {
            std::lock_guard lock(proxy_.mu);
            proxy_.streams.erase(this);
            proxy_.changed.notify_all();
        }
        delete this;
    }

    // Sends the next detection when none is in flight; ends a bounded read at its end.
    void pumpLocked() {
        if (finished_ || writing_) return;
        if (finishing_) {
            finished_ = true;
            Finish(finishStatus_);
            return;
        }
        if (!following_) return;
        if (failAfter_ && sent_ >= failAfter_->after) {
            finishLocked(failAfter_->status);
            return;
        }
        if (const pb::Detection* d = proxy_.next(cursor_)) {
            out_ = *d;
            ++sent_;
            writing_ = true;
            StartWrite(&out_);
            return;
        }
        if (!cursor_.live) finishLocked(grpc::Status::OK);
    }

    // Ends the stream with the status once no write is in flight; the first status asked for wins.
    void finishLocked(grpc::Status status) {
        if (!finishing_) {
            finishing_ = true;
            finishStatus_ = std::move(status);
        }
        pumpLocked();
    }

private:
    void apply(const pb::GetDetectionStreamCmd& cmd) {
        Cursor c;
        c.device = cmd.device_id();
        c.live = cmd.live();
        c.file = cmd.file_no();
        c.next = cmd.from_detection();
        if (!cmd.live()) c.remaining = cmd.amount() > 0 ? cmd.amount() : -1;
        if (cmd.live() && cmd.file_no() == -1) {
            // From now on: past the last detection of the latest file.
            c.next = 1;
            if (DeviceData* d = proxy_.find(c.device); d != nullptr && !d->files.empty()) {
                c.file = d->files.rbegin()->first;
                c.next = static_cast<std::int32_t>(d->files.rbegin()->second.detections.size()) + 1;
            }
        }
        cursor_ = std::move(c);
        following_ = true;
    }

    TestProxy::Impl& proxy_;
    pb::GetDetectionStreamCmd cmd_;
    pb::Detection out_;
    Cursor cursor_;
    bool following_ = false;
    bool writing_ = false;
    bool finishing_ = false;
    bool finished_ = false;
    grpc::Status finishStatus_;
    std::optional<Failure> failAfter_;
    int sent_ = 0;
};

void TestProxy::Impl::pumpAll() {
    for (DetectionReactor* r : streams) r->pumpLocked();
}

using Impl = TestProxy::Impl;

class ProxyService final : public pb::ZVSProxy::Service {
public:
    explicit ProxyService(Impl& p) : p_(p) {}

    grpc::Status Token(grpc::ServerContext* ctx, const pb::TokenRequest* req, pb::TokenReply* out) override {
        std::lock_guard lock(p_.mu);
        if (auto f = p_.begin(*ctx, "ZVSProxy/Token", req, false)) return f->status;
        *out = p_.token;
        return grpc::Status::OK;
    }

    grpc::Status GetStatusListJson(grpc::ServerContext* ctx, const pb::GetStatusListRequest* req,
                                   pb::GetStatusListJsonReply* out) override {
        std::lock_guard lock(p_.mu);
        if (auto f = p_.begin(*ctx, "ZVSProxy/GetStatusListJson", req, true)) return f->status;
        const std::set<std::string> wanted(req->device_ids().begin(), req->device_ids().end());
        for (const auto& d : p_.devices) {
            if (d.device.customer != req->customer()) continue;
            if (req->online_only() && !d.device.online) continue;
            if (!wanted.empty() && !wanted.contains(d.device.id)) continue;
            auto* e = out->add_status();
            e->set_status(d.device.statusJSON);
            e->set_device_type(d.device.type);
        }
        return grpc::Status::OK;
    }

private:
    Impl& p_;
};

class DeviceService final : public pb::Device::Service {
public:
    explicit DeviceService(Impl& p) : p_(p) {}

    grpc::Status GetStatus(grpc::ServerContext* ctx, const pb::GetStatusRequest* req, pb::Status* out) override {
        std::lock_guard lock(p_.mu);
        if (auto f = p_.begin(*ctx, "Device/GetStatus", req, true)) return f->status;
        const DeviceData* d = p_.find(req->device_id());
        if (d == nullptr || !d->device.status) return grpc::Status(grpc::StatusCode::NOT_FOUND, "device not found");
        *out = *d->device.status;
        return grpc::Status::OK;
    }

    grpc::Status SendCommand(grpc::ServerContext* ctx, const pb::SendCommandRequest* req,
                             pb::SendCommandReply* out) override {
        CommandScript script;
        {
            std::lock_guard lock(p_.mu);
            if (auto f = p_.begin(*ctx, "Device/SendCommand", req, true)) return f->status;
            const DeviceData* d = p_.find(req->device_id());
            if (d == nullptr || !d->device.online) {
                return grpc::Status(grpc::StatusCode::UNAVAILABLE, "device " + req->device_id() + " is not connected");
            }
            script = p_.commands;
        }
        if (!script) {
            out->set_reply(req->command());
            return grpc::Status::OK;
        }
        return script(*req, *out->mutable_reply());
    }

private:
    Impl& p_;
};

class TimingService final : public pb::Timing::WithCallbackMethod_GetDetectionStream<pb::Timing::Service> {
public:
    explicit TimingService(Impl& p) : p_(p) {}

    grpc::Status GetFile(grpc::ServerContext* ctx, const pb::GetFileRequest* req, pb::File* out) override {
        std::lock_guard lock(p_.mu);
        if (auto f = p_.begin(*ctx, "Timing/GetFile", req, true)) return f->status;
        const DeviceData* d = p_.find(req->device_id());
        if (d == nullptr || d->files.empty()) return grpc::Status(grpc::StatusCode::NOT_FOUND, "file not found");
        auto it = req->file_no() == -1 ? std::prev(d->files.end()) : d->files.find(req->file_no());
        if (it == d->files.end()) return grpc::Status(grpc::StatusCode::NOT_FOUND, "file not found");
        *out = p_.fileMessage(*d, it->first, it->second);
        return grpc::Status::OK;
    }

    grpc::Status GetFilesStream(grpc::ServerContext* ctx, const pb::GetFilesRequest* req,
                                grpc::ServerWriter<pb::File>* writer) override {
        std::vector<pb::File> files;
        std::optional<Failure> failure;
        {
            std::lock_guard lock(p_.mu);
            failure = p_.begin(*ctx, "Timing/GetFilesStream", req, true);
            if (failure && failure->after == 0) return failure->status;
            std::set<std::string> wanted(req->device_ids().begin(), req->device_ids().end());
            if (!req->device_id().empty()) wanted.insert(req->device_id());
            for (const auto& d : p_.devices) {
                if (!wanted.empty() ? !wanted.contains(d.device.id) : d.device.customer != req->customer()) continue;
                for (const auto& [no, f] : d.files) files.push_back(p_.fileMessage(d, no, f));
            }
        }
        int sent = 0;
        for (const auto& f : files) {
            if (failure && sent == failure->after) break;
            if (!writer->Write(f)) return grpc::Status::CANCELLED;
            ++sent;
        }
        return failure ? failure->status : grpc::Status::OK;
    }

    grpc::Status GetDetectionCount(grpc::ServerContext* ctx, const pb::GetDetectionCountRequest* req,
                                   pb::GetCountReply* out) override {
        std::lock_guard lock(p_.mu);
        if (auto f = p_.begin(*ctx, "Timing/GetDetectionCount", req, true)) return f->status;
        const DeviceData* d = p_.find(req->device_id());
        if (d != nullptr) {
            if (auto it = d->files.find(req->file_no()); it != d->files.end()) {
                out->set_count(static_cast<std::int32_t>(it->second.detections.size()));
            }
        }
        return grpc::Status::OK;
    }

    grpc::ServerBidiReactor<pb::GetDetectionStreamCmd, pb::Detection>* GetDetectionStream(
        grpc::CallbackServerContext* ctx) override {
        return new DetectionReactor(p_, ctx);
    }

private:
    Impl& p_;
};

// The services and the server beside the state, destroyed server first.
struct Served {
    explicit Served(Impl& p) : proxy(p), device(p), timing(p) {}
    ProxyService proxy;
    DeviceService device;
    TimingService timing;
    std::unique_ptr<lib::testsupport::grpctest::LoopbackServer> server;
};

TestProxy::TestProxy(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->token.set_access_token("token-1");
    impl_->token.mutable_expiry()->set_seconds(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
        3600);
    auto served = std::make_unique<Served>(*impl_);
    std::shared_ptr<grpc::ServerCredentials> creds = grpc::InsecureServerCredentials();
    if (options.tls) {
        auto ca = lib::qelbase::qelconn::jobserver::MakeTestCA(options.certificateNames);
        impl_->caPEM = ca.CAPEM;
        grpc::SslServerCredentialsOptions ssl;
        ssl.pem_key_cert_pairs.push_back({ca.Server.KeyPEM, ca.Server.CertPEM});
        creds = grpc::SslServerCredentials(ssl);
    }
    served->server = std::make_unique<lib::testsupport::grpctest::LoopbackServer>(
        std::vector<grpc::Service*>{&served->proxy, &served->device, &served->timing}, std::move(creds));
    impl_->address = served->server->Address();
    impl_->served = std::move(served);
}

TestProxy::~TestProxy() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->closing = true;
    }
    EndDetectionStreams(grpc::Status(grpc::StatusCode::UNAVAILABLE, "proxy shutting down"));
    impl_->served.reset();
}

const std::string& TestProxy::Address() const { return impl_->address; }
const std::string& TestProxy::CAPEM() const { return impl_->caPEM; }

void TestProxy::SetTokenReply(pb::TokenReply reply) {
    std::lock_guard lock(impl_->mu);
    impl_->token = std::move(reply);
}

void TestProxy::RequireToken(bool required) {
    std::lock_guard lock(impl_->mu);
    impl_->requireToken = required;
}

void TestProxy::AddDevice(Device device) {
    std::lock_guard lock(impl_->mu);
    const std::string id = device.id;
    impl_->findOrAdd(id).device = std::move(device);
}

void TestProxy::SetCommandScript(CommandScript script) {
    std::lock_guard lock(impl_->mu);
    impl_->commands = std::move(script);
}

void TestProxy::AddFile(const std::string& deviceID, std::int32_t fileNo, std::int64_t createdUnix) {
    std::lock_guard lock(impl_->mu);
    impl_->findOrAdd(deviceID).files.try_emplace(fileNo, FileData{createdUnix, {}});
    impl_->pumpAll();
}

std::int32_t TestProxy::AddDetection(const std::string& deviceID, std::int32_t fileNo, std::string json,
                                     pb::DetectionType type) {
    std::lock_guard lock(impl_->mu);
    auto& file = impl_->findOrAdd(deviceID).files.try_emplace(fileNo, FileData{1'700'000'000, {}}).first->second;
    pb::Detection d;
    d.set_detection(std::move(json));
    d.set_type(type);
    d.set_file_no(fileNo);
    d.set_detection_no(static_cast<std::int32_t>(file.detections.size()) + 1);
    file.detections.push_back(std::move(d));
    impl_->pumpAll();
    return file.detections.back().detection_no();
}

void TestProxy::FailNext(std::string method, grpc::Status status, int after) {
    std::lock_guard lock(impl_->mu);
    impl_->failures[std::move(method)].push_back(Failure{std::move(status), after});
}

void TestProxy::EndDetectionStreams(grpc::Status status) {
    std::lock_guard lock(impl_->mu);
    for (DetectionReactor* r : impl_->streams) r->finishLocked(status);
}

std::vector<Call> TestProxy::Calls() const {
    std::lock_guard lock(impl_->mu);
    return impl_->calls;
}

std::vector<Call> TestProxy::TakeCalls() {
    std::lock_guard lock(impl_->mu);
    return std::exchange(impl_->calls, {});
}

bool TestProxy::WaitForCalls(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mu);
    return impl_->changed.wait_for(lock, limit, [&] { return impl_->calls.size() >= n; });
}

std::size_t TestProxy::OpenDetectionStreams() const {
    std::lock_guard lock(impl_->mu);
    return impl_->streams.size();
}

bool TestProxy::WaitForOpenDetectionStreams(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mu);
    return impl_->changed.wait_for(lock, limit, [&] { return impl_->streams.size() == n; });
}

}  // namespace devices::zvsp::rpcli::proxytest
