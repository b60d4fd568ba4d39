#include "timing/pkg/events/event/connections/connection/connection.h"

#include <charconv>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "devices/fields.h"
#include "eventmodel/record/fields.h"
#include "lib/log/log.h"
#include "timing/pkg/devices/types/pushorder.h"

namespace timing::events::event::connections::connection {

namespace errors = ::lib::log::errors;
namespace types = ::timing::devices::types;

namespace {

constexpr auto kSettingsRefresh = std::chrono::seconds(5);
// Passings taken this long after a refusal end the refusal for the log.
constexpr auto kReadingAgainAfter = std::chrono::seconds(2);

// The writer is closed for good only with its user; every other refusal passes once there is room.
bool refusedForGood(const Error& err) { return err.Text() == "passing writer closed"; }

}  // namespace

namespace internal {

// The JSON form of the statistics, with the grids as lists of lists.
struct InfoJSON {
    record::Timestamp LastPassingTime{};
    std::vector<std::vector<record::Timestamp>> LastPassingTimePerChanLoop{};
    std::vector<std::vector<std::int64_t>> WrittenPerChanLoop{};
    std::int64_t WriteCount = 0;
};

const record::Table& JSONTable(const InfoJSON*) {
    using T = InfoJSON;
    static constexpr record::Field kFields[] = {
        record::F<&T::LastPassingTime>("LastPassingTime"),
        record::F<&T::LastPassingTimePerChanLoop>("LastPassingTimePerChanLoop"),
        record::F<&T::WrittenPerChanLoop>("WrittenPerChanLoop"),
        record::F<&T::WriteCount>("WriteCount"),
    };
    static constexpr record::Table kTable{"pausableBufferInfo", kFields};
    return kTable;
}

}  // namespace internal

using internal::InfoJSON;

std::string PausableBufferInfo::ToJSON() const {
    InfoJSON j;
    j.LastPassingTime = LastPassingTime;
    for (int c = 0; c < kChannels; ++c) {
        j.LastPassingTimePerChanLoop.emplace_back(LastPassingTimePerChanLoop[c].begin(),
                                                  LastPassingTimePerChanLoop[c].end());
        j.WrittenPerChanLoop.emplace_back(WrittenPerChanLoop[c].begin(), WrittenPerChanLoop[c].end());
    }
    j.WriteCount = WriteCount;
    return record::ToJSON(j);
}

PausableBufferInfo PausableBufferInfo::FromJSON(std::string_view json) {
    PausableBufferInfo info;
    auto j = record::FromJSON<InfoJSON>(json);
    if (!j) return info;
    info.LastPassingTime = j->LastPassingTime;
    for (std::size_t c = 0; c < kChannels && c < j->LastPassingTimePerChanLoop.size(); ++c) {
        for (std::size_t l = 0; l < kLoops && l < j->LastPassingTimePerChanLoop[c].size(); ++l) {
            info.LastPassingTimePerChanLoop[c][l] = j->LastPassingTimePerChanLoop[c][l];
        }
    }
    for (std::size_t c = 0; c < kChannels && c < j->WrittenPerChanLoop.size(); ++c) {
        for (std::size_t l = 0; l < kLoops && l < j->WrittenPerChanLoop[c].size(); ++l) {
            info.WrittenPerChanLoop[c][l] = static_cast<std::int32_t>(j->WrittenPerChanLoop[c][l]);
        }
    }
    info.WriteCount = static_cast<std::int32_t>(j->WriteCount);
    return info;
}

void WriteRefs::Written(std::int64_t fileNo, std::int64_t passingNo) const {
    if (!counters) return;
    counters->writeCount.fetch_add(1);
    if (channel >= 0 && loop >= 0) counters->perChanLoop[channel][loop].fetch_add(1);
    counters->lastWrittenFileNo.store(static_cast<std::int32_t>(fileNo));
    counters->lastWrittenPassingNo.store(static_cast<std::int32_t>(passingNo));
}

// ---- pausable buffer ----

namespace {

bool later(const record::Timestamp& a, const record::Timestamp& b) {
    return a.seconds > b.seconds || (a.seconds == b.seconds && a.nanos > b.nanos);
}

// Returns the cell index (0..7) of a channel or loop number, -1 outside 1 to 8.
int cellIndex(std::uint8_t n) { return n >= 1 && n <= 8 ? n - 1 : -1; }

}  // namespace

PausableBuffer::PausableBuffer(std::shared_ptr<EventUser> user)
    : counters_(std::make_shared<WriteCounters>()), user_(std::move(user)) {}

Result<std::size_t> PausableBuffer::Add(eventmodel::PassingToProcess&& p, const record::Timestamp& time) {
    {
        std::unique_lock lock(infoMux_);
        if (later(time, lastPassingTime_)) lastPassingTime_ = time;
        const int c = cellIndex(p.Passing.Channel);
        const int l = cellIndex(p.Passing.LoopID);
        if (c >= 0 && l >= 0) lastPerChanLoop_[c][l] = time;  // the latest received, even when earlier
    }
    return Offer(std::move(p));
}

Result<std::size_t> PausableBuffer::Offer(eventmodel::PassingToProcess&& p) {
    if (!Paused()) return write(std::move(p));
    std::lock_guard lock(bufferMux_);
    buffer_.push_back(std::move(p));
    return buffer_.size();
}

Result<std::size_t> PausableBuffer::write(eventmodel::PassingToProcess&& p) {
    WriteRefs refs{counters_, cellIndex(p.Passing.Channel), cellIndex(p.Passing.LoopID)};
    if (refs.channel < 0 || refs.loop < 0) refs.channel = refs.loop = -1;
    return user_->AddPassing(std::move(p), std::move(refs));
}

Error PausableBuffer::Resume() {
    if (!Paused()) return {};
    std::vector<eventmodel::PassingToProcess> held;
    {
        std::lock_guard lock(bufferMux_);
        held.swap(buffer_);
        paused_.store(0);
    }
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (auto r = write(std::move(held[i])); !r) {
            // Nothing is lost: the passing that failed and those after it go back to the front, and the
            // buffer holds again until the next resume.
            std::lock_guard lock(bufferMux_);
            paused_.store(1);
            buffer_.insert(buffer_.begin(), std::make_move_iterator(held.begin() + static_cast<std::ptrdiff_t>(i)),
                           std::make_move_iterator(held.end()));
            return r.error();
        }
    }
    return {};
}

