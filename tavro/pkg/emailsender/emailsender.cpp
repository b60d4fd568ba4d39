#include "tavro/pkg/emailsender/emailsender.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>
#include <unordered_map>

#include "eventmodel/record/fields.h"
#include "lib/helpers/dofrequently/dofrequently.h"
#include "lib/log/log.h"
#include "tavro/pkg/emailsender/internal/store.h"
#include "tavro/pkg/event/emailtemplates/emailtemplates.h"

namespace tavro::emailsender {

namespace errors = lib::log::errors;
namespace record = eventmodel::record;
namespace log = lib::log;

const record::Table& JSONTable(const JobStatus*) {
    static constexpr record::Field kFields[] = {
        record::F<&JobStatus::ID>("ID"),
        record::F<&JobStatus::EventID>("EventID"),
        record::F<&JobStatus::Created>("Created"),
        record::F<&JobStatus::Finished>("Finished"),
        record::F<&JobStatus::Status>("Status"),
        record::F<&JobStatus::Error>("Error"),
        record::F<&JobStatus::TotalCount>("TotalCount"),
        record::F<&JobStatus::ProcessedCount>("ProcessedCount"),
        record::F<&JobStatus::ErrorCount>("ErrorCount"),
        record::F<&JobStatus::Running>("Running"),
        record::F<&JobStatus::EmailTemplateName>("EmailTemplateName"),
        record::F<&JobStatus::Lang>("Lang"),
        record::F<&JobStatus::Instance>("Instance"),
    };
    static constexpr record::Table kTable{"JobStatus", kFields};
    return kTable;
}

const record::Table& JSONTable(const JobResultsItem*) {
    static constexpr record::Field kFields[] = {
        record::F<&JobResultsItem::Bib>("Bib"),           record::F<&JobResultsItem::PID>("PID"),
        record::F<&JobResultsItem::MsgIndex>("MsgIndex"), record::F<&JobResultsItem::Sent>("Sent"),
        record::F<&JobResultsItem::Response>("Response"),
    };
    static constexpr record::Table kTable{"JobResultsItem", kFields};
    return kTable;
}

namespace internal {

namespace {

constexpr std::string_view kConnName = "EmailSender";

// Send errors that are the recipient's: the message failed, the job goes on.
constexpr std::string_view kRecipientPhrases[] = {
    "following recipients failed", "email not valid",    "recipient address rejected",
    "mailbox unavailable",         "recipient rejected", "recipient is suppressed",
};

bool isRecipientError(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return std::any_of(std::begin(kRecipientPhrases), std::end(kRecipientPhrases),
                       [&](std::string_view p) { return lower.find(p) != std::string::npos; });
}

std::string newUUID() {
    uuid_t u;
    uuid_generate_random(u);
    char text[37];
    uuid_unparse_lower(u, text);
    return text;
}

std::string authorization(const std::optional<Token>& t) {
    if (!t) return {};
    std::string out;
    out.reserve(t->TokenType.size() + 1 + t->AccessToken.size());
    return out.append(t->TokenType).append(1, ' ').append(t->AccessToken);
}

Error jobNotFound(int code) { return errors::New("job not found", errors::ErrNo{code}); }

Error notImplemented() { return errors::New("not implemented", errors::ErrNo{501}); }

// The jobs' view of an event's message-template feature.
class FeatureTemplates final : public Templates {
public:
    explicit FeatureTemplates(std::shared_ptr<event::emailtemplates::Command> c) : c_(std::move(c)) {}

