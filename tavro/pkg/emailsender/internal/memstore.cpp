// The jobs of a web server without database: a map of jobs, each with its own locks over its status,
// its messages and its results (lock order: the map, then a job's locks).
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "tavro/pkg/emailsender/internal/store.h"

namespace tavro::emailsender::internal {

namespace errors = lib::log::errors;

namespace {

struct MessageResult {
    Timestamp Sent;
    std::string Response;
};

// The job's own locks are held for a copy or a store only: plain mutexes, cheaper than reader/writer
// locks for that.
struct MemJob {
    mutable std::mutex statusMux;
    JobStatus Status;
    mutable std::shared_mutex messagesMux;
    // Replaced whole, never changed in place, so a reader may keep the list it got.
    std::shared_ptr<const std::vector<Preview>> Messages;
    mutable std::mutex resultsMux;
    std::vector<MessageResult> Results;  // index = message index
};

Error notFound() { return errors::New("job not found", errors::ErrNo{404}); }

class MemJobRef final : public JobRef {
public:
    explicit MemJobRef(std::shared_ptr<MemJob> job) : job_(std::move(job)) {}

    Result<bool> Read(JobStatus& into) override {
        if (!job_) return false;
        std::lock_guard l(job_->statusMux);
        into = job_->Status;
        return true;
    }
    Result<bool> ReadProgress(Progress& into) override {
        if (!job_) return false;
        std::lock_guard l(job_->statusMux);
        const JobStatus& s = job_->Status;
        into.Running = s.Running;
        into.Status = s.Status;
        into.TotalCount = s.TotalCount;
        into.ProcessedCount = s.ProcessedCount;
        into.ErrorCount = s.ErrorCount;
        into.ChargeToken = s.ChargeToken;
        return true;
    }
    Result<void> SetRunning(bool running, std::string_view status, std::string_view error) override {
        return change([&](JobStatus& s) {
            s.Running = running;
            s.Status = status;
            s.Error = error;
        });
    }
    Result<void> SetCounts(std::int64_t total, std::int64_t processed, std::int64_t errs) override {
        return change([&](JobStatus& s) {
            s.TotalCount = total;
            s.ProcessedCount = processed;
            s.ErrorCount = errs;
        });
    }
    Result<void> SetChargeToken(const std::optional<Token>& token) override {
        return change([&](JobStatus& s) { s.ChargeToken = token; });
    }
    Result<void> SetFinished(Timestamp at) override {
        return change([&](JobStatus& s) { s.Finished = at; });
    }
    Result<void> SaveMessages(std::vector<Preview> messages) override {
        if (!job_) return std::unexpected(notFound());
        const std::size_t n = messages.size();
        auto list = std::make_shared<const std::vector<Preview>>(std::move(messages));
        {
            std::unique_lock l(job_->messagesMux);
            job_->Messages = std::move(list);
        }
        // One result per message: room for all of them now, so that saving one never moves the others.
        std::lock_guard l(job_->resultsMux);
        job_->Results.reserve(n);
        return {};
    }
    Result<const Preview*> Message(std::int64_t index) override {
        if (!job_) return std::unexpected(notFound());
        if (!messages_) {
            std::shared_lock l(job_->messagesMux);
            messages_ = job_->Messages;
        }
        if (!messages_ || index < 0 || std::size_t(index) >= messages_->size()) return nullptr;
        return &(*messages_)[std::size_t(index)];
    }
    Result<void> SaveResult(std::int64_t index, std::string&& text) override {
        if (index < 0) return std::unexpected(CheckIndex(index));
        if (!job_) return std::unexpected(notFound());
        const Timestamp now = Timestamp::Now();
        std::lock_guard l(job_->resultsMux);
        auto& results = job_->Results;
        if (results.size() == std::size_t(index)) {
            results.emplace_back(now, std::move(text));
        } else {
            if (results.size() < std::size_t(index)) results.resize(std::size_t(index) + 1);
            results[std::size_t(index)] = MessageResult{now, std::move(text)};
        }
        return {};
    }
    Result<std::vector<JobResultsItem>> Results(std::int64_t first) override {
        if (!job_) return std::unexpected(errors::New("job not found"));
        std::shared_ptr<const std::vector<Preview>> messages;
        {
            std::shared_lock l(job_->messagesMux);
            messages = job_->Messages;
        }
        std::vector<JobResultsItem> out;
        std::lock_guard l(job_->resultsMux);
        const auto& results = job_->Results;
        for (std::size_t i = std::size_t(std::max<std::int64_t>(first, 0)); i < results.size(); ++i) {
            JobResultsItem item{.MsgIndex = std::int64_t(i), .Sent = results[i].Sent, .Response = results[i].Response};
            if (messages && i < messages->size()) {
                item.Bib = FirstBib((*messages)[i]);
                item.PID = FirstPID((*messages)[i]);
            }
            out.push_back(std::move(item));
        }
        return out;
    }

private:
    template <class F>
    Result<void> change(F&& f) {
        if (!job_) return std::unexpected(notFound());
        std::lock_guard l(job_->statusMux);
        f(job_->Status);
        return {};
    }

    std::shared_ptr<MemJob> job_;
    std::shared_ptr<const std::vector<Preview>> messages_;
};

class MemoryStore final : public Store {
public:
    Result<void> Add(const JobStatus& status) override {
        auto job = std::make_shared<MemJob>();
        job->Status = status;
        std::unique_lock l(jobsMux_);
        jobs_[status.ID] = std::move(job);
        return {};
    }
    std::unique_ptr<JobRef> Job(std::string_view id) override {
        std::shared_lock l(jobsMux_);
        auto it = jobs_.find(id);
        return std::make_unique<MemJobRef>(it == jobs_.end() ? nullptr : it->second);
    }
    Result<std::vector<JobStatus>> ByEvent(std::string_view eventID) override {
        std::vector<JobStatus> out;
        std::shared_lock l(jobsMux_);
        for (const auto& [id, job] : jobs_) {
            std::lock_guard s(job->statusMux);
            if (job->Status.EventID == eventID) out.push_back(job->Status);
        }
        return out;
    }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::shared_mutex jobsMux_;
    std::unordered_map<std::string, std::shared_ptr<MemJob>, Hash, std::equal_to<>> jobs_;
};

}  // namespace

std::unique_ptr<Store> NewMemoryStore() { return std::make_unique<MemoryStore>(); }

std::int64_t FirstBib(const Preview& p) { return p.Bibs && !p.Bibs->empty() ? p.Bibs->front() : 0; }
std::int64_t FirstPID(const Preview& p) { return p.PIDs && !p.PIDs->empty() ? p.PIDs->front() : 0; }

Error CheckIndex(std::int64_t index) {
    if (index < 0) return errors::New("index out of bounds", errors::ErrNo{400});
    return {};
}

}  // namespace tavro::emailsender::internal
