#include "timing/pkg/devices/types/pushedstream.h"

#include <fmt/format.h>

#include <utility>

#include "lib/log/log.h"
#include "timing/pkg/devices/types/internal/spillfile.h"

namespace timing::devices::types {

namespace {
// What Recv reads back from the spill file at a time.
constexpr std::size_t kSpillReadBytes = std::size_t{4} << 20;
}  // namespace

std::size_t HeldBytes(const eventmodel::Passing& p) {
    return sizeof(eventmodel::Passing) + p.Transponder.size() + p.InternalData.size() + p.DeviceID.size() +
           p.DeviceName.size() + p.Position.Flag.size();
}

PushedStream::PushedStream(Options o) : opt_(std::move(o)) {}

PushedStream::~PushedStream() = default;

// ---- the position ----

void PushedStream::Reset(FileIndex at, bool fromNow) {
    {
        std::lock_guard lock(mu_);
        order_.Reset(at, fromNow);
        positioned_ = true;
        retryArmed_ = false;
        retryPause_ = kRetryFirst;
    }
    deliveredFile_.store(at.FileNo);
    deliveredNo_.store(at.PassingNo);
}

PushOrder PushedStream::BeginReplay() {
    std::lock_guard lock(mu_);
    PushOrder before = order_;
    order_.Reset({order_.Position().FileNo, 0}, false);
    deliveredNo_.store(0);
    return before;
}

void PushedStream::UndoReplay(const PushOrder& before, FileIndex delivered) {
    std::lock_guard lock(mu_);
    // Kept replayed when the device sent some of the file meanwhile.
    if (order_.Position() != FileIndex{before.Position().FileNo, 0}) return;
    order_ = before;
    deliveredFile_.store(delivered.FileNo);
    deliveredNo_.store(delivered.PassingNo);
}

FileIndex PushedStream::Position() const {
    std::lock_guard lock(mu_);
    return order_.Position();
}

std::optional<FileIndex> PushedStream::ResumeLimit() const {
    std::lock_guard lock(mu_);
    if (!positioned_) return std::nullopt;
    return order_.AskFrom(0, true);
}

// ---- asking again ----

bool PushedStream::NeedsAsk() const {
    std::lock_guard lock(mu_);
    return order_.NeedsAsk();
}

void PushedStream::MarkAsked(std::uint64_t answer) {
    std::lock_guard lock(mu_);
    order_.MarkAsked(answer);
}

void PushedStream::Unask(std::uint64_t answer) {
    std::lock_guard lock(mu_);
    order_.Unask(answer);
}

FileIndex PushedStream::Ask(std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(mu_);
    order_.MarkAsked(++asks_);
    return askFrom(now, 0);
}

FileIndex PushedStream::AskFrom(std::chrono::steady_clock::time_point now, std::int64_t deviceFile) {
    std::lock_guard lock(mu_);
    return askFrom(now, deviceFile);
}

FileIndex PushedStream::askFrom(std::chrono::steady_clock::time_point now, std::int64_t deviceFile) {
    retried_ = retryArmed_ && now >= retryAt_ && order_.LostFrom();
    if (retried_) {
        retriedPause_ = retryPause_;
        retryPause_ = std::min<std::chrono::steady_clock::duration>(retryPause_ * 2, kRetryMost);
        retryAt_ = now + retryPause_;
    }
    return order_.AskFrom(deviceFile, retried_);
}

void PushedStream::AskFailed(std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(mu_);
    if (!std::exchange(retried_, false)) return;
    retryPause_ = retriedPause_;
    retryAt_ = now + kRetryFirst;
}

std::optional<FileIndex> PushedStream::AskDue(std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(mu_);
    const bool gap = order_.NeedsAsk() && now - lastAsk_ >= kAskPause;
    const bool retry = retryArmed_ && now >= retryAt_ && order_.LostFrom();
    if (!gap && !retry) return std::nullopt;
    lastAsk_ = now;
    order_.MarkAsked(++asks_);
    return askFrom(now, 0);
}

std::optional<std::chrono::steady_clock::time_point> PushedStream::RetryAt() const {
    std::lock_guard lock(mu_);
    if (!retryArmed_ || !order_.LostFrom()) return std::nullopt;
    return retryAt_;
}

std::uint64_t PushedStream::Asks() const {
    std::lock_guard lock(mu_);
    return asks_;
}

std::int64_t PushedStream::Missing() const {
    std::lock_guard lock(mu_);
    return order_.Missing();
}

// ---- taking ----

PushedStream::Take PushedStream::Offer(const eventmodel::Passing& p, FileIndex known, std::uint64_t askedAs,
                                       std::uint64_t answers) {
    Offered o;
    Take t;
    {
        std::lock_guard lock(mu_);
        if (closed_) return Take::kClosed;
        t = offerLocked(p, known, askedAs, answers, o);
    }
    afterOffer(o);
    return t;
}

PushedStream::Take PushedStream::Offer(eventmodel::Passing&& p, FileIndex known) {
    Offered o;
    Take t;
    {
        std::lock_guard lock(mu_);
        if (closed_) return Take::kClosed;
        // The stream's own asks count as answered once made.
        t = offerLocked(std::move(p), known, 0, asks_, o);
    }
    afterOffer(o);
    return t;
}

std::size_t PushedStream::OfferBatch(std::span<PushedPassing> batch, FileIndex known, std::uint64_t askedAs,
                                     bool moveOut) {
    Offered o;
    {
        std::lock_guard lock(mu_);
        if (closed_) return 0;
        for (PushedPassing& pushed : batch) {
            if (moveOut) {
                offerLocked(std::move(pushed.passing), known, askedAs, pushed.answers, o);
            } else {
                offerLocked(std::as_const(pushed.passing), known, askedAs, pushed.answers, o);
            }
        }
    }
    afterOffer(o);
    return o.far;
}

bool PushedStream::plausible(const eventmodel::Passing& p, FileIndex known) const {
    const FileIndex at = Later(known, order_.Position());
    return opt_.oneFile ? Plausible(1, p.PassingNo, {1, at.PassingNo}) : Plausible(p.FileNo, p.PassingNo, at);
}

void PushedStream::logFar(const eventmodel::Passing& p, std::int64_t count) {
    if (!farLog_.Due("far")) return;
    ::lib::log::Warn()
        .DeviceID(opt_.device)
        .Int("dropped", count)
        .Msgf("%s passing set aside, its number is far past the device's count: %d of file %d", opt_.kind, p.PassingNo,
              p.FileNo);
}

template <class P>
PushedStream::Take PushedStream::offerLocked(P&& p, FileIndex known, std::uint64_t askedAs, std::uint64_t answers,
                                             Offered& o) {
    if (!o.started) {
        o.started = true;
        o.wasEmpty = held_.empty() && (!spill_ || spill_->Empty());
    }
    if (opt_.numbered && !plausible(p, known)) [[unlikely]] {
        // Taken, it would move the position past every real passing after it.
        if (o.firstFar == nullptr) o.firstFar = &p;
        o.farCount = ++counts_.farAhead;
        ++o.far;
        return Take::kFarAhead;
    }
    const Take t = take(std::forward<P>(p), askedAs, answers);
    if (t == Take::kNew || t == Take::kFill) o.wake = o.wasEmpty;
    if (!missing_.empty()) [[unlikely]] {
        o.gaps.insert(o.gaps.end(), missing_.begin(), missing_.end());
        missing_.clear();
    }
    return t;
}

void PushedStream::afterOffer(Offered& o) {
    if (o.wake) cv_.notify_one();
    if (o.firstFar) [[unlikely]]
        logFar(*o.firstFar, o.farCount);
    if (!o.gaps.empty()) [[unlikely]]
        logMissing(o.gaps);
}

template <class P>
PushedStream::Take PushedStream::take(P&& p, std::uint64_t askedAs, std::uint64_t answers) {
    if (refusing_) {
        ++counts_.refused;
        return Take::kRefused;
    }
    const std::size_t bytes = HeldBytes(p);
    const bool toSpill = (spill_ && !spill_->Empty()) || heldBytes_ + bytes > opt_.memoryBytes;
    if (!opt_.numbered) [[unlikely]] {
        if (!hold(std::forward<P>(p), bytes, toSpill)) return Take::kRefused;
        ++counts_.taken;
        if (toSpill) ++counts_.spilled;
        return Take::kNew;
    }
    const std::int64_t missedBefore = order_.Missing();
    if (!toSpill) [[likely]] {
        const Take t = static_cast<Take>(order_.Offer(p.FileNo, p.PassingNo, askedAs));
        order_.PassedGaps(p.FileNo, p.PassingNo, answers);
        settle(missedBefore);
        if (t == Take::kRepeat) {
            ++counts_.repeats;
            return t;
        }
        hold(std::forward<P>(p), bytes, false);
        ++counts_.taken;
        return t;
    }
    // The order is judged on a copy: a passing the file has no room for leaves it as it was.
    PushOrder judged = order_;
    const Take t = static_cast<Take>(judged.Offer(p.FileNo, p.PassingNo, askedAs));
    judged.PassedGaps(p.FileNo, p.PassingNo, answers);
    if (t == Take::kRepeat) {
        order_ = std::move(judged);
        settle(missedBefore);
        ++counts_.repeats;
        return t;
    }
    if (!hold(std::forward<P>(p), bytes, true)) return Take::kRefused;
    order_ = std::move(judged);
    settle(missedBefore);
    ++counts_.taken;
    ++counts_.spilled;
    return t;
}

template <class P>
bool PushedStream::hold(P&& p, std::size_t bytes, bool toSpill) {
    if (!toSpill) [[likely]] {
        if (held_.empty() || held_.back().size() == kChunk) held_.push_back(freshChunk());
        held_.back().push_back(std::forward<P>(p));
        heldBytes_ += bytes;
        return true;
    }
    if (!spill_) spill_ = std::make_unique<internal::SpillFile>(opt_.spillDir, opt_.spillBytes);
    if (auto err = spill_->Append(p)) [[unlikely]] {
        const std::string then = opt_.numbered ? fmt::format("passings after {} of file {} are asked for again later",
                                                             order_.Position().PassingNo, order_.Position().FileNo)
                                               : std::string("passings are dropped until its reader has taken them");
        ::lib::log::Warn()
            .DeviceID(opt_.device)
            .Err(err, fmt::format("{} stream holds {} bytes not taken and its spill file {} more: {}", opt_.kind,
                                  heldBytes_, spill_->Unread(), then));
        refuse();
        return false;
    }
    return true;
}

void PushedStream::settle(std::int64_t missedBefore) {
    if (order_.Missing() == missedBefore && !order_.GaveUp()) [[likely]]
        return;
    for (auto& g : order_.TakeMissing()) {
        counts_.missing += g.to - g.from + 1;
        missing_.push_back(g);
    }
    // Given up just now, or one of them came: the device may send the rest soon.
    const auto soon = std::chrono::steady_clock::now() + kRetryFirst;
    if (!retryArmed_ || soon < retryAt_) retryAt_ = soon;
    retryArmed_ = true;
    retryPause_ = kRetryFirst;
}

PushedStream::Chunk PushedStream::freshChunk() {
    if (!pool_.empty()) {
        Chunk c = std::move(pool_.back());
        pool_.pop_back();
        return c;
    }
    Chunk c;
    c.reserve(kChunk);
    return c;
}

void PushedStream::refuse() {
    refusing_ = true;
    ++counts_.refused;
}

bool PushedStream::Refusing() const {
    std::lock_guard lock(mu_);
    return refusing_;
}

void PushedStream::logMissing(const std::vector<PushOrder::Gap>& gaps) {
    for (const auto& g : gaps) {
        ::lib::log::Warn()
            .DeviceID(opt_.device)
            .Msgf("%s has no passings %d to %d of file %d", opt_.kind, g.from, g.to, g.fileNo);
    }
}

// ---- the reader ----

void PushedStream::Open() {
    std::lock_guard lock(mu_);
    open_ = true;
}

void PushedStream::End() {
    {
        std::lock_guard lock(mu_);
        open_ = false;
    }
    cv_.notify_all();
}

void PushedStream::Close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        closing_.store(true, std::memory_order_relaxed);
        open_ = false;
        held_.clear();
        pool_.clear();
        heldBytes_ = 0;
        spill_.reset();  // the file goes with it
    }
    cv_.notify_all();
}

