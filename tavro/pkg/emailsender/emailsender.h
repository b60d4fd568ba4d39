// emailsender: an event's mass messages (e-mails per participant or per group, SMS, web-service
// calls: whatever a message template builds) sent as background jobs. CreateJob answers the job's
// status at once; the job's task builds the messages and sends them one after the other, counting
// successes and failures and keeping each message's result. Pause and Stop act between two messages,
// Resume goes on from the next unsent one.
//
// With the web server's database the jobs and their messages are rows of tavrodb (they survive a
// restart: the instance resumes or cancels what it left running, and deletes its finished jobs 10 days
// after their creation); without, they live in memory until the program ends. One state machine runs
// over both stores. Sending is at least once: a crash between a send and its count sends it again.
//
//   auto mail = emailsender::NewEmailSender(translator, db, adminSession, "host-1");  // the event's templates
//   auto job = mail->CreateJob(conn, session, "Welcome", "[Contest]=1", std::nullopt, "en", 0);
//   if (!job) return job.error();                  // 404 "email template Welcome not found"
//   mail->Pause(job->ID, conn);                    // 400 "cannot pause while creating messages"
//   auto sent = mail->JobResults(job->ID, 0, conn);
//   mail->Close();
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/emailtemplate/emailtemplate.h"
#include "eventmodel/record/record.h"
#include "lib/log/errors/errors.h"
#include "lib/zvbase/auth/auth.h"
#include "tavro/pkg/event/event.h"
#include "tavro/pkg/sessions/sessions.h"
#include "tavro/pkg/tavrodb/tavrodb.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::emailsender {

namespace internal {
class Sender;
}

using eventmodel::emailtemplate::EmailTemplate;
using eventmodel::emailtemplate::Preview;
using eventmodel::record::Timestamp;
using lib::log::errors::Error;
using lib::log::errors::Result;
using lib::zvbase::auth::Token;

// The status words of a job.
inline constexpr std::string_view kCreating = "creating messages";
inline constexpr std::string_view kProcessing = "processing";
inline constexpr std::string_view kSending = "sending messages";
inline constexpr std::string_view kPaused = "paused";
inline constexpr std::string_view kCanceled = "canceled";
inline constexpr std::string_view kRestartResume = "restart resume";
inline constexpr std::string_view kDone = "done";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kRefreshFailed = "error refreshing chargeToken: ";  // + the error

// The status of a job. JSON: every field but ChargeToken, times in RFC 3339.
struct JobStatus {
    std::string ID{};  // random (version 4) UUID
    std::string EventID{};
    Timestamp Created{};
    Timestamp Finished{};                // the zero time until the last message was dealt with
    std::optional<Token> ChargeToken{};  // handed to the sending of each message; never in the JSON
    std::string Status{};
    std::string Error{};  // what stopped the job
    std::int64_t TotalCount = 0;
    std::int64_t ProcessedCount = 0;  // also the index of the next message
    std::int64_t ErrorCount = 0;
    bool Running = false;  // a task works, or is to work, on the job
    std::string EmailTemplateName{};
    std::string Lang{};
    std::string Instance{};  // the web server that made the job
};
const eventmodel::record::Table& JSONTable(const JobStatus*);

// The result of one message that was dealt with.
struct JobResultsItem {
    std::int64_t Bib = 0;  // of the message's first participant; 0 when it has none
    std::int64_t PID = 0;
    std::int64_t MsgIndex = 0;
    Timestamp Sent{};        // the zero time in the database
    std::string Response{};  // the sending's answer, or "ERROR: " and why it failed
};
const eventmodel::record::Table& JSONTable(const JobResultsItem*);

