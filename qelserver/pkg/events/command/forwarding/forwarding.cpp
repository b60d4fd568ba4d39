#include "qelserver/pkg/events/command/forwarding/forwarding.h"

#include <condition_variable>
#include <cstring>

#include <nlohmann/json.hpp>

#include "eventmodel/collate/collate.h"
#include "lib/helpers/channel/channel.h"
#include "lib/log/log.h"
#include "lib/qelbase/qelconn/qelconn.h"

namespace qelserver::events::command::forwarding {

namespace errors = lib::log::errors;
namespace qelconn = lib::qelbase::qelconn;
using internal::JobQueue;

namespace {

constexpr std::size_t kAnswerTextLimit = 1024;

// The body of a queued job as the connection reads it; the job stays alive while it is sent.
class BodySource final : public qelconn::ByteSource {
public:
    explicit BodySource(JobRef job) : job_(std::move(job)) {}
    errors::Result<std::size_t> Read(std::span<char> out) override {
        const std::string& body = job_->DataBytes;
        const std::size_t n = std::min(out.size(), body.size() - at_);
        std::memcpy(out.data(), body.data() + at_, n);
        at_ += n;
        return n;
    }
    bool End() const override { return at_ == job_->DataBytes.size(); }

private:
    JobRef job_;
    std::size_t at_ = 0;
};

// The target answers a JSON list of "value:name--version" texts; the file content takes them as
// CR LF separated lines. Anything else leaves no setting out of the upload.
std::string versionLines(std::int64_t code, const std::string& body) {
    if (code < 0) return {};
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_array()) return {};
    std::string out;
    for (const auto& item : j) {
        if (!item.is_string()) return {};
        if (!out.empty()) out += "\r\n";
        out += item.get<std::string>();
    }
    return out;
}

// Returns up to limit bytes of the body (an error text), giving up on a stalled or broken one.
std::string leadingText(qelconn::ByteSource& src, std::size_t limit) {
    std::string out;
    char buf[256];
    while (!src.End() && out.size() < limit) {
        auto n = src.Read(std::span<char>(buf, std::min(sizeof buf, limit - out.size())));
        if (!n || *n == 0) break;
        out.append(buf, *n);
    }
    return out;
}

// The job that marks the target's event as a backup file.
JobRef forwardingBackupMark() {
    auto mark = std::make_shared<QELJob>();
    mark->Category = 1;
    mark->SubCategory = 99;
    return mark;
}

}  // namespace

struct Forwarding::Run {
    explicit Run(std::uint64_t gen) : generation(gen) {}
    const std::uint64_t generation;
    std::shared_ptr<qelconn::QELConn> conn = std::make_shared<qelconn::QELConn>();
    std::shared_ptr<qelconn::QELConn::JobResultChan> answers = std::make_shared<qelconn::QELConn::JobResultChan>(64);
    std::jthread sender;
    std::jthread reader;

    // The connection is closed by the stop that retired the run, which fails a write in progress.
    ~Run() {
        if (sender.joinable()) {
            sender.request_stop();
            sender.join();
        }
        answers->Close();
        if (reader.joinable()) reader.join();
        (void)conn->Close();
    }
};

Forwarding::Forwarding(engine::Engine& engine, jobsync::Sync& sync, bool isBackup, Options options)
    : engine_(engine),
      sync_(sync),
      isBackup_(isBackup),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : memdb::gen::locked::CoarseClock()),
      link_(std::make_shared<Link>(this)) {}

Forwarding::~Forwarding() {
    {
        std::lock_guard alive(link_->mux);
        link_->self = nullptr;
    }
    Stop();
}

void Forwarding::log(const std::string& text) const { lib::log::Info().Msg(prefix() + text, engine_); }

Error Forwarding::Start(const std::string& hostName, const std::string& event, const std::string& authToken) {
    std::lock_guard serial(startMux_);
    return start(hostName, event, authToken);
}

Error Forwarding::Restart(const std::string& authToken) {
    std::lock_guard serial(startMux_);
    log("restarting forwarding externally");
    std::string host, event;
    {
        std::lock_guard lock(mux_);
        host = lastHostName_;
        event = lastEvent_;
    }
    if (auto err = start(host, event, authToken)) {
        lib::log::Error().Err(err, "restarting forwarding externally failed");
        return err;
    }
    log("forwarding restarted externally successful");
    return {};
}

void Forwarding::Stop() {
    std::lock_guard serial(startMux_);
    stop(0);
    reap();
}

