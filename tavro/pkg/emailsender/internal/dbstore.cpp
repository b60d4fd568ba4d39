// The jobs in the web server's database: every read and change is one statement on the job's row or
// on its message rows, so that every instance sharing the database sees the same state.

#include "tavro/pkg/emailsender/internal/store.h"

namespace tavro::emailsender::internal {

namespace errors = lib::log::errors;
namespace record = eventmodel::record;

namespace {

class DBJobRef final : public JobRef {
public:
    DBJobRef(std::shared_ptr<tavrodb::DB> db, std::string id) : db_(std::move(db)) { row_.ID = std::move(id); }

    Result<bool> Read(JobStatus& into) override {
        auto got = db_->EmailJobsGetByID(row_.ID);
        if (!got) return std::unexpected(got.error());
        if (!got->second) return false;
        into = FromRow(std::move(got->first));
        return true;
    }
    Result<bool> ReadProgress(Progress& into) override {
        auto got = db_->EmailJobsGetByID(row_.ID);
        if (!got) return std::unexpected(got.error());
        if (!got->second) return false;
        const tavrodb::EmailJob& r = got->first;
        into.Running = r.Running;
        into.Status = r.Status;
        into.TotalCount = r.TotalCount;
        into.ProcessedCount = r.ProcessedCount;
        into.ErrorCount = r.ErrorCount;
        into.ChargeToken = tavrodb::TokenFromJSON(r.ChargeToken);
        return true;
    }
    Result<void> SetRunning(bool running, std::string_view status, std::string_view error) override {
        row_.Running = running;
        row_.Status = status;
        row_.Error = error;
        return update(kRunning);
    }
    Result<void> SetCounts(std::int64_t total, std::int64_t processed, std::int64_t errs) override {
        row_.TotalCount = total;
        row_.ProcessedCount = processed;
        row_.ErrorCount = errs;
        return update(kCounts);
    }
    Result<void> SetChargeToken(const std::optional<Token>& token) override {
        row_.ChargeToken = tavrodb::TokenJSON(token);
        return update(kToken);
    }
    Result<void> SetFinished(Timestamp at) override {
        row_.Finished = at;
        return update(kFinished);
    }
    Result<void> SaveMessages(std::vector<Preview> messages) override {
        tavrodb::EmailJobMessage row;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const Preview& p = messages[i];
            row.ID = 0;
            row.EmailJobID = row_.ID;
            row.MsgIndex = std::int64_t(i);
            row.Bib = FirstBib(p);
            row.PID = FirstPID(p);
            row.Message = record::ToJSON(p);
            if (auto r = db_->EmailJobMessagesAdd(row); !r) return std::unexpected(r.error());
        }
        return {};
    }
    Result<const Preview*> Message(std::int64_t index) override {
        auto rows = db_->EmailJobMessagesGetWithFilter("EmailJobID=? AND MsgIndex=?", {row_.ID, index}, "", 1);
        if (!rows) return std::unexpected(rows.error());
        if (rows->empty()) return nullptr;
        auto p = record::FromJSON<Preview>(rows->front().Message);
        if (!p) return std::unexpected(errors::New("error unmarshalling preview"));
        message_ = std::move(*p);
        return &message_;
    }
    Result<void> SaveResult(std::int64_t index, std::string&& text) override {
        if (Error err = CheckIndex(index)) return std::unexpected(err);
        return db_->EmailJobMessagesUpdateResponse(row_.ID, index, text);
    }
    Result<std::vector<JobResultsItem>> Results(std::int64_t first) override {
        auto rows = db_->EmailJobMessagesGetWithFilter("EmailJobID=? AND MsgIndex>=? AND (Sent>0 OR Response<>'')",
                                                       {row_.ID, first}, "MsgIndex", 0);
        if (!rows) return std::unexpected(rows.error());
        std::vector<JobResultsItem> out;
        out.reserve(rows->size());
        for (auto& m : *rows) {
            out.push_back(JobResultsItem{
                .Bib = m.Bib, .PID = m.PID, .MsgIndex = m.MsgIndex, .Sent = m.Sent, .Response = std::move(m.Response)});
        }
        return out;
    }

private:
    inline static const std::vector<std::string> kRunning{"Running", "Status", "Error"};
    inline static const std::vector<std::string> kCounts{"TotalCount", "ProcessedCount", "ErrorCount"};
    inline static const std::vector<std::string> kToken{"ChargeToken"};
    inline static const std::vector<std::string> kFinished{"Finished"};

    Result<void> update(const std::vector<std::string>& columns) { return db_->EmailJobPartialUpdate(row_, columns); }

    std::shared_ptr<tavrodb::DB> db_;
    tavrodb::EmailJob row_;  // the ID and the values of the change being written
    Preview message_;
};

class DBStore final : public Store {
public:
    explicit DBStore(std::shared_ptr<tavrodb::DB> db) : db_(std::move(db)) {}

    Result<void> Add(const JobStatus& job) override { return db_->EmailJobSet(ToRow(job)); }
    std::unique_ptr<JobRef> Job(std::string_view id) override {
        return std::make_unique<DBJobRef>(db_, std::string(id));
    }
    Result<std::vector<JobStatus>> ByEvent(std::string_view eventID) override {
        auto rows = db_->EmailJobsGetWithFilter("EventID=?", {std::string(eventID)}, "Created DESC", 120);
        if (!rows) return std::unexpected(rows.error());
        // The newest 20, and beyond them only the running ones.
        std::vector<JobStatus> out;
        for (std::size_t i = 0; i < rows->size(); ++i) {
            if (i < 20 || (*rows)[i].Running) out.push_back(FromRow(std::move((*rows)[i])));
        }
        return out;
    }

private:
    std::shared_ptr<tavrodb::DB> db_;
};

}  // namespace

std::unique_ptr<Store> NewDBStore(std::shared_ptr<tavrodb::DB> db) { return std::make_unique<DBStore>(std::move(db)); }

JobStatus FromRow(tavrodb::EmailJob row) {
    return JobStatus{.ID = std::move(row.ID),
                     .EventID = std::move(row.EventID),
                     .Created = row.Created,
                     .Finished = row.Finished,
                     .ChargeToken = tavrodb::TokenFromJSON(row.ChargeToken),
                     .Status = std::move(row.Status),
                     .Error = std::move(row.Error),
                     .TotalCount = row.TotalCount,
                     .ProcessedCount = row.ProcessedCount,
                     .ErrorCount = row.ErrorCount,
                     .Running = row.Running,
                     .EmailTemplateName = std::move(row.EmailTemplateName),
                     .Lang = std::move(row.Lang),
                     .Instance = std::move(row.Instance)};
}

tavrodb::EmailJob ToRow(const JobStatus& job) {
    return tavrodb::EmailJob{.ID = job.ID,
                             .EventID = job.EventID,
                             .Created = job.Created,
                             .Finished = job.Finished,
                             .ChargeToken = tavrodb::TokenJSON(job.ChargeToken),
                             .Status = job.Status,
                             .Error = job.Error,
                             .TotalCount = job.TotalCount,
                             .ProcessedCount = job.ProcessedCount,
                             .ErrorCount = job.ErrorCount,
                             .Running = job.Running,
                             .EmailTemplateName = job.EmailTemplateName,
                             .Lang = job.Lang,
                             .Instance = job.Instance};
}

}  // namespace tavro::emailsender::internal
