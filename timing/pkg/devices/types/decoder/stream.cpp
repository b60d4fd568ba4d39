// Push mode, the stream list and the passing streams of a decoder.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

#include "eventmodel/decimal/decimal.h"
#include "lib/log/log.h"
#include "timing/pkg/devices/types/bytescan.h"
#include "timing/pkg/devices/types/decoder/decoder.h"
#include "timing/pkg/devices/types/decoder/internal/internal.h"

namespace timing::devices::types::decoder {

namespace errors = ::lib::log::errors;
using internal::kMinStreamProtocol;
using internal::kOldProtocol;
using internal::parseInt;

namespace {

constexpr std::size_t kMaxFields = 20;

// The fields of a pushed line, left uninitialised past count: a line is cut in a few nanoseconds,
// clearing twenty views would take as long.
struct Fields {
    struct Cut {
        const char* at;
        std::size_t size;
    };
    Cut cut[kMaxFields];
    std::size_t count;  // all fields, also those past the ones kept

    bool has(std::size_t i) const { return count > i; }
    std::string_view operator[](std::size_t i) const { return {cut[i].at, cut[i].size}; }
};

// Cuts the line at every ";". The positions of the separators of 64 bytes are gathered into one mask
// first, eight bytes at a time, then taken from it: a pushed line has twenty short fields, and a loop
// per field or per word would mispredict at nearly every one.
void cutFields(std::string_view line, Fields& f) {
    const char* p = line.data();
    const std::size_t n = line.size();
    std::size_t count = 0, start = 0;
    for (std::size_t base = 0; base < n; base += 64) {
        const std::size_t end = std::min(n, base + 64);
        std::uint64_t mask = 0;
        std::size_t i = base;
        for (; i + 8 <= end; i += 8) mask |= GatherBits(MatchBits(LoadWord(p + i), ';')) << (i - base);
        for (; i < end; ++i) mask |= std::uint64_t{p[i] == ';'} << (i - base);
        for (; mask != 0; mask &= mask - 1) {
            const std::size_t at = base + static_cast<std::size_t>(std::countr_zero(mask));
            if (count < kMaxFields) f.cut[count] = {p + start, at - start};
            ++count;
            start = at + 1;
        }
    }
    if (count < kMaxFields) f.cut[count] = {p + start, n - start};
    f.count = count + 1;
}

// Returns the text of a field. A field is a few bytes: copied with fixed-size moves, not a call.
std::string textOf(std::string_view v) {
    std::string s;
    const std::size_t n = v.size();
    if (n > 15) [[unlikely]] {
        s.assign(v);
        return s;
    }
    s.resize_and_overwrite(n, [&](char* d, std::size_t) {
        const char* p = v.data();
        if (n >= 8) {
            std::uint64_t a, b;
            std::memcpy(&a, p, 8);
            std::memcpy(&b, p + n - 8, 8);
            std::memcpy(d, &a, 8);
            std::memcpy(d + n - 8, &b, 8);
        } else if (n >= 4) {
            std::uint32_t a, b;
            std::memcpy(&a, p, 4);
            std::memcpy(&b, p + n - 4, 4);
            std::memcpy(d, &a, 4);
            std::memcpy(d + n - 4, &b, 4);
        } else if (n > 0) {
            d[0] = p[0];
            d[n / 2] = p[n / 2];
            d[n - 1] = p[n - 1];
        }
        return n;
    });
    return s;
}

// Makes its value where it is converted to: a member initialised from it is built in place, where a
// string handed in would be made first and moved after.
template <class F>
struct InPlace {
    F make;
    operator std::invoke_result_t<F&>() { return make(); }
};

// Returns the passing of a line's fields, built in the caller's result from its parts: clearing the
// whole record first and assigning it after would cost a fifth of the parse.
eventmodel::Passing passingOf(const Fields& f, std::int64_t passingNo, std::int64_t fileNo, Decoder& device,
                              const zone::Time& received, const zone::Time& clock) {
    const auto intAt = [&](std::size_t i) { return f.has(i) ? parseInt(f[i]) : 0; };
    const std::int64_t orderID = parseInt(f[4]);
    const std::int64_t hits = parseInt(f[5]);
    const std::int64_t rssi = parseInt(f[6]);
    eventmodel::Decimal battery{};
    if (f.has(13)) {
        if (auto d = eventmodel::decimal::FromString(f[13])) battery = *d;
    }
    const ::devices::Position pos = device.Position();
    return eventmodel::Passing(
        InPlace{[&] { return textOf(f[1]); }},  // Transponder
        eventmodel::PassingPosition{pos.Latitude, pos.Longitude, static_cast<double>(pos.Altitude),
                                    pos.Flag.value != 0 ? std::string(1, pos.Flag.value) : std::string()},
        hits, rssi, battery,
        intAt(14),                              // Temperature
        intAt(12),                              // WakeupCounter
        static_cast<std::uint8_t>(intAt(10)),   // LoopID
        static_cast<std::uint8_t>(intAt(9)),    // Channel
        InPlace{[&] { return textOf(f[7]); }},  // InternalData
        intAt(15),                              // StatusFlags
        InPlace{[&] { return f.has(19) ? textOf(f[19]) : device.DeviceID(); }},
        InPlace{[&] { return f.has(16) ? textOf(f[16]) : device.DeviceName(); }}, orderID,
        intAt(18),                                                                // Port
        isMarker(hits, orderID, rssi, f[1]), fileNo, passingNo, std::int64_t{0},  // Customer
        TimestampOf(received.Round(std::chrono::milliseconds(10)).UTC()),
        TimestampOf(clock));  // UTCTime: the clock reading, which each stream places in its own zone
}

}  // namespace

// ---- decoder side ----

Error Decoder::startPushMode(std::int64_t startNo) {
    std::uint64_t answer;
    {
        std::lock_guard lock(streamsMu_);
        answer = pushAnswers_.load() + 1;
        askInFlight_ = answer;
        for (Stream* s : streams_) s->core_.MarkAsked(answer);
    }
    auto r = executeExt("SETPUSHPASSINGS;1;" + std::to_string(startNo), opt_.commandTimeout, false);
    std::lock_guard lock(streamsMu_);
    if (askInFlight_ == answer) askInFlight_ = 0;
    if (r) return {};
    for (Stream* s : streams_) {
        s->core_.Unask(answer);
        s->core_.AskFailed();
    }
    return r.error();
}

Error Decoder::stopPushMode() {
    auto r = executeExt("SETPUSHPASSINGS;0;0", opt_.commandTimeout, false);
    return r ? Error() : r.error();
}

std::int64_t Decoder::owedFrom(std::optional<std::int64_t> want) {
    const std::int64_t file = FileNumber();
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::int64_t> from = want;
    for (Stream* s : streams_) {
        const std::int64_t next = s->core_.AskFrom(now, file).PassingNo + 1;
        from = from ? std::min(*from, next) : next;
    }
    return from.value_or(0);
}

std::optional<std::chrono::steady_clock::time_point> Decoder::retryAt() const {
    std::optional<std::chrono::steady_clock::time_point> at;
    for (const Stream* s : streams_) {
        if (auto t = s->core_.RetryAt(); t && (!at || *t < *at)) at = t;
    }
    return at;
}

Error Decoder::addStream(Stream& s, FileIndex at, std::optional<std::int64_t> want,
                         std::vector<eventmodel::Passing> owed) {
    // Listed before push mode is switched on: a decoder may push the passings asked for before it
    // answers, and those must reach the stream. The ask never moves the decoder past what another
    // stream is still owed: it asks from the lowest number any of them is owed.
    std::int64_t ask;
    {
        std::lock_guard lock(streamsMu_);
        if (s.core_.Closed()) return errors::New("stream closed");
        const bool alone = streams_.empty();
        ask = alone && !want ? 0 : owedFrom(want ? want : std::optional<std::int64_t>(at.PassingNo + 1));
        s.core_.Reset(at, alone && !want);
        s.core_.Open();
        // Taken before the stream is listed: a passing of the current file pushed for another stream
        // would move it past them.
        if (!owed.empty()) {
            const FileIndex known = Later({FileNumber(), FileSize()}, {highestFile_, highestNo_});
            for (eventmodel::Passing& p : owed) (void)s.core_.Offer(std::move(p), known);
        }
        streams_.push_back(&s);
        s.listed_ = true;
        streamList_.Set(streams_.size());
    }
    if (auto err = startPushMode(ask)) {
        (void)removeStream(s, false);
        return err;
    }
    return {};
}

Error Decoder::removeStream(Stream& s, bool close) {
    bool last;
    {
        std::lock_guard lock(streamsMu_);
        if (close) {
            s.core_.Close();
        } else {
            s.core_.End();
        }
        if (!std::exchange(s.listed_, false)) return {};
        std::erase(streams_, &s);
        streamList_.Set(streams_.size());
        last = streams_.empty();
    }
    if (last && connOpen_.load()) return stopPushMode();
    return {};
}

void Decoder::stopAllStreams() {
    {
        std::lock_guard lock(streamsMu_);
        if (streams_.empty()) return;
        for (Stream* s : streams_) {
            s->core_.Close();
            s->listed_ = false;
        }
        streams_.clear();
        streamList_.Set(0);
    }
    if (connOpen_.load()) {
        if (auto err = stopPushMode()) lib::log::Warn().Err(err, "decoder could not stop pushing passings");
    }
}

std::int64_t Decoder::resumeFrom() {
    std::lock_guard lock(streamsMu_);
    return owedFrom(std::nullopt);
}

void Decoder::distribute(std::vector<PushedPassing>& batch) {
    const std::int64_t fileNumber = FileNumber();
    const std::int64_t count = FileSize();
    std::int64_t farAhead = 0;
    std::string farLine;
    bool none = false, ask = false, retry = false;
    {
        std::lock_guard lock(streamsMu_);
        none = streams_.empty();
        if (!none) {
            // What the decoder counted and the highest passing it pushed: a number far past them is set
            // aside by every stream (each also judges it against its own position), and counted here once.
            FileIndex known = Later({fileNumber, count}, {highestFile_, highestNo_});
            for (const PushedPassing& pushed : batch) {
                const eventmodel::Passing& p = pushed.passing;
                if (!Plausible(p.FileNo, p.PassingNo, known)) [[unlikely]] {
                    if (farAhead++ == 0) farLine = fmt::format("#P;{} of file {}", p.PassingNo, p.FileNo);
                    continue;
                }
                if (p.FileNo > highestFile_ || (p.FileNo == highestFile_ && p.PassingNo > highestNo_)) {
                    highestFile_ = p.FileNo;
                    highestNo_ = p.PassingNo;
                    known = Later(known, {p.FileNo, p.PassingNo});
                }
            }
            for (Stream* s : streams_) {
                s->core_.OfferBatch(batch, known, askInFlight_, s == streams_.back());
                if (s->core_.NeedsAsk()) ask = true;
                // Passings given up just now: the asker waits for their first ask again.
                if (auto t = s->core_.RetryAt(); t && *t < askerUntil_) retry = true;
            }
        }
    }
    if (none)
        noteDropped(Dropped::kNoStream, "#P;" + std::to_string(batch.front().passing.PassingNo),
                    std::int64_t(batch.size()));
    if (farAhead > 0) noteDropped(Dropped::kFarAhead, farLine, farAhead);
    if (ask) {
        wantAsk();
    } else if (retry) {
        askCv_.notify_one();
    }
}

void Decoder::wantAsk() {
    {
        std::lock_guard lock(streamsMu_);
        askWanted_ = true;
    }
    askCv_.notify_one();
}

void Decoder::askLoop(std::stop_token stop) {
    for (;;) {
        bool listed;
        {
            std::unique_lock lock(streamsMu_);
            // Woken by a stream waiting for an ask, or when asking again for passings given up is due.
            for (;;) {
                if (stop.stop_requested()) return;
                if (askWanted_) break;
                const auto due = retryAt();
                askerUntil_ = due.value_or(std::chrono::steady_clock::time_point::max());
                if (due && *due <= std::chrono::steady_clock::now()) break;
                const auto sooner = [&] {
                    const auto t = retryAt();
                    return askWanted_ || (t && (!due || *t < *due));
                };
                if (due) {
                    askCv_.wait_until(lock, stop, *due, sooner);
                } else {
                    askCv_.wait(lock, stop, sooner);
                }
            }
            askerUntil_ = std::chrono::steady_clock::time_point::max();
            askWanted_ = false;
            listed = !streams_.empty();
        }
        // A reconnect asks for what is owed by itself; an ask here would only open the link.
        if (listed && connOpen_.load()) {
            const std::int64_t from = resumeFrom();
            if (auto err = startPushMode(from)) {
                lib::log::Debug().Err(err, "decoder could not be asked for passings again");
            }
        }
        // Asks a decoder that cannot send again goes past at most a few times a second.
        std::unique_lock lock(streamsMu_);
        askCv_.wait_for(lock, stop, std::chrono::milliseconds(200), [] { return false; });
        if (stop.stop_requested()) return;
    }
}

std::optional<PushedPassing> Decoder::parsePushed(std::string_view line, std::string_view* why, std::int64_t file) {
    Fields f;
    cutFields(line, f);
    if (f.count < 8) {
        if (why) *why = "decoder passing line too short: ";
        return std::nullopt;
    }
    const std::int64_t passingNo = parseInt(f[0]);
    const std::int64_t fileNo = f.has(17) ? parseInt(f[17]) : file >= 0 ? file : FileNumber();
    // A stream's position holds 32-bit numbers: a larger one would be cut there, and the passings after
    // it filtered against the cut value, handed out again or out of order.
    constexpr std::int64_t kMaxNo = std::numeric_limits<std::int32_t>::max();
    if (passingNo < 0 || passingNo > kMaxNo || fileNo < 0 || fileNo > kMaxNo) [[unlikely]] {
        if (why) *why = "decoder passing number out of range: ";
        return std::nullopt;
    }
    return std::optional<PushedPassing>(
        std::in_place,
        InPlace{[&] { return passingOf(f, passingNo, fileNo, *this, opt_.clock->Wall(), parseTime(f[2], f[3])); }},
        pushAnswers_.load(std::memory_order_relaxed));
}

std::shared_ptr<PassingStream> Decoder::GetPassingsStream() {
    streamList_.NoteRequest(opt_.clock->Now());
    return std::make_shared<Stream>(shared_from_this());
}

// ---- Stream ----

Stream::Stream(std::shared_ptr<Decoder> device)
    : device_(std::move(device)),
      core_({.device = device_->Name(),
             .kind = "decoder",
             .spillDir = device_->opt_.spillDir,
             .memoryBytes = device_->opt_.pushMemoryBytes,
             .drained = [d = device_.get()] { d->wantAsk(); }}) {}

Stream::~Stream() { (void)Close(); }

Error Stream::begin(types::FileIndex at, std::optional<std::int64_t> want, std::vector<eventmodel::Passing> owed) {
    if (device_->Protocol() < kMinStreamProtocol) return errors::New(std::string(kOldProtocol));
    // The zone of the decoder's clock is known before its first passing arrives, so that a passing
    // pushed again later is read as it was the first time.
    if (device_->clockOffset_.load() == Decoder::kClockZoneUnknown) {
        if (auto err = device_->getTimeLocation()) lib::log::Warn().Err(err, "decoder clock zone unknown");
    }
    return device_->addStream(*this, at, want, std::move(owed));
}

Error Stream::Start() { return begin({device_->FileNumber(), device_->FileSize()}, std::nullopt); }

Error Stream::Replay() {
    // Reset before asking: the decoder may push the first passings before its answer arrives.
    PushOrder before;
    types::FileIndex delivered;
    {
        std::lock_guard lock(device_->streamsMu_);
        if (!listed_) return errors::New("replay on a passing stream that is not started");
        delivered = core_.Delivered();
        before = core_.BeginReplay();
    }
    if (auto err = device_->startPushMode(1)) {
        core_.UndoReplay(before, delivered);
        return err;
    }
    return {};
}

types::FileIndex Stream::FileIndex() { return core_.Delivered(); }

std::optional<types::FileIndex> Stream::ResumeLimit() { return core_.ResumeLimit(); }

Error Stream::Close() { return device_->removeStream(*this, true); }

std::optional<eventmodel::Passing> Stream::Recv(zone::Location loc) {
    auto p = core_.Recv();
    if (p) placeIn(*p, loc);
    return p;
}

void Stream::placeIn(eventmodel::Passing& out, zone::Location loc) {
    const zone::Time clock = TimeOf(out.UTCTime);
    std::lock_guard lock(zoneMu_);
    // A decoder that says in which zone its clock runs (one on UTC beside an event at -06:00, say) is
    // read in that zone and the instant shown in the stream's; otherwise its clock is taken to run in
    // the stream's zone.
    const std::int64_t offset = device_->clockOffset_.load(std::memory_order_relaxed);
    if (offset == Decoder::kClockZoneUnknown) {
        out.UTCTime = TimestampOf(setTimeZone(clock, loc));
        return;
    }
    if (offset != clockOffset_ || loc != clockFor_) {
        // A decoder on the stream's zone reports that zone's offset of now; its clock is read in the zone
        // itself, so that a passing of another season (a summer file read in winter) keeps its own offset.
        clockOffset_ = offset;
        clockFor_ = loc;
        clockZone_ = !loc.IsFixed() && loc.OffsetAt(zone::Time::Now().Unix()) == offset
                         ? loc
                         : zone::Location::Fixed(static_cast<std::int32_t>(offset));
    }
    out.UTCTime = TimestampOf(setTimeZone(clock, clockZone_).In(loc));
}

}  // namespace timing::devices::types::decoder
