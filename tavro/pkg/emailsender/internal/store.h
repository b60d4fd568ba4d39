// The two stores of the e-mail jobs behind one interface: memory (no database) and the web server's
// database (tavrodb rows). The sending loop works on one job through a JobRef, made once per task or
// call, so a message costs no lookup of the job beyond what the store itself needs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/pkg/emailsender/emailsender.h"

namespace tavro::emailsender::internal {

// What the sending loop reads of its job before each message.
struct Progress {
    bool Running = false;
    std::string Status{};
    std::int64_t TotalCount = 0, ProcessedCount = 0, ErrorCount = 0;
    std::optional<Token> ChargeToken{};
};

// One job's state and messages.
class JobRef {
public:
    virtual ~JobRef() = default;
    // Reads the job afresh into `into`; false when there is no job.
    virtual Result<bool> Read(JobStatus& into) = 0;
    // Reads what the sending loop needs of the job afresh (its text reuses its buffer).
    virtual Result<bool> ReadProgress(Progress& into) = 0;
    // The changes: the running state; the three counts together; the charge token; the finish time.
    // Memory: 404 "job not found" for a missing job.
    virtual Result<void> SetRunning(bool running, std::string_view status, std::string_view error) = 0;
    virtual Result<void> SetCounts(std::int64_t total, std::int64_t processed, std::int64_t errors) = 0;
    virtual Result<void> SetChargeToken(const std::optional<Token>& token) = 0;
    virtual Result<void> SetFinished(Timestamp at) = 0;
    // Stores the built messages in order, indexes from 0.
    virtual Result<void> SaveMessages(std::vector<Preview> messages) = 0;
    // Returns the message of the index, valid until the next call; null when there is none.
    virtual Result<const Preview*> Message(std::int64_t index) = 0;
    // Saves the result text of the message of the index; 400 "index out of bounds" below 0.
    virtual Result<void> SaveResult(std::int64_t index, std::string&& text) = 0;
    // Returns the results from the index on, with bib and participant of their messages.
    virtual Result<std::vector<JobResultsItem>> Results(std::int64_t first) = 0;
};

class Store {
public:
    virtual ~Store() = default;
    // Stores a new job (with a database: inserts or replaces its row).
    virtual Result<void> Add(const JobStatus& job) = 0;
    // Returns the reference of the job of the ID, whether it exists or not.
    virtual std::unique_ptr<JobRef> Job(std::string_view id) = 0;
    // Returns the event's jobs in the store's selection, not yet in order.
    virtual Result<std::vector<JobStatus>> ByEvent(std::string_view eventID) = 0;
};

std::unique_ptr<Store> NewMemoryStore();
std::unique_ptr<Store> NewDBStore(std::shared_ptr<tavrodb::DB> db);

// The status of a row and the row of a status.
JobStatus FromRow(tavrodb::EmailJob row);
tavrodb::EmailJob ToRow(const JobStatus& job);

// The bib and participant ID of a message's first participant; 0 when it has none.
std::int64_t FirstBib(const Preview& p);
std::int64_t FirstPID(const Preview& p);

// 400 "index out of bounds" for a negative index, else empty.
Error CheckIndex(std::int64_t index);

}  // namespace tavro::emailsender::internal