    Result<EmailTemplate> Get(std::string_view name, std::string_view) override { return c_->Get(name); }
    Result<std::vector<Preview>> CreatePreviews(const EmailTemplate& t, std::string_view filter, std::int64_t limit,
                                                bool compact) override {
        return c_->CreatePreviews(t, filter, limit, compact);
    }
    Result<std::string> SendPreview(const EmailTemplate& t, const translator::Translation& translation,
                                    std::string_view authorization, std::string_view report,
                                    const Preview& message) override {
        // The translation outlives the call, which keeps no reference to it.
        const event::emailtemplates::TranslationPtr lang(std::shared_ptr<void>(), &translation);
        return c_->SendPreview(t, lang, authorization, report, message);
    }

private:
    std::shared_ptr<event::emailtemplates::Command> c_;
};

}  // namespace

class Sender {
public:
    Sender(translator::Translator& tr, std::shared_ptr<tavrodb::DB> db, std::string instance, Options o)
        : translator_(tr),
          db_(std::move(db)),
          instance_(std::move(instance)),
          o_(std::move(o)),
          store_(db_ ? NewDBStore(db_) : NewMemoryStore()) {}

    ~Sender() { Close(); }

    Result<JobStatus> CreateJob(event::EventConn& conn, std::shared_ptr<sessions::Session> session,
                                std::string_view templateName, std::string_view filter,
                                std::optional<Token> chargeToken, std::string_view lang, std::int64_t limit) {
        auto templates = templatesOf(conn);
        if (!templates) return std::unexpected(notImplemented());
        auto t = templates->Get(templateName, lang);
        if (!t) return std::unexpected(t.error());
        JobStatus job{.ID = newUUID(),
                      .EventID = conn.EventID(),
                      .Created = Timestamp::Now(),
                      .ChargeToken = std::move(chargeToken),
                      .Status = std::string(kCreating),
                      .Running = true,
                      .EmailTemplateName = std::string(templateName),
                      .Lang = std::string(lang),
                      .Instance = instance_};
        if (auto r = store_->Add(job); !r) return std::unexpected(r.error());
        if (!claim(job.ID)) return job;  // closing: the job stays as stored
        start(job.ID, job.EventID, std::move(session),
              [this, id = job.ID, tmpl = std::move(*t), filter = std::string(filter), limit, lang = job.Lang](
                  std::stop_token stop, event::EventConn& c, bool first) {
                  auto templates = templatesOf(c);
                  if (!templates) return failJob(id, "error opening event: ", notImplemented());
                  if (first && !buildMessages(stop, id, *templates, tmpl, filter, limit)) return;
                  sendLoop(stop, id, *templates, tmpl, translator_.GetOrLoadTranslation(lang, true));
              });
        return job;
    }

    bool HasDatabase() const { return db_ != nullptr; }

    Result<std::vector<JobStatus>> StatiByEvent(std::string_view eventID) {
        auto jobs = store_->ByEvent(eventID);
        if (!jobs) return jobs;
        std::sort(jobs->begin(), jobs->end(), [](const JobStatus& a, const JobStatus& b) {
            return std::pair(a.Created.seconds, a.Created.nanos) < std::pair(b.Created.seconds, b.Created.nanos);
        });
        return jobs;
    }

    Error Pause(std::string_view jobID, event::EventConn& conn) {
        JobStatus job;
        auto ref = store_->Job(jobID);
        if (Error err = readOwn(*ref, conn, job, 400)) return err;
        if (job.Status == kCreating) return errors::New("cannot pause while creating messages", errors::ErrNo{400});
        return errorOf(ref->SetRunning(false, kPaused, ""));
    }

    Error Stop(std::string_view jobID, event::EventConn& conn) {
        JobStatus job;
        auto ref = store_->Job(jobID);
        if (Error err = readOwn(*ref, conn, job, 400)) return err;
        return errorOf(ref->SetRunning(false, kCanceled, ""));
    }

    Error Resume(std::string_view jobID, event::EventConn& conn, std::shared_ptr<sessions::Session> session) {
        JobStatus job;
        auto ref = store_->Job(jobID);
        if (Error err = readOwn(*ref, conn, job, 400)) return err;
        if (job.Running) return {};
        auto templates = templatesOf(conn);
        if (!templates) return notImplemented();
        auto t = templates->Get(job.EmailTemplateName, job.Lang);
        if (!t) return errors::New("email template not found", errors::ErrNo{400});
        if (Error err = errorOf(ref->SetRunning(true, kSending, ""))) return err;
        // A task still live for the job sees the job running again and goes on; only none starts one.
        if (!claim(job.ID)) return {};
        start(job.ID, job.EventID, std::move(session),
              [this, id = job.ID, tmpl = std::move(*t), lang = job.Lang](std::stop_token stop, event::EventConn& c,
                                                                         bool) {
                  auto templates = templatesOf(c);
                  if (!templates) return failJob(id, "error opening event: ", notImplemented());
                  sendLoop(stop, id, *templates, tmpl, translator_.GetOrLoadTranslation(lang, true));
              });
        return {};
    }

