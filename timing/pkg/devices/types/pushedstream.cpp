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

std::int64_t PushedStream::OwedFrom() const {
    std::lock_guard lock(mu_);
    return order_.OwedFrom();
}

std::optional<FileIndex> PushedStream::ResumeLimit() const {
    std::lock_guard lock(mu_);
    if (!positioned_) return std::nullopt;
    return order_.OwedAfter();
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

FileIndex PushedStream::Ask() {
    std::lock_guard lock(mu_);
    order_.MarkAsked(++asks_);
    return askFrom();
}

FileIndex PushedStream::askFrom() const {
    // What was given up is not asked for again (only a restart does, through ResumeLimit).
    return {order_.Position().FileNo, order_.OwedFrom() - 1};
}

std::optional<FileIndex> PushedStream::AskDue(std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(mu_);
    if (!order_.NeedsAsk() || now - lastAsk_ < kAskPause) return std::nullopt;
    lastAsk_ = now;
    order_.MarkAsked(++asks_);
    return askFrom();
}

std::uint64_t PushedStream::Asks() const {
    std::lock_guard lock(mu_);
    return asks_;
}

// ---- taking ----

PushedStream::Take PushedStream::Offer(const eventmodel::Passing& p, FileIndex known, std::uint64_t askedAs,
                                       std::uint64_t answers) {
    return offer(p, known, askedAs, answers);
}

PushedStream::Take PushedStream::Offer(eventmodel::Passing&& p, FileIndex known) {
    std::uint64_t answers;
    {
        std::lock_guard lock(mu_);
        answers = asks_;
    }
    return offer(std::move(p), known, 0, answers);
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

std::size_t PushedStream::OfferBatch(std::span<PushedPassing> batch, FileIndex known, std::uint64_t askedAs,
                                     bool moveOut) {
    std::size_t far = 0;
    const eventmodel::Passing* firstFar = nullptr;
    std::int64_t farCount = 0;
    bool wake = false;
    std::vector<PushOrder::Gap> gaps;
    {
        std::lock_guard lock(mu_);
        if (closed_) return 0;
        const bool wasEmpty = held_.empty() && (!spill_ || spill_->Empty());
        for (PushedPassing& pushed : batch) {
            if (!plausible(pushed.passing, known)) [[unlikely]] {
                if (far++ == 0) firstFar = &pushed.passing;
                farCount = ++counts_.farAhead;
                continue;
            }
            const Take t = moveOut ? take(std::move(pushed.passing), askedAs, pushed.answers)
                                   : take(std::as_const(pushed.passing), askedAs, pushed.answers);
            if (t == Take::kNew || t == Take::kFill) wake = wasEmpty;
        }
        if (!missing_.empty()) [[unlikely]]
            gaps.swap(missing_);
    }
    if (wake) cv_.notify_one();
    if (firstFar) [[unlikely]]
        logFar(*firstFar, farCount);
    if (!gaps.empty()) [[unlikely]]
        logMissing(gaps);
    return far;
}

template <class P>
PushedStream::Take PushedStream::offer(P&& p, FileIndex known, std::uint64_t askedAs, std::uint64_t answers) {
    Take t;
    bool wake = false, far = false;
    std::int64_t farCount = 0;
    std::vector<PushOrder::Gap> gaps;
    {
        std::lock_guard lock(mu_);
        if (closed_) return Take::kClosed;
        if (!plausible(p, known)) [[unlikely]] {
            // Taken, it would move the position past every real passing after it.
            far = true;
            farCount = ++counts_.farAhead;
            t = Take::kFarAhead;
        } else {
            const bool wasEmpty = held_.empty() && (!spill_ || spill_->Empty());
            t = take(std::forward<P>(p), askedAs, answers);
            wake = wasEmpty && (t == Take::kNew || t == Take::kFill);
            if (!missing_.empty()) [[unlikely]]
                gaps.swap(missing_);
        }
    }
    if (wake) cv_.notify_one();
    if (far) [[unlikely]]
        logFar(p, farCount);
    if (!gaps.empty()) [[unlikely]]
        logMissing(gaps);
    return t;
}

template <class P>
PushedStream::Take PushedStream::take(P&& p, std::uint64_t askedAs, std::uint64_t answers) {
    if (refusing_) {
        ++counts_.refused;
        return Take::kRefused;
    }
    const std::size_t bytes = HeldBytes(p);
    const bool toSpill = (spill_ && !spill_->Empty()) || heldBytes_ + bytes > opt_.memoryBytes;
    if (!toSpill) [[likely]] {
        const Take t = static_cast<Take>(order_.Offer(p.FileNo, p.PassingNo, askedAs));
        order_.PassedGaps(p.FileNo, p.PassingNo, answers);
        for (auto& g : order_.TakeMissing()) {
            counts_.missing += g.to - g.from + 1;
            missing_.push_back(g);
        }
        if (t == Take::kRepeat) {
            ++counts_.repeats;
            return t;
        }
        if (held_.empty() || held_.back().size() == kChunk) held_.push_back(freshChunk());
        held_.back().push_back(std::forward<P>(p));
        heldBytes_ += bytes;
        ++counts_.taken;
        return t;
    }
    // The order is judged on a copy: a passing the file has no room for leaves it as it was.
    PushOrder judged = order_;
    const Take t = static_cast<Take>(judged.Offer(p.FileNo, p.PassingNo, askedAs));
    judged.PassedGaps(p.FileNo, p.PassingNo, answers);
    if (t == Take::kRepeat) {
        order_ = std::move(judged);
        ++counts_.repeats;
        return t;
    }
    if (!spill_) spill_ = std::make_unique<internal::SpillFile>(opt_.spillDir, opt_.spillBytes);
    if (auto err = spill_->Append(p)) {
        ::lib::log::Warn()
            .DeviceID(opt_.device)
            .Err(err, fmt::format("{} stream holds {} bytes not taken and its spill file {} more: passings after {} "
                                  "of file {} are asked for again later",
                                  opt_.kind, heldBytes_, spill_->Unread(), order_.Position().PassingNo,
                                  order_.Position().FileNo));
        refuse();
        return Take::kRefused;
    }
    order_ = std::move(judged);
    for (auto& g : order_.TakeMissing()) {
        counts_.missing += g.to - g.from + 1;
        missing_.push_back(g);
    }
    ++counts_.taken;
    ++counts_.spilled;
    return t;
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

PushedStream::Take PushedStream::Judge(std::int64_t fileNo, std::int64_t passingNo) {
    Take t;
    {
        std::lock_guard lock(mu_);
        t = static_cast<Take>(order_.Offer(fileNo, passingNo, 0));
    }
    if (t != Take::kRepeat) {
        deliveredFile_.store(fileNo);
        deliveredNo_.store(passingNo);
    }
    return t;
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
