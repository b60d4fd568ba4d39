#include "timing/pkg/devices/types/calbrix/calbrixsim/calbrixsim.h"

#include <atomic>
#include <thread>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include "lib/qelbase/qelconn/jobserver/jobserver.h"

namespace timing::devices::types::calbrix::calbrixsim {

namespace jobserver = ::lib::qelbase::qelconn::jobserver;
using namespace std::chrono_literals;

proto::PassingResponse PassingAnswer(std::uint32_t file, std::uint32_t no) {
    proto::PassingResponse resp;
    auto* p = resp.mutable_passing();
    p->set_id(1'000'000 + no);
    p->mutable_no()->set_file(file);
    p->mutable_no()->set_no(no);
    p->mutable_src()->set_device_id("ignored");
    p->mutable_src()->set_device_name("ignored");
    p->mutable_src()->set_input("1-A");
    auto* t = p->mutable_transponder();
    t->set_id("AB" + std::to_string(10000 + no % 5000));
    t->mutable_active()->set_wakeup_counter(no % 4096);
    t->mutable_active()->set_battery(31);
    t->mutable_active()->set_temperature(-4);
    p->mutable_time()->mutable_utc()->set_seconds(1'714'550'400 + no / 10);
    p->mutable_time()->mutable_utc()->set_nanos((no % 10) * 100'000'000);
    p->mutable_time()->set_offset(7200);
    p->set_hits(1 + no % 30);
    p->set_rssi(-60 - int(no % 20));
    p->set_internal("x7");
    p->mutable_active()->set_loop_id(1);
    p->mutable_active()->set_channel(5);
    return resp;
}

Device::Device(Options options) {
    const auto ca = jobserver::MakeTestCA({}, {.CommonName = options.commonName, .SelfSigned = options.selfSigned});
    caPEM_ = ca.CAPEM;
    grpc::SslServerCredentialsOptions tls;
    tls.pem_key_cert_pairs.push_back({ca.Server.KeyPEM, ca.Server.CertPEM});
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(tls), &port_);
    builder.RegisterService(this);
    server_ = builder.BuildAndStart();
}

Device::~Device() {
    Stop();
    server_->Wait();
}

void Device::Stop() {
    {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        stopping_ = true;
    }
    cv_.notify_all();
    server_->Shutdown(std::chrono::system_clock::now() + 2s);
}

void Device::PushStatus(proto::StatusResponse resp) {
    {
        std::lock_guard lock(mu_);
        statusOut_.push_back(std::move(resp));
    }
    cv_.notify_all();
}

std::vector<proto::StatusRequest> Device::StatusRequests() const {
    std::lock_guard lock(mu_);
    return statusReqs_;
}

void Device::PushPassing(proto::PassingResponse resp) {
    {
        std::lock_guard lock(mu_);
        if (keep_ && resp.has_passing()) {
            kept_[{resp.passing().no().file(), resp.passing().no().no()}] = resp;
        }
        passingOut_.push_back(std::move(resp));
    }
    cv_.notify_all();
}

void Device::BreakPassingCalls() {
    {
        std::lock_guard lock(mu_);
        ++breakEpoch_;
    }
    cv_.notify_all();
}

void Device::SetKeep(bool on) {
    std::lock_guard lock(mu_);
    keep_ = on;
}

void Device::Keep(proto::PassingResponse resp) {
    std::lock_guard lock(mu_);
    kept_[{resp.passing().no().file(), resp.passing().no().no()}] = std::move(resp);
}

void Device::SetFlood(std::size_t n) {
    std::lock_guard lock(mu_);
    flood_ = n;
}

std::vector<std::vector<proto::PassingRequest>> Device::PassingRequests() const {
    std::lock_guard lock(mu_);
    return passingReqs_;
}

bool Device::WaitPassingRequests(std::size_t call, std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return passingReqs_.size() > call && passingReqs_[call].size() >= n; });
}

int Device::OpenPassingCalls() const {
    std::lock_guard lock(mu_);
    return openPassing_;
}

std::vector<std::string> Device::Keys() const {
    std::lock_guard lock(mu_);
    return keys_;
}