    Result<std::vector<JobResultsItem>> JobResults(std::string_view jobID, std::int64_t first, event::EventConn& conn) {
        JobStatus job;
        auto ref = store_->Job(jobID);
        if (Error err = readOwn(*ref, conn, job, 404)) return std::unexpected(err);
        return ref->Results(first);
    }

    Result<Preview> JobMessage(std::string_view jobID, std::int64_t index, event::EventConn& conn) {
        JobStatus job;
        auto ref = store_->Job(jobID);
        if (Error err = readOwn(*ref, conn, job, 404)) return std::unexpected(err);
        auto m = ref->Message(index);
        if (!m) return std::unexpected(m.error());
        if (*m == nullptr) return std::unexpected(errors::New("message not found", errors::ErrNo{404}));
        return **m;
    }

    // What a new sender does with a database, a session and an instance name.
    void Restart(const std::shared_ptr<sessions::Session>& session) {
        auto jobs = db_->EmailJobsGetWithFilter("Running=1 AND Instance=?", {instance_}, "", 0);
        if (!jobs) {
            log::Warn().String("error", jobs.error().Text()).Msg("error loading unfinished email jobs");
        } else {
            for (const auto& row : *jobs) restartOne(row, session);
        }
        purge_ = lib::helpers::dofrequently::NewDoFrequently([this] { purgeOldJobs(); }, o_.purgeEvery);
    }

    void Close() {
        if (purge_) purge_->ShutDown(true);
        std::list<Task> tasks;
        {
            std::lock_guard l(tasksMux_);
            closed_ = true;
            tasks.swap(tasks_);
        }
        for (auto& t : tasks) t.thread.request_stop();
        tasks.clear();  // joins
    }

private:
    using Body = std::function<void(std::stop_token, event::EventConn&, bool first)>;

    struct Task {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    std::shared_ptr<Templates> templatesOf(event::EventConn& c) const {
        return o_.templates ? o_.templates(c) : nullptr;
    }

    static Error errorOf(const Result<void>& r) { return r ? Error{} : r.error(); }

    // Reads the job; missing or of another event than the connection's: "job not found" with the code.
    static Error readOwn(JobRef& ref, const event::EventConn& conn, JobStatus& job, int code) {
        auto found = ref.Read(job);
        if (!found) return found.error();
        if (!*found || job.EventID != conn.EventID()) return jobNotFound(code);
        return {};
    }

    // Marks the job's task as live; false when one is live already (it is told to go on) or the
    // sender is closing.
    bool claim(const std::string& id) {
        std::lock_guard l(tasksMux_);
        if (closed_) return false;
        auto [it, added] = live_.try_emplace(id, false);
        if (!added) it->second = true;
        return added;
    }

    // Ends the job's task unless a Resume came in the meantime; true when it ends.
    bool release(const std::string& id) {
        std::lock_guard l(tasksMux_);
        auto it = live_.find(id);
        if (it == live_.end()) return true;
        if (it->second && !closed_) {
            it->second = false;
            return false;
        }
        live_.erase(it);
        return true;
    }

