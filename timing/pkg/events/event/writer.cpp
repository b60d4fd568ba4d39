#include "timing/pkg/events/event/writer.h"

#include <algorithm>
#include <iterator>

#include "lib/log/log.h"
#include "timing/pkg/events/event/event.h"

namespace timing::events::event {

namespace errors = ::lib::log::errors;

std::size_t BatchSize(std::size_t n) {
    const std::size_t b = std::clamp<std::size_t>(n / 2 + 1, 200, 1000);
    return std::min(b, n);
}

void Writer::TailRefs::Push(WriteRefs r, std::size_t n) {
    if (n == 0) return;
    size_ += n;
    if (!runs_.empty()) {
        const WriteRefs& last = runs_.back().first;
        if (last.counters == r.counters && last.channel == r.channel && last.loop == r.loop) {
            runs_.back().second += n;
            return;
        }
    }
    runs_.emplace_back(std::move(r), n);
}

WriteRefs Writer::TailRefs::Pop() {
    if (runs_.empty()) return {};
    --size_;
    if (--runs_.front().second != 0) return runs_.front().first;
    WriteRefs r = std::move(runs_.front().first);
    runs_.pop_front();
    return r;
}

void Writer::TailRefs::Clear() {
    runs_.clear();
    size_ = 0;
}

Writer::Writer(EventUser& user, std::shared_ptr<const Clock> clock, JournalOpener journal, std::function<void()> stored)
    : eventUser_(user), clock_(std::move(clock)), opener_(std::move(journal)), stored_(std::move(stored)) {
    // What an earlier run left goes out first; Retry starts it once the user is admitted.
    std::lock_guard lock(queueMux_);
    openJournal();
}

Writer::~Writer() { Close(); }

void Writer::openJournal() {
    if (!opener_ || journal_) return;
    const auto now = std::chrono::steady_clock::now();
    if (journalTried_ && now - *journalTried_ < kJournalReopen) return;
    const bool first = !journalTried_;
    journalTried_ = now;
    auto j = opener_();
    if (!j) {
        if (first) {
            // Passings are refused until it opens: none is taken that a kill would lose.
            ::lib::log::Error().EventID(eventUser_.eventID()).Err(j.error(), "passing journal not available");
        }
        journalError_ = j.error();
        return;
    }
    if (!first) ::lib::log::Info().EventID(eventUser_.eventID()).Msg("passing journal available again");
    journal_ = std::move(*j);
    journalError_ = {};
    auto loaded = journal_->TakeLoaded();
    for (std::size_t i = loaded.size(); i-- > 0;) queue_.push_front({std::move(loaded[i]), {}});
    tail_.Push({}, journal_->Tail());
}

Result<std::size_t> Writer::AddPassing(eventmodel::PassingToProcess&& p, WriteRefs refs) {
    std::lock_guard lock(queueMux_);
    if (closing_ || closed_) return std::unexpected(errors::New("passing writer closed"));
    if (!opener_ && queue_.size() > kQueueLimit) {
        // With a journal its limit bounds the backlog: memory holds a part of it only.
        const auto last = LastSuccessfulWrite();
        if (!last || clock_->Now() - *last > kQueueFullAfter) return std::unexpected(errors::New("passing queue full"));
    }
    if (opener_) {
        openJournal();
        if (!journal_) return std::unexpected(errors::WithMsg(journalError_, "passing journal not available"));
        // Behind what only the journal holds, or with memory full, the passing stays on disk alone.
        const bool diskOnly = tail_.Size() != 0 || queue_.size() + inFlight_ >= kInMemory;
        if (auto err = journal_->Append(p, diskOnly)) return std::unexpected(std::move(err));
        if (diskOnly) {
            tail_.Push(std::move(refs));
            needWrite();
            return queue_.size();
        }
    }
    queue_.push_back({std::move(p), std::move(refs)});
    needWrite();
    return queue_.size();
}

void Writer::Retry() {
    {
        std::lock_guard lock(queueMux_);
        if (closing_ || closed_ || (queue_.empty() && tail_.Size() == 0)) return;
        if (writeScheduled_.load() == 1) {
            retryNow_ = true;
        } else {
            needWrite();
            return;
        }
    }
    wake_.notify_all();
}

std::optional<Clock::TimePoint> Writer::LastSuccessfulWrite() const {
    std::shared_lock lock(lastSuccessfulWriteMux_);
    return lastSuccessfulWrite_;
}

std::size_t Writer::QueueLength() const {
    std::lock_guard lock(queueMux_);
    return queue_.size() + inFlight_ + tail_.Size();
}

std::size_t Writer::OnDiskOnly() const {
    std::lock_guard lock(queueMux_);
    return tail_.Size();
}

void Writer::needWrite() {
    std::int32_t idle = 0;
    if (!writeScheduled_.compare_exchange_strong(idle, 1)) return;
    // The previous task has given up the queue for good; it only returns.
    if (task_.joinable()) task_.join();
    task_ = std::thread([this] { run(); });
}

bool Writer::pause(std::chrono::nanoseconds d, bool* retry) {
    const auto deadline = clock_->At(clock_->Now() + std::chrono::duration_cast<Clock::TimePoint::duration>(d));
    std::unique_lock lock(queueMux_);
    wake_.wait_until(lock, deadline.Passed, deadline.Real, [&] { return closing_ || retryNow_; });
    if (retry != nullptr) *retry = retryNow_;
    retryNow_ = false;
    return !closing_;
}

void Writer::run() {
    int failures = 0;
    bool retry = false;  // asked for during the wait for the next try: no gathering then
    for (;;) {
        const bool open = retry || pause(kGatherWait);
        retry = false;
        Error err = write();
        if (!open) break;
        if (!err) {
            std::lock_guard lock(queueMux_);
            if (queue_.empty() && tail_.Size() == 0) {
                writeScheduled_.store(0);
                return;
            }
            failures = 0;
            continue;
        }
        ++failures;
        if (failures % kFailuresLogged == 0) {
            // Nothing is dropped: the admission limit bounds the queue while the server is away.
            ::lib::log::Error()
                .EventID(eventUser_.eventID())
                .Int("failures", failures)
                .Err(err, ::lib::gofmt::Sprintf("writing passings failed %d times, retrying every 10 sec.", failures));
        } else {
            ::lib::log::Warn().EventID(eventUser_.eventID()).Err(err, "error writing passings, retry in 10 sec.");
        }
        if (!pause(kRetryWait, &retry)) {
            (void)write();  // the last try
            break;
        }
    }
    std::lock_guard lock(queueMux_);
    if (!queue_.empty() || tail_.Size() != 0) {
        const auto n = static_cast<std::int64_t>(queue_.size() + tail_.Size());
        if (journal_) {
            ::lib::log::Warn()
                .EventID(eventUser_.eventID())
                .Int("kept", n)
                .Msgf("passing writer closed, %d passings kept in its journal", n);
        } else {
            ::lib::log::Warn()
                .EventID(eventUser_.eventID())
                .Int("dropped", n)
                .Msgf("passing writer closed, dropped %d passings", n);
        }
        queue_.clear();
        tail_.Clear();
    }
    writeScheduled_.store(0);
}

void Writer::Close() {
    {
        std::lock_guard lock(queueMux_);
        if (closed_) return;
        closing_ = true;
    }
    wake_.notify_all();
    std::thread task;
    {
        std::lock_guard lock(queueMux_);
        task = std::move(task_);
    }
    if (task.joinable()) task.join();
    std::lock_guard lock(queueMux_);
    closed_ = true;
    journal_.reset();  // flushed and unlocked: a later writer of the same user may open it
}

Error Writer::shiftNextBatch() {
    const std::size_t n = BatchSize(queue_.size() + tail_.Size());
    batch_.clear();
    batchRefs_.clear();
    batch_.reserve(n);
    batchRefs_.reserve(n);
    while (batch_.size() < n && !queue_.empty()) {
        batch_.push_back(std::move(queue_.front().p));
        batchRefs_.push_back(std::move(queue_.front().refs));
        queue_.pop_front();
    }
    Error err;
    if (batch_.size() < n && journal_) {
        err = journal_->ReadTail(n - batch_.size(), [&](eventmodel::PassingToProcess* p) {
            WriteRefs refs = tail_.Pop();
            if (p == nullptr) return;  // logged by the journal
            batch_.push_back(std::move(*p));
            batchRefs_.push_back(std::move(refs));
        });
        if (journal_->Tail() == 0) tail_.Clear();
    }
    inFlight_ = batch_.size();
    if (err && batch_.empty()) return err;
    if (err) ::lib::log::Warn().EventID(eventUser_.eventID()).Err(err, "passing journal not read to its end");
    return {};
}

void Writer::unshiftBatch() {
    for (std::size_t i = batch_.size(); i-- > 0;) queue_.push_front({std::move(batch_[i]), std::move(batchRefs_[i])});
    batch_.clear();
    batchRefs_.clear();
    inFlight_ = 0;
}

Error Writer::write() {
    auto qel = eventUser_.GetQEL();
    if (!qel) return qel.error();
    for (;;) {
        {
            std::lock_guard lock(queueMux_);
            if (queue_.empty() && tail_.Size() == 0) return {};
            if (auto err = shiftNextBatch()) return err;
            if (batch_.empty()) continue;  // only lines that no longer read
        }
        auto stored = (*qel)->Times().Add(batch_, {}, 0);
        if (!stored) {
            std::lock_guard lock(queueMux_);
            unshiftBatch();
            return stored.error();
        }
        {
            std::unique_lock lock(lastSuccessfulWriteMux_);
            lastSuccessfulWrite_ = clock_->Now();
        }
        for (std::size_t i = 0; i < batch_.size(); ++i) {
            batchRefs_[i].Written(batch_[i].Passing.FileNo, batch_[i].Passing.PassingNo);
        }
        {
            std::lock_guard lock(queueMux_);
            if (journal_) journal_->Confirm(batch_.size());
            inFlight_ = 0;
        }
        if (stored_) stored_();
    }
}

}  // namespace timing::events::event