void PausableBuffer::Reset() {
    {
        std::lock_guard lock(bufferMux_);
        buffer_.clear();
    }
    std::unique_lock lock(infoMux_);
    lastPassingTime_ = {};
    counters_->writeCount.store(0);
    for (int c = 0; c < kChannels; ++c) {
        for (int l = 0; l < kLoops; ++l) {
            lastPerChanLoop_[c][l] = {};
            counters_->perChanLoop[c][l].store(0);
        }
    }
}

void PausableBuffer::Restore(const PausableBufferInfo& info) {
    counters_->writeCount.store(info.WriteCount);
    std::unique_lock lock(infoMux_);
    lastPassingTime_ = info.LastPassingTime;
    for (int c = 0; c < kChannels; ++c) {
        for (int l = 0; l < kLoops; ++l) {
            lastPerChanLoop_[c][l] = info.LastPassingTimePerChanLoop[c][l];
            counters_->perChanLoop[c][l].store(info.WrittenPerChanLoop[c][l]);
        }
    }
}

PausableBufferInfo PausableBuffer::Info() const {
    PausableBufferInfo info;
    std::shared_lock lock(infoMux_);
    info.LastPassingTime = lastPassingTime_;
    for (int c = 0; c < kChannels; ++c) {
        for (int l = 0; l < kLoops; ++l) {
            info.LastPassingTimePerChanLoop[c][l] = lastPerChanLoop_[c][l];
            info.WrittenPerChanLoop[c][l] = counters_->perChanLoop[c][l].load();
        }
    }
    info.WriteCount = counters_->writeCount.load();
    return info;
}

