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
}

Result<std::size_t> Writer::AddPassing(eventmodel::PassingToProcess&& p, WriteRefs refs) {
    std::lock_guard lock(queueMux_);
    if (closing_ || closed_) return std::unexpected(errors::New("passing writer closed"));
    if (queue_.size() > kQueueLimit) {
        const auto last = LastSuccessfulWrite();
        if (!last || clock_->Now() - *last > kQueueFullAfter) return std::unexpected(errors::New("passing queue full"));
    }
    if (opener_) {
        openJournal();
        if (!journal_) return std::unexpected(errors::WithMsg(journalError_, "passing journal not available"));
        if (auto err = journal_->Append(p)) return std::unexpected(std::move(err));
    }
    queue_.push_back({std::move(p), std::move(refs)});
    needWrite();
    return queue_.size();
}

void Writer::Retry() {
    {
        std::lock_guard lock(queueMux_);
        if (closing_ || closed_ || queue_.empty()) return;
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
    return queue_.size();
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
            if (queue_.empty()) {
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
    if (!queue_.empty()) {
        const auto n = static_cast<std::int64_t>(queue_.size());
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

void Writer::shiftNextBatch() {
    const std::size_t n = BatchSize(queue_.size());
    batch_.clear();
    batchRefs_.clear();
    batch_.reserve(n);
    batchRefs_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        batch_.push_back(std::move(queue_.front().p));
        batchRefs_.push_back(std::move(queue_.front().refs));
        queue_.pop_front();
    }
}

void Writer::unshiftBatch() {
    for (std::size_t i = batch_.size(); i-- > 0;) queue_.push_front({std::move(batch_[i]), std::move(batchRefs_[i])});
    batch_.clear();
    batchRefs_.clear();
}

Error Writer::write() {
    auto qel = eventUser_.GetQEL();
    if (!qel) return qel.error();
    for (;;) {
        {
            std::lock_guard lock(queueMux_);
            if (queue_.empty()) return {};
            shiftNextBatch();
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
        if (journal_) {
            std::lock_guard lock(queueMux_);
            journal_->Confirm(batch_.size());
        }
        if (stored_) stored_();
    }
}

}  // namespace timing::events::event
