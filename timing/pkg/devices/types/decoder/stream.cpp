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
using internal::parseInt;

namespace {

constexpr float kMinStreamProtocol = 1.9f;
constexpr std::string_view kOldProtocol = "Protocol version not supported, please update your decoder";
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
                              const zone::Time& received) {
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
        intAt(14),                                   // Temperature
        intAt(12),                                   // WakeupCounter
        static_cast<std::uint8_t>(intAt(10)),        // LoopID
        static_cast<std::uint8_t>(intAt(9)),         // Channel
        InPlace{[&] { return textOf(f[7]); }},  // InternalData
        intAt(15),                                   // StatusFlags
        InPlace{[&] { return f.has(19) ? textOf(f[19]) : device.DeviceID(); }},
        InPlace{[&] { return f.has(16) ? textOf(f[16]) : device.DeviceName(); }},
        orderID,
        intAt(18),                                   // Port
        isMarker(hits, orderID, rssi, f[1]),
        fileNo, passingNo,
        std::int64_t{0},                             // Customer
        TimestampOf(received.Round(std::chrono::milliseconds(10)).UTC()),
        record::Timestamp{});  // UTCTime: each stream reads the clock in its own zone
}

}  // namespace

// ---- decoder side ----

Error Decoder::startPushMode(std::int64_t startNo) {
    auto r = executeExt("SETPUSHPASSINGS;1;" + std::to_string(startNo), opt_.commandTimeout, false);
    return r ? Error() : r.error();
}

Error Decoder::stopPushMode() {
    auto r = executeExt("SETPUSHPASSINGS;0;0", opt_.commandTimeout, false);
    return r ? Error() : r.error();
}

Error Decoder::addStream(const StreamList<PushedBatch>::Queue& q, const std::shared_ptr<Stream>& s, std::int64_t startNo) {
    // Listed before push mode is switched on: a decoder may push the passings asked for before it
    // answers, and those must reach the stream. No lock is held while the command waits; the stream's
    // queue has room for that backlog (Stream::begin), so the reader reaches the answer.
    streamList_.Add(q);
    {
        std::lock_guard lock(positionsMu_);
        positions_.emplace_back(s.get(), s);
    }
    if (auto err = startPushMode(startNo)) {
        (void)removeStream(q, s.get());
        return err;
    }
    return {};
}

Error Decoder::removeStream(const StreamList<PushedBatch>::Queue& q, const Stream* s) {
    streamList_.Remove(q);
    {
        std::lock_guard lock(positionsMu_);
        // Compared by address: locking one here could end its last owner, whose Close comes back here.
        std::erase_if(positions_, [&](const auto& e) { return e.first == s || e.second.expired(); });
    }
    if (streamList_.Count() == 0 && connOpen_.load()) return stopPushMode();
    return {};
}

void Decoder::stopAllStreams() {
    {
        std::lock_guard lock(positionsMu_);
        positions_.clear();
    }
    if (streamList_.Count() == 0) return;
    streamList_.CloseAll();
    if (connOpen_.load()) {
        if (auto err = stopPushMode()) lib::log::Warn().Err(err, "decoder could not stop pushing passings");
    }
}

std::int64_t Decoder::resumeFrom() {
    const std::int64_t file = FileNumber();
    std::int64_t from = std::int64_t(lastPushedPassing_.load()) + 1;
    bool any = false;
    std::vector<std::weak_ptr<Stream>> listed;
    {
        std::lock_guard lock(positionsMu_);
        for (const auto& e : positions_) listed.push_back(e.second);
    }
    for (const auto& w : listed) {
        const auto s = w.lock();
        if (!s) continue;
        s->owe();
        const auto [streamFile, passingNo] = s->FileIndex();
        // A stream still in an earlier file is owed the current file from its start.
        const std::int64_t next = streamFile < file ? 1 : passingNo + 1;
        from = any ? std::min(from, next) : next;
        any = true;
    }
    return from;
}

void Decoder::notePushed(std::string_view line) {
    const std::size_t semi = line.find(';');
    if (semi != std::string_view::npos && semi > 0) {
        if (auto no = internal::tryInt(line.substr(0, semi))) lastPushedPassing_.store(static_cast<std::int32_t>(*no));
    }
}