grpc::Status Device::OpenStatusStream(grpc::ServerContext* ctx,
                                      grpc::ServerReaderWriter<proto::StatusResponse, proto::StatusRequest>* rw) {
    proto::StatusRequest first;
    if (!rw->Read(&first)) return grpc::Status::OK;
    {
        std::lock_guard lock(mu_);
        statusReqs_.push_back(first);
    }
    cv_.notify_all();
    for (;;) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, 10ms, [&] { return stopping_ || !statusOut_.empty(); });
        if (stopping_ || ctx->IsCancelled()) break;
        if (statusOut_.empty()) continue;
        proto::StatusResponse r = std::move(statusOut_.front());
        statusOut_.pop_front();
        lock.unlock();
        if (!rw->Write(r)) break;
    }
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, "status stream ended");
}

grpc::Status Device::OpenPassingStream(grpc::ServerContext* ctx,
                                       grpc::ServerReaderWriter<proto::PassingResponse, proto::PassingRequest>* rw) {
    std::size_t idx = 0;
    std::uint64_t epoch = 0;
    {
        std::lock_guard lock(mu_);
        idx = passingReqs_.size();
        passingReqs_.emplace_back();
        epoch = breakEpoch_;
        ++openPassing_;
    }
    std::atomic<bool> readerDone{false};
    std::deque<proto::PassingResponse> resend;  // kept passings a request of this call asked for
    std::thread reader([&] {
        proto::PassingRequest r;
        while (rw->Read(&r)) {
            std::lock_guard lock(mu_);
            passingReqs_[idx].push_back(r);
            if (keep_ && r.get().start_case() == proto::CmdGetPassings::kNo) {
                const std::uint32_t file = r.get().no().file();
                for (auto it = kept_.lower_bound({file, r.get().no().no()});
                     it != kept_.end() && it->first.first == file; ++it) {
                    resend.push_back(it->second);
                }
            }
            cv_.notify_all();
        }
        std::lock_guard lock(mu_);
        readerDone = true;
        cv_.notify_all();
    });
    bool flooded = false;
    for (;;) {
        std::unique_lock lock(mu_);
        const auto newest = [&] { return idx + 1 == passingReqs_.size(); };
        const auto floodDue = [&] { return flood_ > 0 && !flooded && !passingReqs_[idx].empty(); };
        cv_.wait_for(lock, 10ms, [&] {
            return stopping_ || breakEpoch_ != epoch || readerDone || floodDue() || !resend.empty() ||
                   (newest() && !passingOut_.empty());
        });
        if (stopping_ || breakEpoch_ != epoch || readerDone || ctx->IsCancelled()) break;
        if (floodDue()) {
            const std::size_t n = flood_;
            flooded = true;
            lock.unlock();
            proto::PassingResponse resp = PassingAnswer(1, 1);
            bool ok = true;
            for (std::size_t i = 1; i <= n && ok; ++i) {
                resp.mutable_passing()->mutable_no()->set_no(static_cast<std::uint32_t>(i));
                ok = rw->Write(resp);
            }
            if (!ok) break;
            continue;
        }
        std::deque<proto::PassingResponse>& from = !resend.empty() ? resend : passingOut_;
        if (&from == &passingOut_ && (!newest() || passingOut_.empty())) continue;
        proto::PassingResponse r = std::move(from.front());
        from.pop_front();
        lock.unlock();
        if (!rw->Write(r)) break;
    }
    ctx->TryCancel();  // ends the reader's wait
    reader.join();
    {
        std::lock_guard lock(mu_);
        --openPassing_;
    }
    cv_.notify_all();
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, "passing stream ended");
}

grpc::Status Device::GetScreen(grpc::ServerContext*, const proto::CmdGetScreen*, proto::CmdGetScreenResponse* out) {
    out->set_image(std::string("\x89PNG", 4));
    return grpc::Status::OK;
}

grpc::Status Device::PressKey(grpc::ServerContext*, const proto::CmdPressKey* in, proto::CmdPressKeyResponse*) {
    std::lock_guard lock(mu_);
    keys_.push_back(std::to_string(in->key()));
    return grpc::Status::OK;
}

grpc::Status Device::NewFile(grpc::ServerContext*, const proto::CmdNewFile*, proto::CmdNewFileResponse*) {
    return grpc::Status::OK;
}

}  // namespace timing::devices::types::calbrix::calbrixsim
