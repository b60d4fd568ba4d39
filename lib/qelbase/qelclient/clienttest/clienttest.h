// clienttest: a fake event server for tests of the typed client, on 127.0.0.1 at a free port. It
// records every request it receives, answers each path with the reply it was given ("command
// unknown", -404, for others), keeps the change counters a client subscribes to, and pushes trigger
// messages when told to. Tests and benchmarks only.
//
//   FakeEventServer server;
//   server.Answer("times/get", {.Code = 1, .Body = "[]"});
//   client->Connect("127.0.0.1", server.Port(), 0);
//   client->Times().Get("bib", 5, 0);
//   server.Paths();                    // {"times/get?bib=5&result=0"}
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/qelbase/job/job.h"
#include "lib/qelbase/qelconn/jobserver/jobserver.h"

namespace lib::qelbase::qelclient::clienttest {

// One request as the server received it.
struct Recorded {
    std::int64_t Category = 0;
    std::int64_t SubCategory = 0;
    std::vector<std::string> Params;
    std::string Body;
    std::string Authorization;  // the job's own "Authorization" value
    // Returns parameter 0: for a job of the path-addressed API the path and query.
    std::string Text() const { return Params.empty() ? std::string() : Params[0]; }
};

// The answer to give: result code and body.
struct Reply {
    std::int64_t Code = 0;
    std::string Body;
    std::optional<double> WaitingTime{};  // seconds announced as waited; else the real wait
};

class FakeEventServer {
public:
    // The ID under which the change counters are pushed to a client that subscribed them.
    static constexpr std::int64_t kCounterTriggerID = 900001;

    FakeEventServer();
    ~FakeEventServer();
    FakeEventServer(const FakeEventServer&) = delete;
    FakeEventServer& operator=(const FakeEventServer&) = delete;

    int Port() const { return server_.Port(); }

    // Answers jobs of the path-addressed API whose path (the text before "?", in any letter case) is
    // path; a later call for the same path replaces the reply.
    void Answer(std::string_view path, Reply reply);
    // Answers jobs of the category and sub-category outside the path-addressed API.
    void AnswerJob(std::int64_t category, std::int64_t subCategory, Reply reply);
    // Calls fn with each request before it is answered, on the connection's reading task.
    void OnRequest(std::function<void(const Recorded&)> fn);
    // Asks fn first for the answer of each request (outside the server's lock, on the reading task);
    // no reply from it falls back to the fixed answers.
    void Respond(std::function<std::optional<Reply>(const Recorded&)> fn);

    // Sets the change counters that "file/modjobids" answers; pushes them to subscribed clients.
    void SetModJobIDs(std::int64_t modJobID, std::int64_t modJobIDSettings);
    // Pushes the trigger message to every connection that has sent a job; returns false when none
    // took it.
    bool Push(const lib::qelbase::job::TriggerResult& message);
    // Pushes the messages in one write to each such connection, as the event server sends what a job
    // queued: called while a request is answered (from Respond), its connection gets them in the write
    // of the answer. Returns false when none took them.
    bool PushAll(std::span<const lib::qelbase::job::TriggerResult> messages);
    // Ends every connection that has sent a job.
    void BreakAll();

    // Returns every request received so far, in order.
    std::vector<Recorded> Requests() const;
    // Returns the path and query of every request of the path-addressed API, in order, leaving out
    // the change-counter subscription.
    std::vector<std::string> Paths() const;

private:
    void serve(const lib::qelbase::qelconn::jobserver::Job& job, lib::qelbase::qelconn::jobserver::Session& s);
    bool push(std::span<const lib::qelbase::job::TriggerResult> messages, bool together);

    mutable std::mutex mu_;
    std::map<std::string, Reply, std::less<>> paths_;
    std::map<std::pair<std::int64_t, std::int64_t>, Reply> jobs_;
    std::function<void(const Recorded&)> onRequest_;
    std::function<std::optional<Reply>(const Recorded&)> respond_;
    std::vector<Recorded> requests_;
    std::vector<lib::qelbase::qelconn::jobserver::Session*> sessions_;
    std::vector<lib::qelbase::qelconn::jobserver::Session*> subscribed_;
    std::int64_t modJobID_ = 0;
    std::int64_t modJobIDSettings_ = 0;
    lib::qelbase::qelconn::jobserver::JobServer server_;  // last: its tasks end before the rest goes
};

}  // namespace lib::qelbase::qelclient::clienttest
