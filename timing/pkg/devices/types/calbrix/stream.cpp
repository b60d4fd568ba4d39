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
    : device_(std::move(device)),
      core_({.device = device_->ip_,
             .kind = "timing system",
             .spillDir = device_->opt_.spillDir,
             .drained = [this] { askAgain(); }}),
      resp_(std::make_unique<proto::PassingResponse>()) {}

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

Error Stream::open(types::FileIndex at, bool fromNow) {
    auto call = createNewStream();
    if (!call) return errors::Wrap(call.error());
    // The position first: the task may read the first answer before the request returns.
    core_.Reset(at, fromNow);
    core_.Open();
    if (Error err = send(*call, false, at.FileNo, at.PassingNo, fromNow)) {
        unlist(*call);
        return err;
    }
    ensureReader();
    std::unique_lock lock(psMux_);
    if (!closed_ && !asker_.joinable()) asker_ = std::jthread([this](std::stop_token stop) { askLoop(stop); });
    return {};
}

void Stream::askLoop(std::stop_token stop) {
    const auto closed = [&] {
        std::shared_lock ps(psMux_);
        return closed_;
    };
    for (;;) {
        {
            // A passing read asks for what is due at once (take); this asks while none comes.
            std::unique_lock lock(waitMu_);
            const auto now = std::chrono::steady_clock::now();
            const auto until = std::min(core_.RetryAt().value_or(now + kRetryFirst), now + kRetryFirst);
            waitCv_.wait_until(lock, stop, until, closed);
            if (stop.stop_requested() || closed()) return;
        }
        auto call = current();
        if (!call) continue;
        if (auto ask = core_.AskDue(std::chrono::steady_clock::now())) {
            if (Error err = send(call, false, ask->FileNo, ask->PassingNo, false)) {
                core_.AskFailed();
                lib::log::Debug()
                    .DeviceID(device_->ip_)
                    .Err(err, "timing system could not be asked for passings again");
            }
        }
    }
}

Error Stream::Start() {
    {
        std::shared_lock lock(psMux_);
        if (closed_) return errors::Wrap(errors::New("passing stream closed"));
    }
    // The place of the newest passing the device reported.
    return open({device_->FileNumber(), device_->FileSize()}, true);
}

Error Stream::Continue(std::int64_t fileNo, std::int64_t passingNo) { return open({fileNo, passingNo}, false); }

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
    // Reset before asking: the task may read the first replayed passing before the request returns.
    const types::FileIndex delivered = core_.Delivered();
    const types::PushOrder before = core_.BeginReplay();
    if (Error err = send(call, true, 0, 0, false)) {
        core_.UndoReplay(before, delivered);
        return err;
    }
    return {};
}

Error Stream::Close() {
    std::shared_ptr<PassingCall> call;
    std::jthread reader, asker;
    bool listed = false;
    {
        std::unique_lock lock(psMux_);
        if (closed_) return {};
        closed_ = true;
        call = std::move(ps_);
        listed = std::exchange(listed_, false);
        reader = std::move(reader_);
        asker = std::move(asker_);
    }
    core_.Close();
    { std::lock_guard lock(waitMu_); }
    waitCv_.notify_all();
    if (call) call->Cancel();
    if (listed) device_->removeStream(this);
    if (reader.joinable() && reader.get_id() != std::this_thread::get_id()) reader.join();
    if (asker.joinable()) {
        asker.request_stop();
        asker.join();
    }
    return {};
}

std::optional<eventmodel::Passing> Stream::Recv(zone::Location) { return core_.Recv(); }

void Stream::ensureReader() {
    std::jthread old;
    {
        std::unique_lock lock(psMux_);
        if (reading_ || closed_) return;
        reading_ = true;
        old = std::move(reader_);
    }
    if (old.joinable()) old.join();  // it has ended
    std::unique_lock lock(psMux_);
    if (!closed_) reader_ = std::jthread([this] { readLoop(); });
}

bool Stream::stopReading(const std::shared_ptr<PassingCall>& call) {
    std::unique_lock lock(psMux_);
    if (!closed_ && ps_ && ps_ != call) return false;
    reading_ = false;
    core_.End();
    return true;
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
        Error err;
        if (auto call = createNewStream(); !call) {
            err = errors::Wrap(call.error());
        } else {
            // From the lowest passing still owed: one past a gap was handed out before the gap came.
            const types::FileIndex from = core_.Ask();
            err = send(*call, false, from.FileNo, from.PassingNo, false);
        }
        if (!err) return true;
        lib::log::Warn().DeviceID(device_->ip_).Err(err, "reconnecting stream failed, next try in 5 seconds");
    }
}

void Stream::readLoop() {
    for (;;) {
        auto call = current();
        if (!call) {
            if (stopReading(call)) return;
            continue;
        }
        if (call->rw->Read(resp_.get())) {
            switch (resp_->response_case()) {
                case proto::PassingResponse::kPassing:
                    take(convert(*resp_), call);
                    continue;
                case proto::PassingResponse::kError:
                    lib::log::Error().Msgf("got error %s from %s", resp_->error().ShortDebugString(),
                                           device_->DeviceID());
                    break;
                default:
                    lib::log::Error().Msgf("unexpected type in passing stream from %s", device_->DeviceID());
                    break;
            }
            if (stopReading(call)) return;
            continue;
        }
        {
            std::shared_lock lock(psMux_);
            if (!closed_ && ps_ && ps_ != call) continue;  // opened anew meanwhile: read the new call
        }
        grpc::Status st;
        {
            std::lock_guard lock(call->writeMu);
            call->halfClosed = true;
            st = call->rw->Finish();
        }
        {
            std::shared_lock lock(psMux_);
            if (!closed_ && ps_ && ps_ != call) continue;
        }
        if (device_->life_.stop_requested() || core_.Closed()) {
            if (stopReading(call)) return;
            continue;
        }
        const Error why = errors::New(st.ok() ? std::string("EOF") : st.error_message());
        lib::log::Warn()
            .DeviceID(device_->ip_)
            .Err(why, "stream from " + device_->ip_ + " broken with error, trying to reconnect");
        if (!reconnect() && stopReading(call)) return;
    }
}

void Stream::take(eventmodel::Passing&& p, const std::shared_ptr<PassingCall>& call) {
    core_.Offer(std::move(p), {device_->FileNumber(), device_->FileSize()});
    if (auto ask = core_.AskDue(std::chrono::steady_clock::now())) {
        if (Error err = send(call, false, ask->FileNo, ask->PassingNo, false)) {
            core_.AskFailed();
            lib::log::Debug().DeviceID(device_->ip_).Err(err, "timing system could not be asked for passings again");
        }
    }
}

void Stream::askAgain() {
    auto call = current();
    if (!call) return;
    const types::FileIndex from = core_.Ask();
    if (Error err = send(call, false, from.FileNo, from.PassingNo, false)) {
        core_.AskFailed();
        lib::log::Debug().DeviceID(device_->ip_).Err(err, "timing system could not be asked for passings again");
    }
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
