#include "lib/qelbase/qelclient/clienttest/clienttest.h"

#include <algorithm>
#include <cctype>

namespace lib::qelbase::qelclient::clienttest {

namespace job = lib::qelbase::job;
using lib::qelbase::qelconn::jobserver::Session;

namespace {

constexpr std::string_view kCounterSubscription = "trigger/create?type=8&poll=0";

std::string lowerPath(std::string_view text) {
    std::string p(text.substr(0, text.find('?')));
    for (auto& c : p) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return p;
}

// The session whose request this thread answers, and the messages pushed to it together meanwhile:
// they go out with the answer in one write, as the event server sends a job's messages.
struct Answering {
    Session* session;
    std::string ahead;
};
thread_local Answering* answering = nullptr;

}  // namespace

FakeEventServer::FakeEventServer() : server_([this](const auto& j, Session& s) { serve(j, s); }) {}

FakeEventServer::~FakeEventServer() = default;

void FakeEventServer::Answer(std::string_view path, Reply reply) {
    std::lock_guard l(mu_);
    paths_[lowerPath(path)] = std::move(reply);
}

void FakeEventServer::AnswerJob(std::int64_t category, std::int64_t subCategory, Reply reply) {
    std::lock_guard l(mu_);
    jobs_[{category, subCategory}] = std::move(reply);
}

void FakeEventServer::OnRequest(std::function<void(const Recorded&)> fn) {
    std::lock_guard l(mu_);
    onRequest_ = std::move(fn);
}

void FakeEventServer::Respond(std::function<std::optional<Reply>(const Recorded&)> fn) {
    std::lock_guard l(mu_);
    respond_ = std::move(fn);
}

void FakeEventServer::serve(const lib::qelbase::qelconn::jobserver::Job& j, Session& s) {
    const job::QELJob& in = j.Job;
    Recorded rec{.Category = in.Category,
                 .SubCategory = in.SubCategory,
                 .Params = in.Param,
                 .Body = in.DataBytes,
                 .Authorization = in.AuthToken};
    std::function<void(const Recorded&)> hook;
    std::function<std::optional<Reply>(const Recorded&)> respond;
    {
        std::lock_guard l(mu_);
        requests_.push_back(rec);
        if (std::find(sessions_.begin(), sessions_.end(), &s) == sessions_.end()) sessions_.push_back(&s);
        hook = onRequest_;
        respond = respond_;
    }
    if (hook) hook(rec);

    Reply reply{.Code = -404, .Body = R"({"error":"command unknown"})"};
    std::optional<Reply> scripted;
    Answering a{&s, {}};
    answering = &a;
    if (respond && rec.Text() != kCounterSubscription) scripted = respond(rec);
    answering = nullptr;
    if (scripted) {
        reply = std::move(*scripted);
    } else {
        std::lock_guard l(mu_);
        if (in.Category == job::kAPIJobs && in.SubCategory == 1) {
            if (rec.Text() == kCounterSubscription) {
                subscribed_.push_back(&s);
                reply = {.Code = 0, .Body = std::to_string(kCounterTriggerID)};
            } else if (lowerPath(rec.Text()) == "file/modjobids" && !paths_.contains("file/modjobids")) {
                reply = {.Code = 0, .Body = std::to_string(modJobID_) + ";" + std::to_string(modJobIDSettings_)};
            } else if (auto it = paths_.find(lowerPath(rec.Text())); it != paths_.end()) {
                reply = it->second;
            }
        } else if (auto it = jobs_.find({in.Category, in.SubCategory}); it != jobs_.end()) {
            reply = it->second;
        }
    }
    auto answer = in.Respond(reply.Code, std::move(reply.Body));
    if (reply.WaitingTime) answer.WaitingTime = *reply.WaitingTime;
    if (!a.ahead.empty()) {
        answer.AppendHTTP(a.ahead);
        s.Write(a.ahead);
        return;
    }
    s.Answer(answer);
}

void FakeEventServer::SetModJobIDs(std::int64_t modJobID, std::int64_t modJobIDSettings) {
    job::TriggerResult t{.TriggerID = kCounterTriggerID};
    std::vector<Session*> to;
    {
        std::lock_guard l(mu_);
        modJobID_ = modJobID;
        modJobIDSettings_ = modJobIDSettings;
        t.Data = std::to_string(modJobID) + ";" + std::to_string(modJobIDSettings);
        to = subscribed_;
    }
    const std::string frame = t.CreateHTTP();
    for (auto* s : to) s->Write(frame);
}

bool FakeEventServer::Push(const job::TriggerResult& message) { return push({&message, 1}, false); }

bool FakeEventServer::PushAll(std::span<const job::TriggerResult> messages) { return push(messages, true); }

bool FakeEventServer::push(std::span<const job::TriggerResult> messages, bool together) {
    std::vector<Session*> to;
    {
        std::lock_guard l(mu_);
        to = sessions_;
    }
    std::string frames;
    for (const auto& m : messages) m.AppendHTTP(frames);
    bool any = false;
    for (auto* s : to) {
        // The session being answered on this thread gets them with its answer, behind those held.
        if (Answering* a = answering; a && a->session == s && (together || !a->ahead.empty())) {
            a->ahead += frames;
            any = true;
            continue;
        }
        any = s->Write(frames) || any;
    }
    return any;
}

void FakeEventServer::BreakAll() {
    std::vector<Session*> to;
    {
        std::lock_guard l(mu_);
        to = sessions_;
    }
    for (auto* s : to) s->Break();
}

std::vector<Recorded> FakeEventServer::Requests() const {
    std::lock_guard l(mu_);
    return requests_;
}

std::vector<std::string> FakeEventServer::Paths() const {
    std::lock_guard l(mu_);
    std::vector<std::string> out;
    for (const auto& r : requests_) {
        if (r.Category != job::kAPIJobs || r.SubCategory != 1) continue;
        if (r.Text() == kCounterSubscription ||
            (lowerPath(r.Text()) == "file/modjobids" && !paths_.contains("file/modjobids"))) {
            continue;
        }
        out.push_back(r.Text());
    }
    return out;
}

}  // namespace lib::qelbase::qelclient::clienttest