bool PushedStream::Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
}

std::optional<eventmodel::Passing> PushedStream::Recv() {
    std::lock_guard taking(recvMu_);
    for (;;) {
        // What the last take still holds is not handed out after Close either.
        if (closing_.load(std::memory_order_relaxed)) return std::nullopt;
        while (chunk_ < taking_.size()) {
            Chunk& c = taking_[chunk_];
            if (next_ < c.size()) {
                std::optional<eventmodel::Passing> out(std::move(c[next_++]));
                deliveredFile_.store(out->FileNo, std::memory_order_relaxed);
                deliveredNo_.store(out->PassingNo, std::memory_order_relaxed);
                return out;
            }
            c.clear();
            ++chunk_;
            next_ = 0;
        }
        chunk_ = 0;
        bool drained = false;
        ::lib::log::errors::Error err;
        {
            std::unique_lock lock(mu_);
            for (Chunk& c : taking_) {
                if (pool_.size() < kPooledChunks && c.capacity() == kChunk) pool_.push_back(std::move(c));
            }
            taking_.clear();
            cv_.wait(lock, [&] { return closed_ || !open_ || !held_.empty() || (spill_ && !spill_->Empty()); });
            if (closed_) return std::nullopt;
            if (!held_.empty()) {
                // Memory holds what was taken before anything went to the spill file.
                taking_.swap(held_);
                heldBytes_ = 0;
            } else if (spill_ && !spill_->Empty()) {
                taking_.push_back(freshChunk());
                err = spill_->ReadSome(kSpillReadBytes, taking_.back());
            } else {
                return std::nullopt;  // ended (or never opened) and drained
            }
            if (refusing_ && held_.empty() && (!spill_ || spill_->Empty())) {
                refusing_ = false;
                drained = true;
            }
        }
        if (err) ::lib::log::Error().DeviceID(opt_.device).Err(err, opt_.kind + " stream lost passings it spilled");
        // What the device sent while the stream was full is owed from its position on.
        if (drained && opt_.drained) opt_.drained();
    }
}

PushedStream::Counts PushedStream::Counters() const {
    std::lock_guard lock(mu_);
    return counts_;
}

}  // namespace timing::devices::types
