// Detection, the link, the status task and the status record of a timing system.
#include "timing/pkg/devices/types/calbrix/calbrix.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

#include "calbrix/command/direct.h"
#include "calbrix/proto/requests.h"
#include "devices/fields.h"
#include "lib/helpers/resources/resources.h"
#include "lib/log/log.h"
#include "lib/zvbase/settings.h"
#include "timing/pkg/devices/types/beacons/beacons.h"
#include "timing/pkg/devices/types/calbrix/internal/internal.h"

namespace timing::devices::types::calbrix {

namespace errors = ::lib::log::errors;
namespace proto = ::calbrix::proto;
using ::devices::activebox::Beacon;
using internal::stampOf;

const record::Table& JSONTable(const ExtStatus*) {
    using T = ExtStatus;
    static constexpr record::Field kFields[] = {
        record::Embed<ExtStatus, ::devices::calbrix::StatusData>(),
        record::F<&T::DayZeroTime>("DayZeroTime"),
    };
    static constexpr record::Table kTable{"ExtStatus", kFields};
    return kTable;
}

namespace {

constexpr std::string_view kCASetting = "ZV_CALBRIX_CA";

// A device's number as a finite value: NaN and infinities count 0.
double finite(double v) { return std::isfinite(v) ? v : 0; }

std::int64_t truncInt(double v) {
    v = finite(v);
    constexpr double kMax = 9.2e18;
    return static_cast<std::int64_t>(std::clamp(std::trunc(v), -kMax, kMax));
}

float toFloat(double v) {
    return static_cast<float>(
        std::clamp(finite(v), -double(std::numeric_limits<float>::max()), double(std::numeric_limits<float>::max())));
}

void applyBeacon(Beacon& b, const proto::Status::Active::Beacon& in) {
    if (in.has_channel()) b.Channel = in.channel();
    if (in.has_loop_id()) b.LoopID = in.loop_id();
    if (in.has_power()) b.LoopPower = in.power();
    if (in.has_loop_status()) b.LoopStatus = in.loop_status();
    if (in.has_last_seen()) b.LastSeen = stampOf(in.last_seen().utc(), 0);
    if (in.has_mode()) b.Mode = static_cast<::devices::activebox::OperationMode>(in.mode() & 0xFF);
    if (in.has_power_con()) b.PowerConn = in.power_con();
    if (in.has_power_status()) b.PowerStatus = in.power_status();
    if (in.has_beacon_index()) b.BeaconIndex = in.beacon_index();
    if (in.has_ch_noise_avg()) b.NoiseAvg = in.ch_noise_avg();
    if (in.has_trans_lqi()) b.TransLQI = in.trans_lqi();
    if (in.has_trans_energy_detect()) b.TransRSSI = in.trans_energy_detect();
    if (in.has_beacon_lqi()) b.BeaconLQI = in.beacon_lqi();
    if (in.has_beacon_energy_detect()) b.BeaconRSSI = std::int64_t(in.beacon_energy_detect()) - 90;
    if (in.has_beacon_success_rate()) b.BeaconSuccessRate = in.beacon_success_rate();
    if (in.has_fw_version()) b.FwVersion = static_cast<float>(in.fw_version()) / 10;
    if (in.has_box_type()) b.BoxType = in.box_type();
    if (in.has_mode_box()) b.BoxMode = in.mode_box();
    if (in.has_temperature()) b.Temperature = in.temperature();
    if (in.has_buffer_overflow()) b.BufferOverflow = in.buffer_overflow();
    if (in.has_buffer_fill_state()) b.BufferFillState = in.buffer_fill_state();
    if (in.has_avg_transponder_retries()) b.AvgTransponderRetries = in.avg_transponder_retries();
    if (in.has_avg_repeat_retries()) b.AvgRepeatRetries = in.avg_repeat_retries();
}

void applySlot(::devices::calbrix::BatteryStatus& slot, const proto::Status::BatterySlot& in) {
    if (in.has_empty()) {
        if (in.empty()) slot = {};
        return;
    }
    if (!in.has_battery()) return;
    const auto& b = in.battery();
    slot.Installed = true;
    if (b.has_level()) slot.Level = b.level();
    if (b.has_remaining()) slot.Remaining = b.remaining().seconds();
    if (b.has_state()) slot.State = b.state();
}

}  // namespace

// ---- package operations ----

Result<std::string> PinnedRoots() {
    const std::string& name = ::lib::zvbase::Current().CalbrixCA;
    if (name.empty())
        return std::unexpected(
            errors::Errorf("no CA certificate for timing systems: the setting %s is not set", kCASetting));
    auto pem = ::lib::helpers::resources::Read(name);
    if (!pem)
        return std::unexpected(
            errors::WithMsgf(pem.error(), "reading the CA certificate of the setting %s", kCASetting));
    return *pem;
}

std::string createAddr(std::string_view ip, int port) {
    const std::string host(ip);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

std::shared_ptr<Decoder> Detect(const std::string& ip, std::string_view payload, Options options) {
    bool manual = false;
    if (!payload.empty()) {
        proto::Status st;
        if (!st.ParseFromArray(payload.data(), static_cast<int>(payload.size()))) return nullptr;
    } else {
        if (!internal::ProbeTCP(ip, options.port, options.probeTimeout)) return nullptr;
        manual = true;
    }
    auto d = New(ip, manual, std::move(options));
    // A failure is said once while it stays the same (without the CA every broadcast would repeat it);
    // another failure, or the same one after a device connected, is said again.
    static std::mutex saidMu;
    static std::string said;
    std::lock_guard lock(saidMu);
    if (!d) {
        std::string text = d.error().Text();
        if (text != said) {
            lib::log::Warn().Err(d.error(), "timing system not connected");
            said = std::move(text);
        }
        return nullptr;
    }
    said.clear();
    return *d;
}

Result<std::shared_ptr<Decoder>> New(std::string ip, bool manuallyAdded, Options options) {
    std::string pem = options.roots;
    if (pem.empty()) {
        auto pinned = PinnedRoots();
        if (!pinned) return std::unexpected(pinned.error());
        pem = std::move(*pinned);
    }
    auto roots = internal::Roots::Parse(pem);
    if (!roots) return std::unexpected(errors::Wrap(roots.error()));
    std::shared_ptr<Decoder> d(new Decoder(std::move(ip), manuallyAdded, std::move(options), std::move(*roots)));
    std::weak_ptr<Decoder> weak = d;
    auto link = internal::Dial(createAddr(d->ip_, d->opt_.port), d->roots_, [weak](std::string_view chain) -> Error {
        auto self = weak.lock();
        if (!self) return errors::New("timing system closed");
        return self->verifyPeerCertificate(chain);
    });
    {
        std::lock_guard lock(d->linkMu_);
        d->link_ = std::move(link);
    }
    Decoder* raw = d.get();
    d->statusTask_ = std::jthread([raw](std::stop_token st) { raw->listenToStatusLoop(std::move(st)); });
    return d;
}

Decoder::Decoder(std::string ip, bool manuallyAdded, Options options, std::shared_ptr<const internal::Roots> roots)
    : ip_(std::move(ip)), manuallyAdded_(manuallyAdded), opt_(std::move(options)), roots_(std::move(roots)) {
    received_ = opt_.clock->Now();
    status_.Time.Received = TimestampOf(received_.wall);
}

Decoder::~Decoder() {
    Close();
    if (statusTask_.joinable()) statusTask_.join();
}

std::shared_ptr<internal::Link> Decoder::link() const {
    std::lock_guard lock(linkMu_);
    return link_;
}

void Decoder::Close() {
    life_.request_stop();
    statusTask_.request_stop();
    { std::lock_guard lock(waitMu_); }
    waitCv_.notify_all();
    std::shared_ptr<internal::Link> gone;
    {
        std::lock_guard lock(linkMu_);
        gone = std::move(link_);
    }
    // The channel closes once the calls that still hold it have ended, which the cancel above sees to.
}

bool Decoder::pause(std::chrono::nanoseconds d) {
    std::unique_lock lock(waitMu_);
    const std::stop_token life = life_.get_token();
    waitCv_.wait_for(lock, life, d, [] { return false; });
    return !life.stop_requested();
}

// ---- certificate ----

Error Decoder::verifyPeerCertificate(std::string_view chainPEM) {
    auto cn = roots_->Verify(chainPEM);
    if (!cn) return cn.error();
    std::unique_lock lock(statusMux_);
    status_.System.DeviceID = std::move(*cn);
    return {};
}

// ---- status task ----

void Decoder::listenToStatusLoop(std::stop_token st) {
    for (;;) {
        if (st.stop_requested() || !pause(opt_.statusWait)) return;
        if (Error err = listenToStatus()) lib::log::Error().Err(err, "error listening to Calbrix status");
        if (st.stop_requested() || !pause(opt_.statusPause)) return;
    }
}

Error Decoder::listenToStatus() {
    auto l = link();
    if (!l) return errors::New("timing system closed");
    internal::LifeContext call(life_.get_token());
    auto stream = l->client->OpenStatusStream(&call.ctx);
    const auto finish = [&](Error why) {
        stream->WritesDone();
        call.ctx.TryCancel();
        (void)stream->Finish();
        return why;
    };
    if (!stream->Write(proto::StatusSeries())) {
        grpc::Status s = stream->Finish();
        return errors::New(::calbrix::command::StatusText(s));
    }
    {
        std::unique_lock lock(statusMux_);
        status_.ConnStatus = ::devices::ConnectionStatus::kConnected;
    }
    linkState_.Up();
    // The stream's end at Close is no drop.
    const auto down = [&](std::string_view why) {
        {
            std::unique_lock lock(statusMux_);
            status_.ConnStatus = ::devices::ConnectionStatus::kDisconnected;
        }
        if (life_.stop_requested()) {
            linkState_.Closed();
        } else {
            linkState_.Dropped(why);
        }
    };
    proto::StatusResponse resp;
    while (stream->Read(&resp)) {
        switch (resp.response_case()) {
            case proto::StatusResponse::kStatus:
                processNewStatusInfo(resp.status());
                continue;
            case proto::StatusResponse::kError: {
                Error why = errors::Errorf("Got error %s from %s", resp.error().ShortDebugString(), DeviceID());
                down(why.Text());
                return finish(std::move(why));
            }
            default:
                down("unexpected response type from Status stream");
                return finish(errors::New("unexpected response type from Status stream"));
        }
    }
    stream->WritesDone();
    grpc::Status s = stream->Finish();
    const std::string why = s.ok() ? std::string("EOF") : ::calbrix::command::StatusText(s);
    down(why);
    return errors::New(why);
}

void Decoder::processNewStatusInfo(const proto::Status& st) {
    std::unique_lock lock(statusMux_);
    auto& s = status_;
    if (st.has_time()) {
        const std::int32_t offset = st.time().offset();
        s.Time.Offset = offset;
        s.Time.DuringRequest = stampOf(st.time().utc(), offset);
        received_ = opt_.clock->Now();
        s.Time.Received = TimestampOf(received_.wall);
    }
    if (st.has_name()) s.System.DeviceName = st.name();
    if (st.has_temperature()) s.System.Temperature = toFloat(st.temperature());
    if (st.has_version()) s.System.Firmware = st.version();
    if (st.has_gps() && st.gps().has_location()) {
        const auto& loc = st.gps().location();
        s.Position.Latitude = finite(loc.lat());
        s.Position.Longitude = finite(loc.long_());
        s.Position.Altitude = truncInt(loc.alt());
    }
    if (st.has_passing_no()) {
        const auto& no = st.passing_no();
        if (no.has_file() && std::int64_t(no.file()) != s.Data.FileNumber) {
            s.Data.FileNumber = no.file();
            s.Data.PassingNo = 0;
        }
        if (no.has_no()) s.Data.PassingNo = no.no();
        if (st.has_passing_id()) s.Data.PassingID = static_cast<std::int64_t>(st.passing_id());
    }
    if (st.has_active_internal()) {
        const auto& act = st.active_internal();
        if (act.has_self()) {
            const auto& self = act.self();
            s.ActiveInternal.Connected = true;
            s.ActiveInternal.Channel = self.channel();
            s.ActiveInternal.LoopID = self.loop_id();
            s.ActiveInternal.LoopStatus = self.loop_status();
            s.ActiveInternal.LoopPower = self.power();
        }
        // In the order of the box IDs, so that boxes new in one status join the list in a fixed order.
        std::vector<std::uint32_t> ids;
        ids.reserve(act.others().size());
        for (const auto& [id, _] : act.others()) ids.push_back(id);
        std::sort(ids.begin(), ids.end());
        for (std::uint32_t id : ids) {
            const auto& entry = act.others().at(id);
            if (entry.has_beacon()) {
                auto it = std::find_if(boxesBuffer_.rbegin(), boxesBuffer_.rend(),
                                       [&](const Beacon& b) { return b.ID == id; });
                Beacon* box = nullptr;
                if (it != boxesBuffer_.rend()) {
                    box = &*it;
                } else {
                    box = &boxesBuffer_.emplace_back();
                    box->Mode = 3;
                    box->Connected = true;
                }
                box->ID = id;
                applyBeacon(*box, entry.beacon());
            } else {
                auto it =
                    std::find_if(boxesBuffer_.begin(), boxesBuffer_.end(), [&](const Beacon& b) { return b.ID == id; });
                if (it != boxesBuffer_.end()) boxesBuffer_.erase(it);
            }
        }
    }
    if (st.has_passive()) {
        const auto& pas = st.passive();
        for (const auto& [key, entry] : pas.elements()) {
            if (entry.has_element()) {
                PassiveElement& e = elementsBuffer_[key];
                const auto& in = entry.element();
                if (in.has_status()) e.Status = in.status();
                if (in.has_string_no()) e.String = in.string_no();
                if (in.has_position()) e.Position = in.position();
            } else {
                elementsBuffer_.erase(key);
            }
        }
        if (pas.has_transponder_type()) s.Passive.TransponderType = pas.transponder_type();
        if (pas.has_power()) s.Passive.Power = pas.power();
    }
    // Rebuilt from the kept elements every time, so a place no element holds any more is not kept.
    auto& elements = s.Passive.Elements;
    if (elements) elements->clear();
    for (const auto& [key, e] : elementsBuffer_) {
        if (e.Position < 1) continue;
        if (!elements) elements.emplace();
        const auto at = static_cast<std::size_t>(e.Position);
        if (elements->size() < at) elements->resize(at, 0);
        (*elements)[at - 1] = e.Status;
    }
    if (elements && elements->empty()) elements.reset();
    if (st.has_power() && st.power().has_source()) s.Power.Source = st.power().source();
    if (st.has_battery_slot1()) applySlot(s.Power.Battery1, st.battery_slot1());
    if (st.has_battery_slot2()) applySlot(s.Power.Battery2, st.battery_slot2());
}

// ---- device operations ----

std::string Decoder::DeviceID() const {
    std::shared_lock lock(statusMux_);
    return status_.System.DeviceID;
}

std::string Decoder::DeviceName() const {
    std::shared_lock lock(statusMux_);
    return status_.System.DeviceName;
}

std::int64_t Decoder::FileNumber() const {
    std::shared_lock lock(statusMux_);
    return status_.Data.FileNumber;
}

std::int64_t Decoder::FileSize() const {
    std::shared_lock lock(statusMux_);
    return status_.Data.PassingNo;
}

::devices::calbrix::StatusData Decoder::Status() const {
    std::shared_lock lock(statusMux_);
    return status_;
}

zone::Time Decoder::Time(zone::Location) {
    const zone::Reading now = opt_.clock->Now();
    std::shared_lock lock(statusMux_);
    return TimeOf(status_.Time.DuringRequest).Add(received_.Until(now)).In(zone::Location::Local());
}

bool Decoder::IsExpired() {
    if (StreamCount() > 0) return false;
    if (auto l = link(); l && l->channel->GetState(false) == GRPC_CHANNEL_READY) return false;
    if (!manuallyAdded_) return true;
    const zone::Reading now = opt_.clock->Now();
    std::shared_lock lock(statusMux_);
    return received_.Until(now) > opt_.manualExpiry;
}

std::int64_t Decoder::StreamCount() {
    std::shared_lock lock(streamListMux_);
    return static_cast<std::int64_t>(streamList_.size());
}

void Decoder::addStream(Stream* s) {
    std::unique_lock lock(streamListMux_);
    streamList_.push_back(s);
}

void Decoder::removeStream(Stream* s) {
    std::unique_lock lock(streamListMux_);
    if (auto it = std::find(streamList_.begin(), streamList_.end(), s); it != streamList_.end()) streamList_.erase(it);
}

types::DeviceEntryData Decoder::DeviceEntryData(std::optional<zone::Time> startDay, std::optional<zone::Location>) {
    const zone::Reading now = opt_.clock->Now();
    ExtStatus ext;
    {
        std::unique_lock lock(statusMux_);
        const zone::Location devZone = zone::Location::FixedSec(static_cast<std::int32_t>(status_.Time.Offset));
        const zone::Time deviceNow = TimeOf(status_.Time.DuringRequest).Add(received_.Until(now)).In(devZone);
        for (Beacon& b : boxesBuffer_) b.Connected = deviceNow.Sub(TimeOf(b.LastSeen)) < opt_.boxConnected;
        auto& boxes = status_.ActiveInternal.Boxes;
        auto merged = beacons::Update(StreamCount() == 0, firstStreamStart_, status_.ActiveInternal.LoopID,
                                      status_.ActiveInternal.Channel, boxesBuffer_,
                                      boxes ? std::move(*boxes) : std::vector<Beacon>{});
        if (merged.empty()) {
            boxes.reset();
        } else {
            boxes = std::move(merged);
        }
        // The snapshot is taken after the merge, so the entry shows the boxes as they are now.
        static_cast<::devices::calbrix::StatusData&>(ext) = status_;
        ext.Time.Now = TimestampOf(deviceNow);
        if (ext.ActiveInternal.Boxes)
            for (Beacon& b : *ext.ActiveInternal.Boxes)
                b.SinceLastSeen = ::devices::Duration(deviceNow.Sub(TimeOf(b.LastSeen)));
        ext.DayZeroTime = ::devices::Duration(StatusDayZeroTime(startDay, deviceNow));
    }
    types::DeviceEntryData e;
    e.Name = ip_;
    e.Type = ::devices::DeviceType(::devices::kCalbrix);
    e.Customer = 0;
    e.LastSeen = zone::Reading::Of(TimeOf(ext.Time.Received));
    e.Connected = ext.ConnStatus != ::devices::ConnectionStatus::kDisconnected;
    e.Manual = manuallyAdded_;
    e.Status = StatusRecord::Of(std::move(ext));
    return e;
}

void Decoder::RemoveLoopBox(std::int64_t boxID) {
    const auto eraseFirst = [boxID](std::vector<Beacon>& list) {
        auto it = std::find_if(list.begin(), list.end(), [&](const Beacon& b) { return b.ID == boxID; });
        if (it != list.end()) list.erase(it);
    };
    std::unique_lock lock(statusMux_);
    if (status_.ActiveInternal.Boxes) eraseFirst(*status_.ActiveInternal.Boxes);
    if (status_.ActiveExternal.Boxes) eraseFirst(*status_.ActiveExternal.Boxes);
    eraseFirst(boxesBuffer_);
}

Result<std::string> Decoder::File(std::int64_t) { return std::unexpected(errors::New("implement me")); }

Result<std::vector<::devices::File>> Decoder::Files() { return std::unexpected(errors::New("implement me")); }

Result<std::optional<CommandResponse>> Decoder::Command(std::string_view command, std::string_view value) {
    auto l = link();
    if (!l) {
        proto::CommandRequest req;
        if (Error err = ::calbrix::command::Request(command, value, req)) return std::unexpected(err);
        // Closed: answered as a call on a closed channel fails.
        CommandResponse closed;
        closed.Error = ::calbrix::command::StatusText(
            grpc::Status(grpc::StatusCode::CANCELLED, "grpc: the client connection is closing"));
        return std::optional<CommandResponse>(std::move(closed));
    }
    auto answer = ::calbrix::command::Direct(*l->client, command, value);
    if (!answer) return std::unexpected(answer.error());
    return std::optional<CommandResponse>(std::move(*answer));
}

}  // namespace timing::devices::types::calbrix