    // Runs the body in a task of its own, inside the job's event opened through the session.
    void start(std::string id, std::string eventID, std::shared_ptr<sessions::Session> session, Body body) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard l(tasksMux_);
        // Finished tasks are joined here, so their threads do not pile up.
        tasks_.remove_if([](const Task& t) { return t.done->load(); });
        tasks_.push_back(
            Task{std::jthread([this, id = std::move(id), eventID = std::move(eventID), session = std::move(session),
                               body = std::move(body), done](std::stop_token stop) {
                     bool first = true;  // until the body ran once
                     do {
                         if (stop.stop_requested()) break;
                         Error err = session ? session->WithEventConn(eventID, kConnName,
                                                                      [&](event::EventConn& c) {
                                                                          body(stop, c, first);
                                                                          first = false;
                                                                          return Error{};
                                                                      })
                                             : errors::New("no session");
                         if (err) failJob(id, "error opening event: ", err);
                     } while (!release(id));
                     done->store(true);
                 }),
                 done});
    }

    // Waits the pause between attempts; false when the sender is closing.
    bool pause(const std::stop_token& stop) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock l(m);
        cv.wait_for(l, stop, o_.retryWait, [] { return false; });
        return !stop.stop_requested();
    }

    // Makes the change until it succeeds, at most o_.attempts times; logs the warning "error saving
    // <what> for job <ID>" and returns the last error when it gives up.
    template <class F>
    Error retried(const std::stop_token& stop, std::string_view what, const std::string& id, F&& change) {
        Error last;
        for (int attempt = 1; attempt <= o_.attempts; ++attempt) {
            auto r = change();
            if (r) return {};
            last = r.error();
            if (attempt < o_.attempts && !pause(stop)) break;
        }
        log::Warn()
            .String("error", last.Text())
            .String("jobID", id)
            .Msg("error saving " + std::string(what) + " for job " + id);
        return last;
    }

    // A failure ends the task: the job is written as stopped by it, once.
    void failJob(const std::string& id, std::string_view prefix, const Error& err) {
        auto ref = store_->Job(id);
        if (auto r = ref->SetRunning(false, kError, std::string(prefix) + err.Text()); !r) {
            log::Warn().String("error", r.error().Text()).String("jobID", id).Msg("error saving running for job " + id);
        }
    }

    // A retried change that gave up ends the task; true when it succeeded.
    template <class F>
    bool change(const std::stop_token& stop, std::string_view what, const std::string& id, F&& f) {
        Error err = retried(stop, what, id, std::forward<F>(f));
        if (!err) return true;
        if (!stop.stop_requested()) failJob(id, "error saving " + std::string(what) + ": ", err);
        return false;
    }

    // Builds and stores the messages and sets the counts; false when the task ends.
    bool buildMessages(const std::stop_token& stop, const std::string& id, Templates& templates, const EmailTemplate& t,
                       const std::string& filter, std::int64_t limit) {
        auto ref = store_->Job(id);
        auto messages = templates.CreatePreviews(t, filter, limit, false);
        if (!messages) {
            (void)retried(stop, "running", id, [&] {
                return ref->SetRunning(false, kError, "error creating messages: " + messages.error().Text());
            });
            return false;
        }
        const auto total = std::int64_t(messages->size());
        if (auto r = ref->SaveMessages(std::move(*messages)); !r) {
            (void)retried(stop, "running", id,
                          [&] { return ref->SetRunning(false, kError, "error saving messages: " + r.error().Text()); });
            return false;
        }
        return change(stop, "counts", id, [&] { return ref->SetCounts(total, 0, 0); });
    }