Error Forwarding::start(const std::string& hostName, const std::string& event, const std::string& authToken) {
    log("starting forwarding externally");
    stop(0);
    // The tasks of the earlier start have ended before a new one begins.
    reap();
    {
        std::lock_guard lock(mux_);
        lastHostName_ = hostName;
        lastEvent_ = event;
    }
    if (isBackup_ && eventmodel::collate::EqualFold(event, engine_.FileName())) {
        return errors::New("backup file cannot be the same as event engine", errors::ErrNo{-400});
    }
    auto run = std::make_shared<Run>(++nextGen_);
    rejected_ = 0;
    Error err = isBackup_ ? startBackup(run, hostName, event) : startForwarding(run, hostName, event, authToken);
    if (err) {
        // A failed start keeps no connection to the target.
        stop(run->generation);
        reap();
        lib::log::Error().Err(err, "starting forwarding externally failed");
        return err;
    }
    log("starting forwarding externally successful");
    return {};
}

Error Forwarding::connect(const RunPtr& run, const std::string& host, bool tls) {
    jobQueue_.MarkSent(clock_.Now());
    run->conn->SetConnName(isBackup_ ? "LiveBackup" : "Forwarder");
    run->conn->SetOnJobResultChan(run->answers);
    const std::uint64_t gen = run->generation;
    // The connection's reader may call this while the mirror is being destroyed: the link lets the
    // destructor wait for a call in progress and turns later ones away.
    run->conn->SetOnDisconnect([link = link_, gen] {
        std::lock_guard alive(link->mux);
        Forwarding* self = link->self;
        if (!self || !self->current(gen)) return;
        self->log("forwarding connection disconnected");
        self->stop(gen);
    });
    // Answers to forwarded jobs are read here; a failure on the target is counted.
    run->reader = std::jthread([this, r = run.get()] { readAnswers(r); });
    {
        std::lock_guard lock(mux_);
        run_ = run;
        liveGen_ = gen;
    }
    Error err;
    if (tls) {
        if (!options_.extraRootsPEM.empty()) run->conn->AddTrustedRootPEM(options_.extraRootsPEM);
        err = run->conn->ConnectTLS(host, options_.forwardPort);
    } else {
        err = run->conn->Connect(host, options_.backupPort, 0);
    }
    if (err) return errors::WithErrNo(err, -44);
    return {};
}

Error Forwarding::startForwarding(const RunPtr& run, const std::string& host, const std::string& eventID,
                                  const std::string& authToken) {
    log("Starting... (Host " + host + ", Event " + eventID + ")");
    if (auto err = connect(run, host, true)) return err;
    auto isPublic = run->conn->IsPublicServer();
    if (!isPublic) return isPublic.error();
    if (*isPublic) {
        if (auto err = run->conn->LoginAuthToken(authToken, "")) {
            if (errors::No(err) != -401) return err;
            log("login failed");
            return errors::WithErrNo(err, -42);
        }
    }
    if (auto err = run->conn->ExecCommand2(1, 1, {"", "", eventID, "", "1"}, {}).Err) return err;
    if (auto err = uploadComplete(*run)) return err;
    return goLive(run);
}

Error Forwarding::startBackup(const RunPtr& run, const std::string& host, const std::string& fileName) {
    log("Starting... (Host " + host + ", File " + fileName + ")");
    if (auto err = connect(run, host, false)) return err;
    // A target on another computer admits this server only after a login with the job key.
    if (!options_.jobKey.empty()) {
        if (auto err = run->conn->LoginAuthToken(options_.jobKey, "")) return err;
    }
    auto isPublic = run->conn->IsPublicServer();
    if (!isPublic) return isPublic.error();
    if (*isPublic) return errors::New("cannot use public server for live backup");
    const bool overwrite = host == "localhost" || host == "127.0.0.1";
    if (auto created = run->conn->FileNew(fileName, overwrite); !created) return created.error();
    if (auto err = uploadComplete(*run)) return err;
    // The backup mark goes straight out, ahead of the upload that the sender is about to send, so the
    // new file is left out of the target's open files meanwhile.
    qelconn::VQELJob mark{.Category = 1, .SubCategory = 99};
    if (auto err = run->conn->ForwardJob(mark)) return err;
    return goLive(run);
}

Error Forwarding::uploadComplete(Run& run) {
    log("starting complete file upload...");
    jobQueue_.Reset(0);
    std::string versions;
    if (auto r = run.conn->ExecHTTP("settings/ExternalSettingsVersionIDs", {}); !r) {
        lib::log::Error().Err(r.error(), "error getting large settings information", engine_);
    } else {
        std::string body;
        if (r->Data) {
            auto all = qelconn::ReadAll(*r->Data);
            if (!all) return errors::Wrap(all.error());
            body = std::move(*all);
        }
        versions = versionLines(r->Result, body);
    }

    Error result;
    // No write job of the event runs meanwhile: every write before is in the file, every write after
    // is queued behind it.
    sync_.ReadJobConsistent([&] {
        log("entered ReadJobConsistent");
        auto content = engine_.GetFileContent(2, versions);
        if (!content) {
            result = content.error();
            return;
        }
        if (!current(run.generation)) {
            result = errors::New("connection to the target lost");
            return;
        }
        log("got file content");
        auto upload = std::make_shared<QELJob>();
        upload->ID = lib::qelbase::job::NextJobID();
        upload->ReceptionTime = lib::qelbase::job::Clock::now();
        upload->Category = 16;
        upload->SubCategory = 1;
        upload->Param = {"2"};
        upload->DataBytes = std::move(*content);
        jobQueue_.Reset(run.generation);
        started_.store(true, std::memory_order_release);
        ForwardJob(JobRef(std::move(upload)));
        // The upload replaces the target's engine, and with it the mark sent before: the replacing one
        // is marked again before any write job reaches it.
        if (isBackup_) ForwardJob(forwardingBackupMark());
    });
    if (result) {
        stop(run.generation);
        return result;
    }
    log("complete file upload started");
    return {};
}

