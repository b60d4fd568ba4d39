// The passing streams of a timing system and the conversion of its passings.
#include <utility>

#include "calbrix/proto/requests.h"
#include "eventmodel/decimal/decimal.h"
#include "lib/log/log.h"
#include "timing/pkg/devices/types/calbrix/calbrix.h"
#include "timing/pkg/devices/types/calbrix/internal/internal.h"

namespace timing::devices::types::calbrix {

namespace errors = ::lib::log::errors;
namespace proto = ::calbrix::proto;
using internal::PassingCall;

std::shared_ptr<PassingStream> Decoder::GetPassingsStream() {
    {
        std::unique_lock lock(statusMux_);
        if (StreamCount() == 0) firstStreamStart_ = opt_.clock->Now().wall;
    }
    return std::make_shared<Stream>(shared_from_this());
}

Stream::Stream(std::shared_ptr<Decoder> device)
    : device_(std::move(device)), resp_(std::make_unique<proto::PassingResponse>()) {}

Stream::~Stream() { (void)Close(); }

std::shared_ptr<PassingCall> Stream::current() const {
    std::shared_lock lock(psMux_);
    return ps_;
}

Result<std::shared_ptr<PassingCall>> Stream::createNewStream() {
    std::unique_lock lock(psMux_);
    if (closed_) return std::unexpected(errors::New("passing stream closed"));
    auto link = device_->link();
    if (!link) return std::unexpected(errors::New("opening passing stream: timing system closed"));
    auto call = std::make_shared<PassingCall>(device_->life_.get_token());
    // The call starts with its first request, so opening never waits on the connection under the lock.
    call->life.ctx.set_initial_metadata_corked(true);
    call->rw = link->client->OpenPassingStream(&call->life.ctx);
    if (!call->rw) return std::unexpected(errors::New("opening passing stream failed"));
    if (ps_) {
        // The call before is dropped: cancelled too, so a read still waiting on it returns.
        ps_->Cancel();
        ps_.reset();
    } else if (!listed_) {
        device_->addStream(this);
        listed_ = true;
    }
    ps_ = call;
    ended_ = false;
    return call;
}

Error Stream::send(const std::shared_ptr<PassingCall>& call, bool replay, std::int64_t fileNo, std::int64_t passingNo,
                   bool fromNow) {
    proto::PassingRequest req;
    if (replay) {
        req = proto::ReplayCurrentFile();
    } else if (fromNow) {
        req = proto::PassingsFromNow();
    } else {
        req = proto::PassingsAfter(static_cast<std::uint32_t>(fileNo), static_cast<std::uint32_t>(passingNo));
    }
    if (!call->Write(req)) return errors::New("error sending passing request");
    return {};
}

Error Stream::Start() {
    auto call = createNewStream();
    if (!call) return errors::Wrap(call.error());
    if (Error err = send(*call, false, 0, 0, true)) {
        unlist(*call);
        return err;
    }
    // Read after the opening released the stream lock: the place of the newest passing the device reported.
    const types::FileIndex at{device_->FileNumber(), device_->FileSize()};
    {
        std::lock_guard lock(orderMu_);
        order_.Reset(at, true);
    }
    lastFileNo_.store(static_cast<std::int32_t>(at.FileNo));
    lastPassingNo_.store(static_cast<std::int32_t>(at.PassingNo));
    return {};
}

Error Stream::Continue(std::int64_t fileNo, std::int64_t passingNo) {
    auto call = createNewStream();
    if (!call) return errors::Wrap(call.error());
    if (Error err = send(*call, false, fileNo, passingNo, false)) {
        unlist(*call);
        return err;
    }
    {
        std::lock_guard lock(orderMu_);
        order_.Reset({fileNo, passingNo}, false);
    }
    lastFileNo_.store(static_cast<std::int32_t>(fileNo));
    lastPassingNo_.store(static_cast<std::int32_t>(passingNo));
    return {};
}

void Stream::unlist(const std::shared_ptr<PassingCall>& call) {
    bool listed = false;
    {
        std::unique_lock lock(psMux_);
        if (ps_ != call) return;  // closed or opened anew meanwhile
        ps_->Cancel();
        ps_.reset();
        listed = std::exchange(listed_, false);
    }
    if (listed) device_->removeStream(this);
}

Error Stream::Replay() {
    auto call = current();
    if (!call) return errors::New("replay on a passing stream that is not open");
    // Reset before asking: Recv may read the first replayed passing before the request returns.
    types::PushOrder before;
    types::FileIndex at;
    {
        std::lock_guard lock(orderMu_);
        before = order_;
        at = {order_.Position().FileNo, 0};
        order_.Reset(at, false);
    }
    if (Error err = send(call, true, 0, 0, false)) {
        std::lock_guard lock(orderMu_);
        if (order_.Position() == at) order_ = before;
        return err;
    }
    lastPassingNo_.store(0);
    return {};
}

types::FileIndex Stream::FileIndex() { return {lastFileNo_.load(), lastPassingNo_.load()}; }

std::optional<types::FileIndex> Stream::ResumeLimit() {
    std::lock_guard lock(orderMu_);
    if (order_.Position().FileNo == 0) return std::nullopt;
    return order_.OwedAfter();
}

Error Stream::Close() {
    std::shared_ptr<PassingCall> call;
    bool listed = false;
    {
        std::unique_lock lock(psMux_);
        if (closed_) return {};
        closed_ = true;
        call = std::move(ps_);
        listed = listed_;
        listed_ = false;
    }
    { std::lock_guard lock(waitMu_); }
    waitCv_.notify_all();
    if (call) call->Cancel();
    if (listed) device_->removeStream(this);
    return {};
}

bool Stream::reconnect() {
    const std::stop_token life = device_->life_.get_token();
    for (;;) {
        {
            std::unique_lock lock(waitMu_);
            waitCv_.wait_for(lock, life, device_->opt_.reconnectPause, [&] {
                std::shared_lock ps(psMux_);
                return closed_;
            });
        }
        // After the device's Close nothing would ever answer: the stream ends instead of trying for ever.
        if (life.stop_requested()) return false;
        {
            std::shared_lock lock(psMux_);
            if (closed_ || !ps_) return false;
        }
        // From the lowest passing still owed: one past a gap was handed out before the gap came.
        std::int64_t fileNo, passingNo;
        {
            std::lock_guard lock(orderMu_);
            fileNo = order_.Position().FileNo;
            passingNo = order_.OwedFrom() - 1;
        }
        Error err;
        if (auto call = createNewStream(); !call) {
            err = errors::Wrap(call.error());
        } else {
            err = send(*call, false, fileNo, passingNo, false);
        }
        if (!err) return true;
        lib::log::Warn().DeviceID(device_->ip_).Err(err, "reconnecting stream failed, next try in 5 seconds");
    }
}

std::optional<eventmodel::Passing> Stream::Recv(zone::Location) {
    for (;;) {
        std::shared_ptr<PassingCall> call;
        {
            std::shared_lock lock(psMux_);
            if (closed_ || ended_ || !ps_) return std::nullopt;
            call = ps_;
        }
        if (call->rw->Read(resp_.get())) {
            switch (resp_->response_case()) {
                case proto::PassingResponse::kPassing: {
                    eventmodel::Passing p = convert(*resp_);
                    if (!take(p, call)) continue;
                    lastPassingNo_.store(static_cast<std::int32_t>(p.PassingNo));
                    lastFileNo_.store(static_cast<std::int32_t>(p.FileNo));
                    return p;
                }
                case proto::PassingResponse::kError:
                    lib::log::Error().Msgf("got error %s from %s", resp_->error().ShortDebugString(),
                                           device_->DeviceID());
                    break;
                default:
                    lib::log::Error().Msgf("unexpected type in passing stream from %s", device_->DeviceID());
                    break;
            }
            std::unique_lock lock(psMux_);
            if (ps_ == call) ended_ = true;
            return std::nullopt;
        }
        {
            std::shared_lock lock(psMux_);
            if (closed_ || !ps_) return std::nullopt;
            if (ps_ != call) continue;  // opened anew meanwhile: read the new call
        }
        grpc::Status st;
        {
            std::lock_guard lock(call->writeMu);
            call->halfClosed = true;
            st = call->rw->Finish();
        }
        if (device_->life_.stop_requested()) return std::nullopt;
        {
            std::shared_lock lock(psMux_);
            if (closed_) return std::nullopt;  // closed while the call was finished
        }
        const Error why = errors::New(st.ok() ? std::string("EOF") : st.error_message());
        lib::log::Warn()
            .DeviceID(device_->ip_)
            .Err(why, "stream from " + device_->ip_ + " broken with error, trying to reconnect");
        if (!reconnect()) return std::nullopt;
    }
}

bool Stream::take(const eventmodel::Passing& p, const std::shared_ptr<PassingCall>& call) {
    const types::FileIndex count{device_->FileNumber(), device_->FileSize()};
    const auto now = std::chrono::steady_clock::now();
    std::optional<types::FileIndex> ask;
    std::vector<types::PushOrder::Gap> missing;
    bool taken = false;
    {
        std::lock_guard lock(orderMu_);
        if (!types::Plausible(p.FileNo, p.PassingNo, types::Later(count, order_.Position()))) [[unlikely]] {
            // Taken, it would move the position past every real passing after it.
            ++farAhead_;
            if (now - farLogged_ >= std::chrono::minutes(1)) {
                farLogged_ = now;
                lib::log::Warn()
                    .DeviceID(device_->ip_)
                    .Int("dropped", farAhead_)
                    .Msgf("timing system passing set aside, its number is far past the device's count: %d of file %d",
                          p.PassingNo, p.FileNo);
            }
            return false;
        }
        taken = order_.Offer(p.FileNo, p.PassingNo, 0) != types::PushOrder::Take::kRepeat;
        order_.PassedGaps(p.FileNo, p.PassingNo, asks_);
        missing = order_.TakeMissing();
        if (order_.NeedsAsk() && now - lastAsk_ >= std::chrono::milliseconds(500)) {
            lastAsk_ = now;
            order_.MarkAsked(++asks_);
            ask = types::FileIndex{order_.Position().FileNo, order_.OwedFrom() - 1};
        }
    }
    for (const auto& g : missing) {
        lib::log::Warn()
            .DeviceID(device_->ip_)
            .Msgf("timing system has no passings %d to %d of file %d", g.from, g.to, g.fileNo);
    }
    if (ask) {
        if (Error err = send(call, false, ask->FileNo, ask->PassingNo, false)) {
            lib::log::Debug().DeviceID(device_->ip_).Err(err, "timing system could not be asked for passings again");
        }
    }
    return taken;
}

eventmodel::Passing Stream::convert(const proto::PassingResponse& resp) const {
    const proto::Passing& in = resp.passing();
    eventmodel::Passing p;
    p.UTCTime = internal::stampOf(in.time().utc(), in.time().offset());
    const proto::Transponder& tr = in.transponder();
    p.Transponder = tr.id();
    p.Hits = in.hits();
    p.RSSI = in.rssi();
    p.InternalData = in.internal();
    p.FileNo = in.no().file();
    p.PassingNo = in.no().no();
    {
        std::shared_lock lock(device_->statusMux_);
        p.DeviceID = device_->status_.System.DeviceID;
        p.DeviceName = device_->status_.System.DeviceName;
    }
    p.Received = TimestampOf(device_->opt_.clock->Now().wall.Round(std::chrono::milliseconds(10)).UTC());
    if (in.has_location()) {
        p.Position.Latitude = in.location().lat();
        p.Position.Longitude = in.location().long_();
        p.Position.Altitude = in.location().alt();
    }
    switch (tr.data_case()) {
        case proto::Transponder::kActive: {
            const auto& a = tr.active();
            p.WakeupCounter = a.wakeup_counter();
            p.Temperature = a.temperature();
            p.Battery = eventmodel::decimal::Decimal::FromRaw(std::int64_t(a.battery()) *
                                                              (eventmodel::decimal::Decimal::kUnit / 10));
            const auto& d = in.active();  // the default (zeros) when the passing holds another case
            p.LoopID = static_cast<std::uint8_t>(d.loop_id());
            p.Channel = static_cast<std::uint8_t>(d.channel());
            p.StatusFlags = d.flags();
            break;
        }
        case proto::Transponder::kMarker: {
            const auto& m = in.marker();
            p.LoopID = static_cast<std::uint8_t>(m.loop_id());
            p.Channel = static_cast<std::uint8_t>(m.channel());
            p.IsMarker = true;
            break;
        }
        case proto::Transponder::kPassive:
            p.OrderID = tr.passive().order_id();
            p.Port = internal::InputPort(in.src().input());
            break;
        default:
            break;
    }
    return p;
}

}  // namespace timing::devices::types::calbrix