// The message-template operations of one event that the jobs use.
class Templates {
public:
    virtual ~Templates() = default;
    // Returns the template of the name in the language; 404 "email template <name> not found", 400
    // "no name given".
    virtual Result<EmailTemplate> Get(std::string_view name, std::string_view lang) = 0;
    // Returns the messages of the template for the participants of the filter (at most limit; 0: all).
    virtual Result<std::vector<Preview>> CreatePreviews(const EmailTemplate& t, std::string_view filter,
                                                        std::int64_t limit, bool flag) = 0;
    // Sends one message with the Authorization value (empty: none); returns the answer text
    // ("OK: 1", the web service's body, ...).
    virtual Result<std::string> SendPreview(const EmailTemplate& t, const translator::Translation& translation,
                                            std::string_view authorization, std::string_view second,
                                            const Preview& message) = 0;
};
// Returns the templates of an event connection; null when it has none (501 "not implemented").
using TemplatesOf = std::function<std::shared_ptr<Templates>(event::EventConn&)>;

// Returns the templates of the connection's message-template feature (null while it has none): Get,
// CreatePreviews and SendPreview are the feature's.
TemplatesOf EventTemplates();

// What a sender needs besides its inputs; the defaults are the web server's.
struct Options {
    TemplatesOf templates = EventTemplates();
    // The pause between two attempts of a change, and the attempts made; also the pause after a
    // failed read while sending, and the failed reads that end a task.
    std::chrono::milliseconds retryWait{5000};
    int attempts = 21;
    int readFailures = 20;
    // How often the finished jobs of the instance older than 10 days are deleted (with a database).
    std::chrono::milliseconds purgeEvery{600000};
};

class EmailSender {
public:
    ~EmailSender();
    EmailSender(const EmailSender&) = delete;
    EmailSender& operator=(const EmailSender&) = delete;

    // Makes the job of the template (its error when it cannot be read), stores it and starts its task;
    // returns the job's status.
    Result<JobStatus> CreateJob(event::EventConn& conn, std::shared_ptr<sessions::Session> session,
                                std::string_view templateName, std::string_view filter,
                                std::optional<Token> chargeToken, std::string_view lang, std::int64_t limit);
    // Returns the jobs of the event, oldest first (with a database the newest 20 and any running).
    Result<std::vector<JobStatus>> StatiByEvent(std::string_view eventID);
    // Returns whether the jobs are kept in the web server's database (else in memory).
    bool HasDatabase() const;
    // Pause: 400 "job not found" (missing or another event's), 400 "cannot pause while creating
    // messages". Stop: the same test, accepted at any state.
    Error Pause(std::string_view jobID, event::EventConn& conn);
    Error Stop(std::string_view jobID, event::EventConn& conn);
    // Starts a task for a job that is not running (400 "job not found", 400 "email template not
    // found"); a running job is left as it is.
    Error Resume(std::string_view jobID, event::EventConn& conn, std::shared_ptr<sessions::Session> session);
    // Returns the results from the message index on; 404 "job not found" for another event's job.
    Result<std::vector<JobResultsItem>> JobResults(std::string_view jobID, std::int64_t first, event::EventConn& conn);
    // Returns the built message of the index; 404 "job not found", 404 "message not found".
    Result<Preview> JobMessage(std::string_view jobID, std::int64_t index, event::EventConn& conn);

    // Stops the deletion task and the job tasks, waiting for a message being sent; jobs stay as they
    // are (with a database they are resumed at the next start).
    void Close();

private:
    friend std::unique_ptr<EmailSender> NewEmailSender(translator::Translator&, std::shared_ptr<tavrodb::DB>,
                                                       std::shared_ptr<sessions::Session>, std::string, Options);
    explicit EmailSender(std::unique_ptr<internal::Sender> s);
    std::unique_ptr<internal::Sender> s_;
};

// Returns the sender. Only with a database, a session and an instance name it resumes this instance's
// unfinished jobs and starts the deletion of its old ones.
std::unique_ptr<EmailSender> NewEmailSender(translator::Translator& translator, std::shared_ptr<tavrodb::DB> db,
                                            std::shared_ptr<sessions::Session> session, std::string instance,
                                            Options options = {});

}  // namespace tavro::emailsender