void PausableBuffer::SetLastWritten(std::int64_t fileNo, std::int64_t passingNo) {
    counters_->lastWrittenFileNo.store(static_cast<std::int32_t>(fileNo));
    counters_->lastWrittenPassingNo.store(static_cast<std::int32_t>(passingNo));
}

std::size_t PausableBuffer::HeldBack() const {
    std::lock_guard lock(bufferMux_);
    return buffer_.size();
}

// ---- conversion ----

std::int64_t bibOf(std::string_view t, std::int64_t orderID) {
    std::string_view digits = t;
    bool neg = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        neg = digits[0] == '-';
        digits.remove_prefix(1);
    }
    std::int64_t bib = 0;
    if (digits.empty() || digits[0] == '+' || digits[0] == '-') return 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bib, 10);
    if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
    if (neg) bib = -bib;
    struct Shift {
        std::int64_t order, from, to;
    };
    static constexpr Shift kShifts[] = {{238180, 201, 250}, {236488, 251, 300}, {238554, 301, 350}, {234902, 351, 400}};
    for (const Shift& s : kShifts) {
        if (orderID == s.order && bib >= s.from && bib <= s.to) return bib + 1000;
    }
    return bib;
}

std::optional<eventmodel::PassingToProcess> Connection::convertPassing(eventmodel::Passing&& p,
                                                                       const std::optional<zone::Time>& startDate,
                                                                       zone::Location eventZone) {
    constexpr std::int64_t kDay = 86400;
    const std::int64_t bib = bibOf(p.Transponder, p.OrderID);
    // The date on the event's wall clock, with the offset of the passing's own instant (the zone keeps the
    // stretch it looked up last, so a run of passings looks nothing up).
    std::int64_t wall = 0;
    if (__builtin_add_overflow(p.UTCTime.seconds, eventZone.OffsetAt(p.UTCTime.seconds), &wall))
        wall = p.UTCTime.seconds;
    Decimal t;
    if (const zone::Time clock = zone::Time::FromUnix(wall, p.UTCTime.nanos); clock.Before(types::MillDate())) {
        // A reading without a date: a time of day counted from year 1 on the device's clock.
        t = eventmodel::decimal::FromDuration(clock.Sub(zone::Time::FromUnix(zone::kZeroUnix)));
    } else {
        // Real time since day zero, midnight of the event's first day (a one-day event: of the passing's
        // own day) at the offset that day has at noon: a duration across a change of the clocks is what
        // was run, a day whose change lies in the night keeps its wall clock, and a summer passing read
        // in winter keeps its summer offset.
        std::int64_t day = zone::FloorDiv(wall, kDay);
        if (startDate) {
            const zone::CivilTime d = startDate->Civil();
            day = zone::DaysFromCivil(d.year, d.month, d.day);
        }
        if (!dayZero_.set || dayZero_.day != day || dayZero_.loc != eventZone)
            dayZero_ = {eventZone, day, zone::DayZeroUnix(day, eventZone), true};
        t = eventmodel::decimal::FromDuration(
            zone::Time::FromUnix(p.UTCTime.seconds, p.UTCTime.nanos).Sub(zone::Time::FromUnix(dayZero_.unix)));
    }
    std::shared_lock lock(attributesMux_);
    const bool afterStart = attributes_.IgnoreBefore.Raw() == 0 || t >= attributes_.IgnoreBefore;
    const bool beforeEnd = attributes_.IgnoreAfter.Raw() == 0 || t <= attributes_.IgnoreAfter;
    if (!afterStart || !beforeEnd) return std::nullopt;
    // Built in the caller's result from its parts, the passing moved in once: clearing the whole record
    // first and assigning it after would cost as much as the rest of the conversion.
    return std::optional<eventmodel::PassingToProcess>(std::in_place, bib, attributes_.TimingPoint, std::int64_t{0},
                                                       t + attributes_.Offset, std::string(), std::move(p));
}