    // Sends the job's messages from its ProcessedCount on, until none is left, the job is no longer
    // running, or a failure ends it.
    void sendLoop(const std::stop_token& stop, const std::string& id, Templates& templates, const EmailTemplate& t,
                  const std::shared_ptr<const translator::Translation>& translation) {
        auto ref = store_->Job(id);
        Progress job;
        int failures = 0;
        // A read that failed: the task waits and reads again, and ends after too many.
        auto readFailed = [&](const Error& err) {
            if (++failures > o_.readFailures) {
                failJob(id, "error reading job: ", err);
                return false;
            }
            return pause(stop);
        };
        while (!stop.stop_requested()) {
            auto found = ref->ReadProgress(job);
            if (!found) {
                if (!readFailed(found.error())) return;
                continue;
            }
            // A pause or a stop takes effect here, between two messages.
            if (!*found || !job.Running) return;
            const std::int64_t index = job.ProcessedCount;
            auto message = ref->Message(index);
            if (!message) {
                if (!readFailed(message.error())) return;
                continue;
            }
            if (*message == nullptr) {
                (void)retried(stop, "running", id, [&] { return ref->SetRunning(false, kDone, ""); });
                (void)retried(stop, "finished", id, [&] { return ref->SetFinished(Timestamp::Now()); });
                return;
            }
            const Preview& msg = **message;
            if (msg.Errors && !msg.Errors->empty()) {
                // Not sent: counted as processed and failed, with its errors as the result.
                if (!change(stop, "counts", id,
                            [&] { return ref->SetCounts(job.TotalCount, index + 1, job.ErrorCount + 1); }))
                    return;
                std::string text = "ERROR: ";
                for (std::size_t i = 0; i < msg.Errors->size(); ++i)
                    text.append(i ? ", " : "").append((*msg.Errors)[i]);
                if (!saveResult(*ref, id, index, std::move(text))) return;
                continue;
            }
            if (job.ChargeToken && !job.ChargeToken->Valid()) {
                auto fresh = lib::zvbase::auth::RefreshToken(job.ChargeToken->RefreshToken, "");
                std::optional<Token> next;
                if (fresh) next = *fresh;
                if (!change(stop, "chargeToken", id, [&] { return ref->SetChargeToken(next); })) return;
                if (!fresh) {
                    (void)retried(stop, "running", id, [&] {
                        return ref->SetRunning(false, std::string(kRefreshFailed) + fresh.error().Text(), "");
                    });
                    return;
                }
                job.ChargeToken = std::move(next);
            }
            if (job.Status != kProcessing) {
                (void)retried(stop, "running", id, [&] { return ref->SetRunning(job.Running, kProcessing, ""); });
            }
            auto sent = templates.SendPreview(t, *translation, authorization(job.ChargeToken), "", msg);
            if (!sent) {
                const std::string text = sent.error().Text();
                if (!isRecipientError(text)) {
                    (void)retried(stop, "running", id,
                                  [&] { return ref->SetRunning(false, kError, "error sending message: " + text); });
                    return;
                }
                if (!change(stop, "counts", id,
                            [&] { return ref->SetCounts(job.TotalCount, index + 1, job.ErrorCount + 1); }))
                    return;
                if (!saveResult(*ref, id, index, "ERROR: " + text)) return;
                failures = 0;
                continue;
            }
            if (!change(stop, "counts", id, [&] { return ref->SetCounts(job.TotalCount, index + 1, job.ErrorCount); }))
                return;
            if (!saveResult(*ref, id, index, std::move(*sent))) return;
            failures = 0;
        }
    }

    // Saves a message's result; a failure stops the job with its text.
    bool saveResult(JobRef& ref, const std::string& id, std::int64_t index, std::string&& text) {
        auto r = ref.SaveResult(index, std::move(text));
        if (r) return true;
        failJob(id, "error saving message result: ", r.error());
        return false;
    }

    void restartOne(const tavrodb::EmailJob& row, const std::shared_ptr<sessions::Session>& session) {
        auto ref = store_->Job(row.ID);
        std::int64_t eventID = 0;
        const bool numeric = !row.EventID.empty() && std::all_of(row.EventID.begin(), row.EventID.end(),
                                                                 [](char c) { return c >= '0' && c <= '9'; });
        if (numeric && row.EventID.size() <= 18) eventID = std::stoll(row.EventID);
        if (eventID < 1 || row.TotalCount == 0) {
            if (auto r = ref->SetRunning(false, kCanceled, ""); !r) {
                log::Warn()
                    .String("error", r.error().Text())
                    .Msg("error setting unfinished email job to canceled " + row.ID);
            }
            return;
        }
        if (auto r = ref->SetRunning(false, kRestartResume, ""); !r) {
            log::Warn()
                .String("error", r.error().Text())
                .Msg("error setting status while resuming email job " + row.ID);
            return;
        }
        Error err = session->WithEventConn(row.EventID, kConnName,
                                           [&](event::EventConn& conn) { return Resume(row.ID, conn, session); });
        if (err) log::Warn().String("error", err.Text()).Msg("error resuming email job " + row.ID);
    }

