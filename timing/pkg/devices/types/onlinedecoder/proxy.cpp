#include "timing/pkg/devices/types/onlinedecoder/proxy.h"

#include <algorithm>
#include <utility>

#include "devices/zvsp/rpcli/rpcli.h"
#include "devices/zvsp/zvsp.h"
#include "lib/helpers/grpcstatus/grpcstatus.h"
#include "lib/log/log.h"

namespace timing::devices::types::onlinedecoder {

namespace errors = ::lib::log::errors;
namespace grpcstatus = ::lib::helpers::grpcstatus;

Result<std::shared_ptr<rpcli::RPCClient>> ProxyClient(users::User& user) {
    auto conn = user.GetRPCConn();
    if (!conn) return std::unexpected(conn.error());
    auto client = std::dynamic_pointer_cast<rpcli::RPCClient>(*conn);
    if (!client) return std::unexpected(errors::New("the proxy link of the user is not a device-proxy client"));
    return client;
}

Error CommandError(const Error& err, std::string_view kind, std::string_view command, std::string_view value) {
    const std::string text = err.Text();
    if (text.find("context deadline exceeded") != std::string::npos ||
        text.find("is not connected") != std::string::npos) {
        return errors::Wrap(err,
                            errors::Msg{"timeout sending " + std::string(kind) + " command: " + std::string(command) +
                                        "=" + std::string(value)},
                            errors::ErrNo{422});
    }
    return errors::WithMsg(err, "error sending " + std::string(kind) + " command");
}

bool IsTransportFailure(const Error& err) {
    const auto code = grpcstatus::Code(err);
    return code && (*code == grpc::StatusCode::UNAVAILABLE || *code == grpc::StatusCode::DEADLINE_EXCEEDED);
}

// ---- the device skeleton ----

ProxyDevice::ProxyDevice(std::string name, std::shared_ptr<users::User> user, Options options)
    : name_(std::move(name)), user_(std::move(user)), opt_(std::move(options)) {}

ProxyDevice::~ProxyDevice() = default;

std::int64_t ProxyDevice::RegisteredStreams() const {
    std::shared_lock lock(streamListMux_);
    return static_cast<std::int64_t>(streamList_.size());
}

void ProxyDevice::addStream(std::shared_ptr<Stream> s) {
    std::unique_lock lock(streamListMux_);
    streamList_.push_back(std::move(s));
}

void ProxyDevice::removeStream(const Stream* s) {
    std::unique_lock lock(streamListMux_);
    std::erase_if(streamList_, [s](const std::shared_ptr<Stream>& x) { return x.get() == s; });
}

void ProxyDevice::StopAllStreams() {
    for (;;) {
        std::shared_ptr<Stream> first;
        {
            std::shared_lock lock(streamListMux_);
            if (streamList_.empty()) return;
            first = streamList_.front();
        }
        // Closing unregisters, which takes the list lock: it is released first.
        (void)first->Close();
    }
}

Result<std::string> ProxyDevice::sendCommand(const ::devices::DeviceType& type, std::string_view bytes,
                                             std::string_view kind, std::string_view command, std::string_view value) {
    auto conn = ProxyClient(*user_);
    if (!conn) return std::unexpected(conn.error());
    auto answer = (*conn)->SendDeviceCommand(rpcli::WithTimeout(kCommandLimit), CustomerNo(), name_, type, bytes);
    if (!answer) return std::unexpected(CommandError(answer.error(), kind, command, value));
    return answer;
}

Result<std::vector<::devices::File>> ProxyDevice::proxyFiles() {
    auto conn = ProxyClient(*user_);
    if (!conn) return std::unexpected(conn.error());
    return (*conn)->GetDeviceFiles(rpcli::WithTimeout(kFilesLimit), CustomerNo(), name_);
}

Error ProxyDevice::readFile(const ::devices::DeviceType& type, std::int64_t fileNo,
                            const std::function<Result<bool>(std::string_view json)>& each) {
    auto conn = ProxyClient(*user_);
    if (!conn) return conn.error();
    // The limit bounds the whole download; the stream ends with it when this returns.
    auto stream = (*conn)->GetDetectionStream(rpcli::WithTimeout(kFileLimit));
    if (!stream) return stream.error();
    if (auto err = (*stream)->From(CustomerNo(), name_, type, fileNo, 1, kFileAmount)) return err;
    ::devices::zvsp::pb::Detection d;
    for (;;) {
        auto got = (*stream)->Recv(d);
        if (!got) return got.error();
        if (!*got) return {};
        auto more = each(d.detection());
        if (!more) return more.error();
        if (!*more) return {};
    }
}

// ---- streams ----

Stream::Stream(std::shared_ptr<ProxyDevice> device)
    : device_(std::move(device)), detection_(std::make_unique<::devices::zvsp::pb::Detection>()) {}

Stream::~Stream() = default;

std::shared_ptr<rpcli::DetectionStream> Stream::current() const {
    std::shared_lock lock(rpcStreamMux_);
    return rpcStream_;
}

bool Stream::isClosed() const {
    std::shared_lock lock(rpcStreamMux_);
    return closed_;
}

Result<std::shared_ptr<rpcli::DetectionStream>> Stream::open() {
    if (isClosed()) return std::unexpected(errors::New("stream closed"));
    // The link and the proxy stream are had before the lock, so a Close never waits on a dial.
    auto conn = ProxyClient(device_->Customer());
    if (!conn) return std::unexpected(conn.error());
    auto ds = (*conn)->GetDetectionStream(rpcli::Context{});
    if (!ds) return std::unexpected(ds.error());
    std::shared_ptr<rpcli::DetectionStream> old;
    bool add = false;
    {
        std::unique_lock lock(rpcStreamMux_);
        if (closed_) {
            lock.unlock();
            (void)(*ds)->Close();
            return std::unexpected(errors::New("stream closed"));
        }
        old = std::exchange(rpcStream_, *ds);
        rpcStreamStart_ = device_->ProxyOptions().clock->Now();
        add = !std::exchange(registered_, true);
        // Registered under the stream's lock (lock order: stream, then stream list).
        if (add) device_->addStream(shared_from_this());
    }
    if (old) (void)old->Close();
    return *ds;
}

void Stream::abandon(const std::shared_ptr<rpcli::DetectionStream>& ds) {
    {
        std::unique_lock lock(rpcStreamMux_);
        if (rpcStream_ != ds) return;  // closed or replaced meanwhile
        rpcStream_.reset();
        if (std::exchange(registered_, false)) device_->removeStream(this);
    }
    (void)ds->Close();
}

void Stream::setPosition(std::int64_t fileNo, std::int64_t passingNo) {
    lastFileNo_.store(static_cast<std::int32_t>(fileNo));
    lastPassingNo_.store(static_cast<std::int32_t>(passingNo));
}

Error Stream::Start() {
    auto ds = open();
    if (!ds) return ds.error();
    auto at = device_->startPosition();
    if (!at) {
        abandon(*ds);
        return at.error();
    }
    setPosition(at->FileNo, at->PassingNo);
    if (auto err = (*ds)->Live(device_->CustomerNo(), device_->ProxyName(), device_->streamType())) {
        abandon(*ds);
        return err;
    }
    return {};
}

Error Stream::Continue(std::int64_t fileNo, std::int64_t passingNo) {
    auto ds = open();
    if (!ds) return ds.error();
    setPosition(fileNo, passingNo);
    if (auto err = (*ds)->Continue(device_->CustomerNo(), device_->ProxyName(), device_->streamType(), fileNo,
                                   passingNo + 1)) {
        abandon(*ds);
        return err;
    }
    return {};
}

Error Stream::Replay() {
    auto ds = current();
    if (!ds) return errors::New("stream not started");
    return ds->Replay(device_->CustomerNo(), device_->ProxyName(), device_->streamType(), device_->replayFile());
}

types::FileIndex Stream::FileIndex() { return {lastFileNo_.load(), lastPassingNo_.load()}; }

Error Stream::Close() {
    std::shared_ptr<rpcli::DetectionStream> ds;
    {
        std::unique_lock lock(rpcStreamMux_);
        if (closed_) return {};
        closed_ = true;
        ds = std::move(rpcStream_);
        if (std::exchange(registered_, false)) device_->removeStream(this);
    }
    { std::lock_guard wake(waitMu_); }
    waitCv_.notify_all();
    return ds ? ds->Close() : Error{};
}

bool Stream::pause() {
    std::unique_lock lock(waitMu_);
    waitCv_.wait_for(lock, device_->ProxyOptions().reconnectPause, [&] { return isClosed(); });
    return !isClosed();
}

bool Stream::reconnect() {
    for (;;) {
        if (!pause()) return false;
        Error err;
        if (auto ds = open(); !ds) {
            if (isClosed()) return false;
            err = ds.error();
        } else {
            err = (*ds)->Continue(device_->CustomerNo(), device_->ProxyName(), device_->streamType(),
                                  lastFileNo_.load(), std::int64_t{lastPassingNo_.load()} + 1);
        }
        if (!err) return true;
        lib::log::Warn().DeviceID(device_->ProxyName()).Err(err, "reconnecting stream failed, next try in 5 seconds");
    }
}

std::optional<eventmodel::Passing> Stream::Recv(zone::Location loc) {
    for (;;) {
        std::shared_ptr<rpcli::DetectionStream> ds = current();
        if (!ds) return std::nullopt;
        auto got = ds->Recv(*detection_);
        if (isClosed()) return std::nullopt;
        if (got && *got) {
            auto p = device_->toPassing(detection_->detection(), loc);
            if (!p) {
                lib::log::Warn().DeviceID(device_->ProxyName()).Err(p.error(), "error unmarshalling detection");
                return std::nullopt;
            }
            setPosition(p->FileNo, p->PassingNo);
            return std::move(*p);
        }
        const std::string& name = device_->ProxyName();
        if (got) {
            lib::log::Warn().DeviceID(name).Msgf("stream from %s ended, trying to reconnect", name);
        } else {
            zone::Reading start;
            {
                std::shared_lock lock(rpcStreamMux_);
                start = rpcStreamStart_;
            }
            const auto life = start.Until(device_->ProxyOptions().clock->Now());
            if (life < kQuietStreamLife) {
                const auto secs = std::chrono::duration_cast<std::chrono::seconds>(life).count();
                lib::log::Warn().DeviceID(name).Errf(
                    got.error(), "stream from %s broken with error after %d sec., trying to reconnect", name, secs);
            }
        }
        if (!reconnect()) return std::nullopt;
    }
}

}  // namespace timing::devices::types::onlinedecoder