// ---- connection ----

Connection::Connection(std::shared_ptr<types::Device> device, connection::Info info, Attributes attributes,
                       std::shared_ptr<EventUser> user)
    : info_(std::move(info)),
      attributes_(std::move(attributes)),
      buffer_(user),
      device_(std::move(device)),
      eventUser_(std::move(user)) {}

Connection::~Connection() { (void)Stop(); }

std::shared_ptr<types::PassingStream> Connection::stream() const {
    std::lock_guard lock(streamMu_);
    return stream_;
}

Error Connection::keepStream(std::shared_ptr<types::PassingStream> s, std::int64_t fileNo, std::int64_t passingNo) {
    buffer_.SetLastWritten(fileNo, passingNo);
    std::lock_guard lock(streamMu_);
    stream_ = std::move(s);
    limitAtStop_.reset();
    return {};
}

Error Connection::Start() {
    auto s = device_->GetPassingsStream();
    if (auto err = s->Start()) {
        (void)s->Close();
        return err;
    }
    const types::FileIndex at = s->FileIndex();
    return keepStream(std::move(s), at.FileNo, at.PassingNo);
}

Error Connection::Continue(std::int64_t lastFileNo, std::int64_t lastPassingNo, std::string_view infoJSON) {
    buffer_.Restore(PausableBufferInfo::FromJSON(infoJSON));
    auto s = device_->GetPassingsStream();
    if (auto err = s->Continue(lastFileNo, lastPassingNo)) {
        (void)s->Close();
        return err;
    }
    return keepStream(std::move(s), lastFileNo, lastPassingNo);
}