std::optional<PushedPassing> Decoder::parsePushed(std::string_view line, std::string_view* why) {
    Fields f;
    cutFields(line, f);
    if (f.count < 8) {
        if (why) *why = "decoder passing line too short: ";
        return std::nullopt;
    }
    const std::int64_t passingNo = parseInt(f[0]);
    const std::int64_t fileNo = f.has(17) ? parseInt(f[17]) : FileNumber();
    // A stream's position holds 32-bit numbers: a larger one would be cut there, and the passings after
    // it filtered against the cut value, handed out again or out of order.
    constexpr std::int64_t kMaxNo = std::numeric_limits<std::int32_t>::max();
    if (passingNo < 0 || passingNo > kMaxNo || fileNo < 0 || fileNo > kMaxNo) [[unlikely]] {
        if (why) *why = "decoder passing number out of range: ";
        return std::nullopt;
    }
    return std::optional<PushedPassing>(std::in_place, InPlace{[&] {
                                            return passingOf(f, passingNo, fileNo, *this, opt_.clock->Wall());
                                        }},
                                        parseTime(f[2], f[3]), pushAnswers_.load(std::memory_order_relaxed));
}

std::shared_ptr<PassingStream> Decoder::GetPassingsStream() {
    streamList_.NoteRequest(opt_.clock->Now());
    return std::make_shared<Stream>(shared_from_this());
}

// ---- Stream ----

Stream::Stream(std::shared_ptr<Decoder> device) : device_(std::move(device)) {}

Stream::~Stream() { (void)Close(); }

Error Stream::begin(std::int64_t startNo, bool owed) {
    if (device_->Protocol() < kMinStreamProtocol) return errors::New(std::string(kOldProtocol));
    // The zone of the decoder's clock is known before its first passing arrives, so that a passing
    // pushed again later is read as it was the first time.
    if (device_->clockOffset_.load() == Decoder::kClockZoneUnknown) {
        if (auto err = device_->getTimeLocation()) lib::log::Warn().Err(err, "decoder clock zone unknown");
    }
    // Until the decoder has answered, the stream's task is not reading yet: the passings it pushes before
    // its answer wait in the queue, which holds that backlog; then it flows at the usual pace.
    auto q = std::make_shared<HandOver<PushedBatch>>(kStartQueue);
    {
        std::lock_guard lock(mu_);
        if (closed_.load()) return errors::New("stream closed");
        chPush_ = q;
    }
    if (owed) owe();
    if (auto err = device_->addStream(q, shared_from_this(), startNo)) {
        paid();
        return err;
    }
    q->SetCapacity(kPushQueue / kPushBatch);
    return {};
}

void Stream::owe() { owedAfter_.store(device_->pushAnswers_.load() + 1, std::memory_order_relaxed); }

Error Stream::Start() {
    if (auto err = begin(0, false)) return err;
    lastFileNo_.store(static_cast<std::int32_t>(device_->FileNumber()));
    lastPassingNo_.store(static_cast<std::int32_t>(device_->FileSize()));
    return {};
}

Error Stream::Continue(std::int64_t fileNo, std::int64_t passingNo) {
    if (device_->Protocol() < kMinStreamProtocol) return errors::New(std::string(kOldProtocol));
    if (fileNo != device_->FileNumber()) return errors::New("Continue must start in current file");
    // The position first: the decoder may push the passings asked for before its answer.
    lastFileNo_.store(static_cast<std::int32_t>(fileNo));
    lastPassingNo_.store(static_cast<std::int32_t>(passingNo));
    if (auto err = begin(passingNo, true)) return err;
    return {};
}

Error Stream::Replay() {
    // Reset before asking: the decoder may push the first passings before its answer arrives, and they
    // would be filtered out as already delivered.
    owe();  // first: a passing taken meanwhile must not move the position past the replayed ones
    const std::int32_t before = lastPassingNo_.exchange(0);
    if (auto err = device_->startPushMode(1)) {
        paid();
        lastPassingNo_.store(before);
        return err;
    }
    return {};
}