    void purgeOldJobs() {
        auto jobs = db_->EmailJobsGetWithFilter("Running=0 AND Instance=? AND Created<DATE_SUB(NOW(), INTERVAL 10 DAY)",
                                                {instance_}, "", 100);
        Error err = jobs ? Error{} : jobs.error();
        for (std::size_t i = 0; !err && jobs && i < jobs->size(); ++i) {
            const std::string& id = (*jobs)[i].ID;
            if (auto r = db_->EmailJobMessagesDeleteByJobID(id); !r) {
                err = r.error();
            } else if (auto d = db_->EmailJobDelete(id); !d) {
                err = d.error();
            }
        }
        if (err) log::Warn().String("error", err.Text()).Msg("error deleting old jobs");
    }

    translator::Translator& translator_;
    const std::shared_ptr<tavrodb::DB> db_;
    const std::string instance_;
    const Options o_;
    const std::unique_ptr<Store> store_;
    std::shared_ptr<lib::helpers::dofrequently::DoFrequently> purge_;

    std::mutex tasksMux_;                         // live_, tasks_, closed_
    std::unordered_map<std::string, bool> live_;  // job ID -> asked to go on by a Resume
    std::list<Task> tasks_;
    bool closed_ = false;
};

}  // namespace internal

EmailSender::EmailSender(std::unique_ptr<internal::Sender> s) : s_(std::move(s)) {}
EmailSender::~EmailSender() = default;

Result<JobStatus> EmailSender::CreateJob(event::EventConn& conn, std::shared_ptr<sessions::Session> session,
                                         std::string_view templateName, std::string_view filter,
                                         std::optional<Token> chargeToken, std::string_view lang, std::int64_t limit) {
    return s_->CreateJob(conn, std::move(session), templateName, filter, std::move(chargeToken), lang, limit);
}
Result<std::vector<JobStatus>> EmailSender::StatiByEvent(std::string_view eventID) { return s_->StatiByEvent(eventID); }
bool EmailSender::HasDatabase() const { return s_->HasDatabase(); }
Error EmailSender::Pause(std::string_view jobID, event::EventConn& conn) { return s_->Pause(jobID, conn); }
Error EmailSender::Stop(std::string_view jobID, event::EventConn& conn) { return s_->Stop(jobID, conn); }
Error EmailSender::Resume(std::string_view jobID, event::EventConn& conn, std::shared_ptr<sessions::Session> session) {
    return s_->Resume(jobID, conn, std::move(session));
}
Result<std::vector<JobResultsItem>> EmailSender::JobResults(std::string_view jobID, std::int64_t first,
                                                            event::EventConn& conn) {
    return s_->JobResults(jobID, first, conn);
}
Result<Preview> EmailSender::JobMessage(std::string_view jobID, std::int64_t index, event::EventConn& conn) {
    return s_->JobMessage(jobID, index, conn);
}
void EmailSender::Close() { s_->Close(); }

TemplatesOf EventTemplates() {
    return [](event::EventConn& c) -> std::shared_ptr<Templates> {
        auto feature = c.EmailTemplates.Load();
        if (!feature) return nullptr;
        return std::make_shared<internal::FeatureTemplates>(std::move(feature));
    };
}

std::unique_ptr<EmailSender> NewEmailSender(translator::Translator& translator, std::shared_ptr<tavrodb::DB> db,
                                            std::shared_ptr<sessions::Session> session, std::string instance,
                                            Options options) {
    const bool restart = db && session && !instance.empty();
    auto s = std::make_unique<internal::Sender>(translator, std::move(db), std::move(instance), std::move(options));
    if (restart) s->Restart(session);
    return std::unique_ptr<EmailSender>(new EmailSender(std::move(s)));
}

}  // namespace tavro::emailsender