Error Connection::Run() {
    auto s = stream();
    Error result;
    if (!s) {
        result = errors::New("given stream is nil");
    } else {
        result = [&]() -> Error {
            auto settings = eventUser_->GetSettings();
            if (!settings) return settings.error();
            zone::Location loc = settings->Timezone;
            std::optional<zone::Time> startDate = settings->StartDate;
            std::int64_t readAt = settings->ModJobIDSettings;
            auto lastRead = std::chrono::steady_clock::now();
            for (;;) {
                auto p = s->Recv(loc);
                if (!p) {
                    lib::log::Info()
                        .EventID(info_.EventID)
                        .Msg(fmt::format("stream of connection {} ended.", info_.ID));
                    return {};
                }
                // Read again once the event's settings changed (a new zone applies from this passing on),
                // and every 5 s, timed from the try: an event server that is away is asked again in 5 s,
                // not per passing.
                const std::int64_t counter = eventUser_->SettingsCounter();
                if ((counter >= 0 && counter != readAt) ||
                    std::chrono::steady_clock::now() - lastRead > kSettingsRefresh) {
                    lastRead = std::chrono::steady_clock::now();
                    if (auto fresh = eventUser_->GetSettings()) {
                        startDate = fresh->StartDate;
                        loc = fresh->Timezone;
                        readAt = fresh->ModJobIDSettings;
                    } else {
                        readAt = counter;  // tried: the 5 s retry takes over
                    }
                }
                const record::Timestamp utc = p->UTCTime;
                auto converted = convertPassing(std::move(*p), startDate, loc);
                if (!converted) continue;
                auto queued = buffer_.Add(std::move(*converted), utc);
                if (!queued) {
                    if (refusedForGood(queued.error())) return queued.error();
                    if (!refusedSince_) droppedBefore_ = s->Dropped();
                    queued = holdRefused(std::move(*converted), queued.error(), *s);
                    if (!queued) return {};  // stopped while it waited
                    refusedSince_ = std::chrono::steady_clock::now();
                } else if (refusedSince_ && std::chrono::steady_clock::now() - *refusedSince_ > kReadingAgainAfter) {
                    // Taken without a refusal for a while: the next refusal is news again.
                    noteDropped(*s);
                    const std::int64_t dropped = s->Dropped() - droppedBefore_;
                    lib::log::Info()
                        .EventID(info_.EventID)
                        .Msg(dropped == 0
                                 ? fmt::format("connection {} reads on: passings are taken again", info_.ID)
                                 : fmt::format(
                                       "connection {} reads on: passings are taken again; {} were dropped meanwhile",
                                       info_.ID, dropped));
                    refusedSince_.reset();
                    refusalLogged_.clear();
                    droppingLogged_ = false;
                }
                if (*queued > kQueuedInMemory) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }();
        if (result) lib::log::Error().EventID(info_.EventID).Err(result, "error streaming");
    }
    // Closed however the loop ended, so no driver waits on a stream that nobody reads.
    if (s) (void)s->Close();
    return result;
}

void Connection::noteDropped(const types::PassingStream& s) {
    if (droppingLogged_) return;
    const std::int64_t dropped = s.Dropped() - droppedBefore_;
    if (dropped <= 0) return;
    lib::log::Warn()
        .EventID(info_.EventID)
        .Msg(fmt::format("connection {} holds as many passings as it can while they are refused: the device's further "
                         "passings are dropped and counted",
                         info_.ID));
    droppingLogged_ = true;
}

Result<std::size_t> Connection::holdRefused(eventmodel::PassingToProcess&& p, Error why,
                                            const types::PassingStream& s) {
    // The link reads nothing more meanwhile: a device keeps what it has not sent, and what a device
    // that cannot send it again sends regardless waits in its stream, within the stream's bound.
    const auto tell = [&](const Error& err) {
        // Once per cause: a journal that drains slowly refuses again right after each passing it took.
        if (err.Text() == refusalLogged_) return;
        lib::log::Warn()
            .EventID(info_.EventID)
            .Err(err, fmt::format("passing refused, connection {} waits for room", info_.ID));
        refusalLogged_ = err.Text();
    };
    tell(why);
    {
        std::lock_guard lock(waitMu_);
        refused_ = why.Text();
    }
    for (;;) {
        {
            std::unique_lock lock(waitMu_);
            if (waitWake_.wait_for(lock, kRefusedRetry, [&] { return stopped_; })) return std::unexpected(why);
        }
        noteDropped(s);
        auto queued = buffer_.Offer(std::move(p));
        if (queued) {
            std::lock_guard lock(waitMu_);
            refused_.clear();
            return queued;
        }
        if (refusedForGood(queued.error())) return std::unexpected(queued.error());
        why = queued.error();
        tell(why);
        std::lock_guard lock(waitMu_);
        refused_ = why.Text();
    }
}

std::string Connection::Refused() const {
    std::lock_guard lock(waitMu_);
    return refused_;
}

Error Connection::Stop() {
    std::shared_ptr<types::PassingStream> s;
    {
        std::lock_guard lock(streamMu_);
        s.swap(stream_);
    }
    {
        std::lock_guard lock(waitMu_);
        stopped_ = true;
    }
    waitWake_.notify_all();
    if (!s) return {};
    buffer_.Reset();
    Error err = s->Close();
    // Taken once closed: the stream takes nothing more.
    const auto limit = s->ResumeLimit();
    std::lock_guard lock(streamMu_);
    if (!stream_) limitAtStop_ = limit;
    return err;
}

Error Connection::Replay() {
    auto s = stream();
    if (!s) return errors::New("stream not started", errors::ErrNo{400});
    buffer_.Reset();
    return s->Replay();
}

void Connection::Update(Attributes attributes) {
    std::unique_lock lock(attributesMux_);
    attributes_ = std::move(attributes);
}

namespace {

void appendDecimal(std::string& out, Decimal d) { record::ValueCodec<Decimal>::Write(out, d); }

// Seconds from a time stamp to the device's clock read in the stamp's zone; 0 for no time.
::devices::Duration since(const record::Timestamp& t, types::Device& device) {
    if (t.IsZero()) return ::devices::Duration(0);
    const zone::Time at = types::TimeOf(t);
    return ::devices::Duration(device.Time(at.Loc()).Sub(at));
}

}  // namespace

void Connection::AppendJSON(std::string& out) const {
    Attributes a;
    {
        std::shared_lock lock(attributesMux_);
        a = attributes_;
    }
    const PausableBufferInfo info = buffer_.Info();
    out.append("{\"LinkID\":").append(std::to_string(info_.ID));
    out.append(",\"DeviceID\":");
    record::AppendJSONString(out, device_->Name());
    out.append(",\"TimingPoint\":");
    record::AppendJSONString(out, a.TimingPoint);
    out.append(",\"Offset\":");
    appendDecimal(out, a.Offset);
    out.append(",\"IgnoreBefore\":");
    appendDecimal(out, a.IgnoreBefore);
    out.append(",\"IgnoreAfter\":");
    appendDecimal(out, a.IgnoreAfter);
    out.append(",\"PassingsWritten\":").append(std::to_string(info.WriteCount));
    const ::devices::Duration last = since(info.LastPassingTime, *device_);
    out.append(",\"SinceLastPassing\":").append(fmt::format("{}", static_cast<double>(last.Nanoseconds()) / 1e9));
    out.append(",\"Paused\":").append(buffer_.Paused() ? "true" : "false");
    out.append(",\"Refused\":");
    record::AppendJSONString(out, Refused());
    const auto s = stream();
    out.append(",\"Dropped\":").append(std::to_string(s ? s->Dropped() : 0));
    out.append(",\"Missing\":").append(std::to_string(s ? s->Missing() : 0));
    out.append(",\"Link\":");
    devices::types::AppendJSON(out, device_->Link());
    out.append(",\"WrittenPerChanLoop\":[");
    for (int c = 0; c < kChannels; ++c) {
        out.append(c ? ",[" : "[");
        for (int l = 0; l < kLoops; ++l) {
            if (l) out.push_back(',');
            out.append(std::to_string(info.WrittenPerChanLoop[c][l]));
        }
        out.push_back(']');
    }
    out.append("],\"SincePerChanLoop\":[");
    for (int c = 0; c < kChannels; ++c) {
        out.append(c ? ",[" : "[");
        for (int l = 0; l < kLoops; ++l) {
            if (l) out.push_back(',');
            record::ValueCodec<::devices::Duration>::Write(out, since(info.LastPassingTimePerChanLoop[c][l], *device_));
        }
        out.push_back(']');
    }
    out.append("]}");
}

std::string Connection::MarshalJSON() const {
    std::string out;
    AppendJSON(out);
    return out;
}

dbtiming::Connection Connection::State() const {
    dbtiming::Connection r;
    r.Host = info_.Host;
    r.Port = info_.Port;
    r.EventID = info_.EventID;
    r.ConnID = info_.ID;
    r.UserID = device_->CustNo();
    r.CustMD5 = device_->CustMD5();
    r.DeviceType = device_->DeviceType().Text();
    r.DeviceID = device_->Name();
    r.Paused = buffer_.Paused();
    // The last passing written may lie past a gap the device still owes: resumed from there, the gap
    // would never be asked for again.
    types::FileIndex at{buffer_.LastWrittenFileNo(), buffer_.LastWrittenPassingNo()};
    std::optional<types::FileIndex> limit;
    if (auto s = stream()) {
        limit = s->ResumeLimit();
    } else {
        std::lock_guard lock(streamMu_);
        limit = limitAtStop_;
    }
    if (limit && types::Later(at, *limit) == at) at = *limit;
    r.LastFileNo = at.FileNo;
    r.LastPassingNo = at.PassingNo;
    r.Info = buffer_.Info().ToJSON();
    std::shared_lock lock(attributesMux_);
    r.TimingPoint = attributes_.TimingPoint;
    r.Offset = attributes_.Offset;
    r.IgnoreBefore = attributes_.IgnoreBefore;
    r.IgnoreAfter = attributes_.IgnoreAfter;
    return r;
}

}  // namespace timing::events::event::connections::connection