Error Forwarding::goLive(const RunPtr& run) {
    std::lock_guard lock(mux_);
    // The target may have closed the connection since the snapshot.
    if (run_ != run) return errors::New("connection to the target lost");
    log("started...");
    started_.store(true, std::memory_order_release);
    run->sender = std::jthread([this, r = run.get()](std::stop_token st) { runForwarder(st, r); });
    return {};
}

void Forwarding::ForwardJob(JobRef job) {
    if (!started_.load(std::memory_order_acquire)) return;
    const auto pushed = jobQueue_.Push(std::move(job), [this] { return clock_.Now(); });
    switch (pushed.verdict) {
        case JobQueue::Verdict::tooLong:
            log("queue too long");
            stop(pushed.generation);
            break;
        case JobQueue::Verdict::warn:
            log("warning, now " + std::to_string(pushed.length) + " jobs in queue");
            break;
        default:
            break;
    }
}

void Forwarding::ForwardJob(const QELJob& job) {
    if (!started_.load(std::memory_order_acquire)) return;
    ForwardJob(std::make_shared<const QELJob>(job));
}

void Forwarding::runForwarder(std::stop_token stop, Run* run) {
    std::mutex m;
    std::condition_variable_any idle;
    do {
        if (!sendJobFromQueue(*run)) {
            std::unique_lock lock(m);
            idle.wait_for(lock, stop, options_.idlePoll, [] { return false; });
        }
    } while (!stop.stop_requested() && started_.load(std::memory_order_acquire) && current(run->generation));
}

bool Forwarding::sendJobFromQueue(Run& run) {
    JobRef job = jobQueue_.Pop();
    if (!job) return false;
    // Only what the target needs to replay the job: no job ID, names or token.
    qelconn::VQELJob out{.Category = job->Category,
                         .SubCategory = job->SubCategory,
                         .Param = job->Param,
                         .ContentLength = static_cast<std::int64_t>(job->DataBytes.size())};
    if (!job->DataBytes.empty()) out.Data = std::make_shared<BodySource>(job);
    if (auto err = run.conn->ForwardJob(out)) {
        if (current(run.generation)) {
            lib::log::Error().Err(err, "error sending job in forwarding/backup. Stopping.", engine_);
            stop(run.generation);
        }
    }
    jobQueue_.MarkSent(clock_.Now());
    return true;
}

void Forwarding::readAnswers(Run* run) {
    while (auto answer = run->answers->Receive()) {
        if (answer->Result < 0) {
            ++rejected_;
            std::string text = answer->Data ? leadingText(*answer->Data, kAnswerTextLimit) : std::string();
            lib::log::Warn().Int("result", answer->Result).Msg(prefix() + "job failed on the target: " + text, engine_);
        }
        answer->Close();
    }
}

void Forwarding::stop(std::uint64_t generation) {
    // Only reap ends a run: the caller may be one of its tasks, so it keeps no reference to the run
    // itself, only to what it closes.
    std::shared_ptr<qelconn::QELConn> conn;
    std::shared_ptr<qelconn::QELConn::JobResultChan> answers;
    {
        std::lock_guard lock(mux_);
        if (generation != 0 && liveGen_.load() != generation) return;
        log("stopping forwarding...");
        started_.store(false, std::memory_order_release);
        jobQueue_.Reset(0);
        liveGen_ = 0;
        if (!run_) return;
        Run& ended = *retired_.emplace_back(std::move(run_));
        run_.reset();
        if (ended.sender.joinable()) ended.sender.request_stop();
        answers = ended.answers;
        conn = ended.conn;
    }
    // Calls no disconnect callback and does not wait for the sender's write, which then fails: the
    // write path may be the caller.
    (void)conn->Close();
    answers->Close();
    log("stopped...");
}

void Forwarding::reap() {
    std::vector<RunPtr> ended;
    {
        std::lock_guard lock(mux_);
        ended.swap(retired_);
    }
    ended.clear();
}

eventmodel::ForwardingInfo Forwarding::Info() const {
    std::lock_guard lock(mux_);
    if (!started_.load() || !run_) return {};
    return {.BytesSent = run_->conn->BytesSent(), .BytesReceived = run_->conn->BytesReceived()};
}

}  // namespace qelserver::events::command::forwarding