types::FileIndex Stream::FileIndex() { return {lastFileNo_.load(), lastPassingNo_.load()}; }

Error Stream::Close() {
    StreamList<PushedBatch>::Queue q;
    {
        std::lock_guard lock(mu_);
        if (closed_.exchange(true)) return {};
        q = chPush_;
    }
    if (!q) return {};
    // Remove closes the queue before taking the list's lock, so a hand-over waiting on it ends first.
    return device_->removeStream(q, this);
}

std::optional<eventmodel::Passing> Stream::Recv(zone::Location loc) {
    std::lock_guard taking(recvMu_);
    for (;;) {
        // The passings of a batch already taken need no other lock: the queue is reached once per batch.
        while (batch_ && next_ < batch_->size()) {
            if (closed_.load()) {
                batch_.reset();
                return std::nullopt;
            }
            const PushedPassing& p = (*batch_)[next_++];
            if (advance(p)) return std::optional<eventmodel::Passing>(std::in_place, InPlace{[&] { return passingIn(p, loc); }});
        }
        batch_.reset();  // the last stream past a batch frees it
        next_ = 0;
        StreamList<PushedBatch>::Queue q;
        {
            std::lock_guard lock(mu_);
            if (closed_.load()) return std::nullopt;
            q = chPush_;
        }
        if (!q) return std::nullopt;
        auto b = q->Take();
        if (!b) return std::nullopt;
        batch_ = std::move(*b);
    }
}

bool Stream::advance(const PushedPassing& pushed) {
    const eventmodel::Passing& p = pushed.passing;
    const std::int64_t lastFile = lastFileNo_.load();
    const std::int64_t lastNo = lastPassingNo_.load();
    if (p.FileNo < lastFile || (p.FileNo == lastFile && p.PassingNo <= lastNo)) return false;
    if (const std::uint64_t owedAfter = owedAfter_.load(std::memory_order_relaxed); owedAfter != 0) [[unlikely]] {
        const bool gap = p.FileNo == lastFile && p.PassingNo > lastNo + 1;
        const bool afterAsk = pushed.pushAnswers >= owedAfter;
        // Pushed before the decoder took the ask: it comes again behind the passings owed.
        if (gap && !afterAsk) return false;
        if (gap) {
            lib::log::Warn().DeviceID(device_->Name()).Msgf("decoder has no passings %d to %d of file %d", lastNo + 1,
                                                            p.PassingNo - 1, p.FileNo);
        }
        if (afterAsk) paid();
    }
    lastPassingNo_.store(static_cast<std::int32_t>(p.PassingNo));
    lastFileNo_.store(static_cast<std::int32_t>(p.FileNo));
    return true;
}

template <class P>
eventmodel::Passing Stream::passingIn(P&& pushed, zone::Location loc) {
    // A copy from a batch that other streams share, moved when the caller owns the passing.
    eventmodel::Passing out(std::forward<P>(pushed).passing);
    // A decoder that says in which zone its clock runs (one on UTC beside an event at -06:00, say) is
    // read in that zone and the instant shown in the stream's; otherwise its clock is taken to run in
    // the stream's zone.
    const std::int64_t offset = device_->clockOffset_.load(std::memory_order_relaxed);
    if (offset == Decoder::kClockZoneUnknown) {
        out.UTCTime = TimestampOf(setTimeZone(pushed.clock, loc));
        return out;
    }
    if (offset != clockOffset_) {
        clockOffset_ = offset;
        clockZone_ = zone::Location::Fixed(static_cast<std::int32_t>(offset));
    }
    out.UTCTime = TimestampOf(setTimeZone(pushed.clock, clockZone_).In(loc));
    return out;
}

std::optional<eventmodel::Passing> Stream::parsePassing(std::string_view line, zone::Location loc) {
    auto pushed = device_->parsePushed(line);
    if (!pushed || !advance(*pushed)) return std::nullopt;
    return std::optional<eventmodel::Passing>(std::in_place, InPlace{[&] { return passingIn(std::move(*pushed), loc); }});
}

}  // namespace timing::devices::types::decoder
