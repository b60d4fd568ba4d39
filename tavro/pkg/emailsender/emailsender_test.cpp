#include "tavro/pkg/emailsender/emailsender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "eventmodel/variant/variant.h"
#include "lib/qelbase/qelconn/jobserver/jobserver.h"
#include "lib/testsupport/livedb/livedb.h"
#include "lib/testsupport/testdb.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvbase/servicestub/servicestub.h"
#include "lib/zvbase/settings.h"
#include "tavro/pkg/event/emailtemplates/emailtemplates.h"
#include "tavro/pkg/event/eventtest/eventtest.h"

namespace tavro::emailsender {
namespace {

namespace errors = lib::log::errors;
namespace testsupport = lib::testsupport;
using namespace std::chrono_literals;
using eventmodel::record::List;

Preview Msg(std::int64_t bib, std::string email, std::vector<std::string> errs = {}) {
    Preview p;
    p.Bibs = std::vector<std::int64_t>{bib};
    p.PIDs = std::vector<std::int64_t>{bib + 1000};
    p.Email = std::move(email);
    p.Subject = "Hello";
    if (!errs.empty()) p.Errors = std::move(errs);
    return p;
}

// The templates of the test event: messages as set, each send answered by `answer` after it passes
// the gate (open unless a test closes it).
class FakeTemplates final : public Templates {
public:
    Result<EmailTemplate> Get(std::string_view name, std::string_view) override {
        std::lock_guard l(mu_);
        if (name.empty()) return std::unexpected(errors::New("no name given", errors::ErrNo{400}));
        if (!known.contains(std::string(name))) {
            return std::unexpected(
                errors::New("email template " + std::string(name) + " not found", errors::ErrNo{404}));
        }
        return EmailTemplate{.Name = std::string(name)};
    }
    Result<std::vector<Preview>> CreatePreviews(const EmailTemplate&, std::string_view filter, std::int64_t limit,
                                                bool) override {
        {
            std::lock_guard l(mu_);
            filters.push_back(std::string(filter) + "/" + std::to_string(limit));
        }
        buildGate.Wait();
        if (buildError) return std::unexpected(*buildError);
        return messages;
    }
    Result<std::string> SendPreview(const EmailTemplate&, const translator::Translation&, std::string_view auth,
                                    std::string_view, const Preview& m) override {
        {
            std::lock_guard l(mu_);
            ++inFlight;
            maxInFlight = std::max(maxInFlight, inFlight);
            sent.push_back(m.Email);
            auths.push_back(std::string(auth));
        }
        sendGate.Wait();
        std::lock_guard l(mu_);
        --inFlight;
        return answer(m);
    }

    std::vector<std::string> Sent() {
        std::lock_guard l(mu_);
        return sent;
    }
    std::vector<std::string> Auths() {
        std::lock_guard l(mu_);
        return auths;
    }

    // A gate a task waits at while it is shut.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool shut = false;
        int waiting = 0;
        void Shut() {
            std::lock_guard l(m);
            shut = true;
        }
        void Open() {
            std::lock_guard l(m);
            shut = false;
            cv.notify_all();
        }
        void Wait() {
            std::unique_lock l(m);
            ++waiting;
            cv.wait(l, [&] { return !shut; });
            --waiting;
        }
        int Waiting() {
            std::lock_guard l(m);
            return waiting;
        }
    };

    std::set<std::string> known{"Welcome"};
    std::vector<std::string> filters;
    std::vector<Preview> messages;
    std::optional<Error> buildError;
    std::function<Result<std::string>(const Preview&)> answer = [](const Preview&) -> Result<std::string> {
        return "OK: 1";
    };
    Gate buildGate, sendGate;
    int maxInFlight = 0;

private:
    std::mutex mu_;
    int inFlight = 0;
    std::vector<std::string> sent, auths;
};

// The tables of tavrodb.sql made afresh on the throw-away server; null without one.
std::shared_ptr<tavrodb::DB> FreshDB() {
    const lib::testsupport::TestDBServer server = *lib::testsupport::FindTestDB(lib::testsupport::TestDB::MariaDB);
    if (auto fresh =
            lib::testsupport::livedb::FreshTables(server, "../tavrodb/tavrodb.sql", "emailJobs, emailJobMessages");
        !fresh) {
        throw std::runtime_error(fresh.message());
    }
    auto db = tavrodb::NewDB(server.Address(), server.user, server.password, server.db);
    if (!db) throw std::runtime_error(db.error().Text());
    return *db;
}

translator::Options TranslatorOptions(const testsupport::TempDir& dir) {
    translator::Options o;
    o.translationsDir = dir.Path().string();
    dir.Write("en.translation", "");
    return o;
}

Token Tok(std::string access, std::string refresh = "") {
    Token t;
    t.AccessToken = std::move(access);
    t.TokenType = "Bearer";
    t.RefreshToken = std::move(refresh);
    return t;
}

// A sender over one store, the local session with the events 17 and 18 open, and their connections.
class Jobs : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) {
            ZV_REQUIRE_TEST_DB(lib::testsupport::TestDB::MariaDB);
            db = FreshDB();
        }
        pool = std::make_shared<sessions::ConnectionPool>(
            [this](const std::string& path, bool) -> Result<event::OpenedFile> {
                auto client = lib::qelbase::qelclient::NewQELClient();
                if (auto err = client->Connect("127.0.0.1", eventServer.Port(), 0)) return std::unexpected(err);
                return event::OpenedFile{path.substr(2), client, 0};
            });
        session = std::make_shared<sessions::Session>(sessions::Row{.SessID = "0"}, pool);
        conn17 = *session->GetEventConnFileName("ev17", false);
        conn18 = *session->GetEventConnFileName("ev18", false);
        sender = make();
    }
    void TearDown() override {
        if (sender) sender->Close();
        sender.reset();
        if (db) (void)db->Close();
    }

    std::unique_ptr<EmailSender> make(std::shared_ptr<sessions::Session> restartWith = nullptr,
                                      std::string instance = "host-1") {
        return NewEmailSender(tr, db, std::move(restartWith), std::move(instance),
                              Options{.templates = [t = templates](event::EventConn&) { return t; },
                                      .retryWait = 1ms,
                                      .attempts = 3,
                                      .readFailures = 2,
                                      .purgeEvery = 20ms});
    }

    JobStatus status(const std::string& id) {
        auto all = sender->StatiByEvent("17");
        EXPECT_TRUE(all) << all.error().Text();
        for (const auto& j : all.value_or(std::vector<JobStatus>{})) {
            if (j.ID == id) return j;
        }
        ADD_FAILURE() << "no job " << id;
        return {};
    }
    // Waits until the job is no longer running and, when done, its finish time is written.
    JobStatus settle(const std::string& id) {
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] {
                const JobStatus j = status(id);
                return !j.Running && (j.Status != "done" || !j.Finished.IsZero());
            },
            "job to stop running"));
        return status(id);
    }
    // Waits until the message of the index got its result: its count is written before.
    void dealtWith(const std::string& id, std::size_t n) {
        EXPECT_TRUE(testsupport::WaitUntil([&] { return responses(id).size() == n; }, "message results"));
    }
    Result<JobStatus> create(std::optional<Token> token = std::nullopt) {
        return sender->CreateJob(*conn17, session, "Welcome", "[Contest]=1", std::move(token), "en", 5);
    }
    std::vector<std::string> responses(const std::string& id) {
        std::vector<std::string> out;
        auto r = sender->JobResults(id, 0, *conn17);
        EXPECT_TRUE(r) << r.error().Text();
        for (const auto& item : r.value_or(std::vector<JobResultsItem>{})) out.push_back(item.Response);
        return out;
    }

    testsupport::TempDir dir{"emailsender"};
    translator::Translator tr{TranslatorOptions(dir)};
    std::shared_ptr<tavrodb::DB> db;
    std::shared_ptr<FakeTemplates> templates = std::make_shared<FakeTemplates>();
    lib::qelbase::qelconn::jobserver::JobServer eventServer{lib::qelbase::qelconn::jobserver::EchoScript()};
    std::shared_ptr<sessions::ConnectionPool> pool;
    std::shared_ptr<sessions::Session> session;
    std::shared_ptr<event::EventConn> conn17, conn18;
    std::unique_ptr<EmailSender> sender;
};

INSTANTIATE_TEST_SUITE_P(Store, Jobs, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Database" : "Memory"; });

// What a job of the given messages and answers ends as.
struct Outcome {
    const char* name;
    std::vector<Preview> messages;
    std::function<Result<std::string>(const Preview&)> answer;
    std::string status, error;
    std::int64_t total, processed, failed;
    std::vector<std::string> sent, results;
};

TEST_P(Jobs, Outcomes) {
    const auto ok = [](const Preview& p) -> Result<std::string> { return "OK: " + p.Email; };
    const auto refuse = [](std::string text) {
        return [text](const Preview& p) -> Result<std::string> {
            if (p.Email == "b@x") return std::unexpected(errors::New(text));
            return "OK: " + p.Email;
        };
    };
    const std::vector<Preview> abc = {Msg(1, "a@x"), Msg(2, "b@x"), Msg(3, "c@x")};
    const Outcome cases[] = {
        {"no messages", {}, ok, "done", "", 0, 0, 0, {}, {}},
        {"all sent", abc, ok, "done", "", 3, 3, 0, {"a@x", "b@x", "c@x"}, {"OK: a@x", "OK: b@x", "OK: c@x"}},
        {"build errors are not sent",
         {Msg(1, "a@x"), Msg(2, "", {"no address", "no name"}), Msg(3, "c@x")},
         ok,
         "done",
         "",
         3,
         3,
         1,
         {"a@x", "c@x"},
         {"OK: a@x", "ERROR: no address, no name", "OK: c@x"}},
        {"a recipient's failure in any case",
         abc,
         refuse("550: MailBox UNAVAILABLE for b@x"),
         "done",
         "",
         3,
         3,
         1,
         {"a@x", "b@x", "c@x"},
         {"OK: a@x", "ERROR: 550: MailBox UNAVAILABLE for b@x", "OK: c@x"}},
        {"recipient suppressed",
         abc,
         refuse("Recipient is suppressed"),
         "done",
         "",
         3,
         3,
         1,
         {"a@x", "b@x", "c@x"},
         {"OK: a@x", "ERROR: Recipient is suppressed", "OK: c@x"}},
        {"any other send error stops the job",
         abc,
         refuse("connection refused"),
         "error",
         "error sending message: connection refused",
         3,
         1,
         0,
         {"a@x", "b@x"},
         {"OK: a@x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        templates->messages = c.messages;
        templates->answer = c.answer;
        const auto before = templates->Sent().size();
        auto job = create();
        ASSERT_TRUE(job) << job.error().Text();
        EXPECT_EQ(job->Status, "creating messages");
        EXPECT_TRUE(job->Running);
        EXPECT_EQ(job->ID.size(), 36u);
        EXPECT_EQ(job->ID[14], '4') << "version 4";
        const JobStatus end = settle(job->ID);
        EXPECT_EQ(end.Status, c.status);
        EXPECT_EQ(end.Error, c.error);
        EXPECT_EQ(end.TotalCount, c.total);
        EXPECT_EQ(end.ProcessedCount, c.processed);
        EXPECT_EQ(end.ErrorCount, c.failed);
        EXPECT_EQ(end.Finished.IsZero(), c.status != "done");
        const auto sent = templates->Sent();
        EXPECT_EQ(std::vector<std::string>(sent.begin() + long(before), sent.end()), c.sent);
        EXPECT_EQ(responses(job->ID), c.results);
    }
    EXPECT_EQ(templates->filters.front(), "[Contest]=1/5");
    EXPECT_EQ(templates->maxInFlight, 1);
}

TEST_P(Jobs, ResultsCarryTheMessagesParticipantsFromTheIndexOn) {
    templates->messages = {Msg(7, "a@x"), Msg(8, "b@x")};
    auto job = create();
    ASSERT_TRUE(job);
    settle(job->ID);
    auto r = sender->JobResults(job->ID, 1, *conn17);
    ASSERT_TRUE(r) << r.error().Text();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].MsgIndex, 1);
    EXPECT_EQ((*r)[0].Bib, 8);
    EXPECT_EQ((*r)[0].PID, 1008);
    EXPECT_EQ((*r)[0].Response, "OK: 1");
    auto m = sender->JobMessage(job->ID, 1, *conn17);
    ASSERT_TRUE(m) << m.error().Text();
    EXPECT_EQ(m->Email, "b@x");
    EXPECT_EQ(m->Bibs, List<std::int64_t>(std::vector<std::int64_t>{8}));
}

TEST_P(Jobs, BadRequestsStartNothing) {
    templates->messages = {Msg(1, "a@x")};
    auto missing = sender->CreateJob(*conn17, session, "Nope", "", std::nullopt, "en", 0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "email template Nope not found");
    EXPECT_EQ(errors::No(missing.error()), 404);
    auto unnamed = sender->CreateJob(*conn17, session, "", "", std::nullopt, "en", 0);
    ASSERT_FALSE(unnamed);
    EXPECT_EQ(errors::No(unnamed.error()), 400);
    EXPECT_TRUE(sender->StatiByEvent("17")->empty());
    EXPECT_TRUE(templates->filters.empty()) << "no messages built";

    auto job = create();
    ASSERT_TRUE(job);
    settle(job->ID);
    struct Call {
        const char* name;
        std::function<Error()> call;
        std::string text;
        std::int64_t code;
    };
    const std::string id = job->ID;
    const Call calls[] = {
        {"pause unknown", [&] { return sender->Pause("x", *conn17); }, "job not found", 400},
        {"pause another event's", [&] { return sender->Pause(id, *conn18); }, "job not found", 400},
        {"stop another event's", [&] { return sender->Stop(id, *conn18); }, "job not found", 400},
        {"resume unknown", [&] { return sender->Resume("x", *conn17, session); }, "job not found", 400},
        {"resume another event's", [&] { return sender->Resume(id, *conn18, session); }, "job not found", 400},
        {"results of another event's", [&] { return sender->JobResults(id, 0, *conn18).error(); }, "job not found",
         404},
        {"results unknown", [&] { return sender->JobResults("x", 0, *conn17).error(); }, "job not found", 404},
        {"message of another event's", [&] { return sender->JobMessage(id, 0, *conn18).error(); }, "job not found",
         404},
        {"message unknown", [&] { return sender->JobMessage("x", 0, *conn17).error(); }, "job not found", 404},
        {"message past the end", [&] { return sender->JobMessage(id, 1, *conn17).error(); }, "message not found", 404},
        {"message before the start", [&] { return sender->JobMessage(id, -1, *conn17).error(); }, "message not found",
         404},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        const Error err = c.call();
        EXPECT_EQ(err.Text(), c.text);
        EXPECT_EQ(errors::No(err), c.code);
    }
    templates->known.clear();
    const Error gone = sender->Resume(id, *conn17, session);
    EXPECT_EQ(gone.Text(), "email template not found");
    EXPECT_EQ(errors::No(gone), 400);
    EXPECT_EQ(status(id).Status, "done") << "nothing changed";
}

TEST_P(Jobs, PauseResumeAndStop) {
    templates->messages = {Msg(1, "a@x"), Msg(2, "b@x"), Msg(3, "c@x")};
    templates->buildGate.Shut();
    auto job = create();
    ASSERT_TRUE(job);
    const std::string id = job->ID;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return templates->buildGate.Waiting() == 1; }, "messages being built"));
    const Error early = sender->Pause(id, *conn17);
    EXPECT_EQ(early.Text(), "cannot pause while creating messages");
    EXPECT_EQ(errors::No(early), 400);

    // Paused while the first message is being sent: that one is counted, the next is not sent.
    templates->sendGate.Shut();
    templates->buildGate.Open();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return templates->sendGate.Waiting() == 1; }, "first send"));
    EXPECT_EQ(status(id).Status, "processing");
    EXPECT_FALSE(sender->Pause(id, *conn17));
    templates->sendGate.Open();
    dealtWith(id, 1);
    std::this_thread::sleep_for(20ms);  // time enough to send a next message, were it to
    JobStatus paused = settle(id);
    EXPECT_EQ(paused.Status, "paused");
    EXPECT_EQ(paused.ProcessedCount, 1);
    EXPECT_EQ(templates->Sent(), std::vector<std::string>{"a@x"});

    // Resumed: goes on with the message at ProcessedCount; a second Resume while running changes nothing.
    templates->sendGate.Shut();
    EXPECT_FALSE(sender->Resume(id, *conn17, session));
    EXPECT_EQ(status(id).Status == "sending messages" || status(id).Status == "processing", true);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return templates->sendGate.Waiting() == 1; }, "second send"));
    EXPECT_FALSE(sender->Resume(id, *conn17, session));
    EXPECT_EQ(status(id).Status, "processing");

    // Stopped: canceled after the message in progress.
    EXPECT_FALSE(sender->Stop(id, *conn17));
    templates->sendGate.Open();
    dealtWith(id, 2);
    std::this_thread::sleep_for(20ms);
    JobStatus stopped = settle(id);
    EXPECT_EQ(stopped.Status, "canceled");
    EXPECT_EQ(stopped.ProcessedCount, 2);
    EXPECT_EQ(templates->Sent(), (std::vector<std::string>{"a@x", "b@x"}));
}

TEST_P(Jobs, StopIsAcceptedWhileTheMessagesAreBuilt) {
    templates->messages = {Msg(1, "a@x")};
    templates->buildGate.Shut();
    auto job = create();
    ASSERT_TRUE(job);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return templates->buildGate.Waiting() == 1; }, "messages being built"));
    EXPECT_FALSE(sender->Stop(job->ID, *conn17));
    templates->buildGate.Open();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return status(job->ID).TotalCount == 1; }, "messages stored"));
    sender->Close();  // waits for the task
    const JobStatus end = status(job->ID);
    EXPECT_EQ(end.Status, "canceled");
    EXPECT_FALSE(end.Running);
    EXPECT_TRUE(templates->Sent().empty());
}

// A Resume that follows a Pause before the task noticed it must not start a second task.
TEST_P(Jobs, OneTaskPerJob) {
    templates->messages = {Msg(1, "a@x"), Msg(2, "b@x"), Msg(3, "c@x")};
    templates->sendGate.Shut();
    auto job = create();
    ASSERT_TRUE(job);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return templates->sendGate.Waiting() == 1; }, "first send"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(sender->Pause(job->ID, *conn17));
        EXPECT_FALSE(sender->Resume(job->ID, *conn17, session));
    }
    templates->sendGate.Open();
    const JobStatus end = settle(job->ID);
    EXPECT_EQ(end.Status, "done");
    EXPECT_EQ(end.ProcessedCount, 3);
    EXPECT_EQ(templates->Sent(), (std::vector<std::string>{"a@x", "b@x", "c@x"})) << "each message once";
    EXPECT_EQ(templates->maxInFlight, 1);
}

TEST_P(Jobs, FailuresOfTheTaskEndTheJob) {
    // The messages cannot be built.
    templates->buildError = errors::New("filter invalid");
    auto job = create();
    ASSERT_TRUE(job);
    JobStatus end = settle(job->ID);
    EXPECT_EQ(end.Status, "error");
    EXPECT_EQ(end.Error, "error creating messages: filter invalid");

    // The event cannot be opened through the session: the job does not stay "creating messages".
    templates->buildError.reset();
    auto other = std::make_shared<sessions::Session>(sessions::Row{.SessID = "0"},
                                                     std::make_shared<sessions::ConnectionPool>(event::FileOpener{}));
    auto lost = sender->CreateJob(*conn17, other, "Welcome", "", std::nullopt, "en", 0);
    ASSERT_TRUE(lost);
    end = settle(lost->ID);
    EXPECT_EQ(end.Status, "error");
    EXPECT_EQ(end.Error, "error opening event: file not open");
}

TEST_P(Jobs, ChargeToken) {
    std::vector<std::string> refreshed;
    std::mutex mu;
    bool refuse = false;
    lib::zvbase::servicestub::Stub auth([&](const lib::zvbase::servicestub::Recorded& r) {
        std::lock_guard l(mu);
        refreshed.push_back(r.target + " " + r.body);
        if (refuse) return lib::zvbase::servicestub::Answer{401, R"({"error":"refresh token revoked"})"};
        return lib::zvbase::servicestub::Answer{200,
                                                R"({"access_token":"NEW","token_type":"Bearer","refresh_token":"R2"})"};
    });
    const lib::zvbase::Settings saved = lib::zvbase::Current();
    lib::zvbase::Settings s = saved;
    s.Auth = auth.AsService("auth");
    lib::zvbase::Set(s);
    templates->messages = {Msg(1, "a@x"), Msg(2, "b@x")};

    // Valid: handed on as it is. Without access token: refreshed once, then the new one is used.
    auto job = create(Tok("OLD"));
    ASSERT_TRUE(job);
    EXPECT_EQ(eventmodel::record::ToJSON(*job).find("ChargeToken"), std::string::npos) << "never in the JSON";
    EXPECT_EQ(settle(job->ID).Status, "done");
    job = create(Tok("", "R1"));
    ASSERT_TRUE(job);
    EXPECT_EQ(settle(job->ID).Status, "done");
    EXPECT_EQ(templates->Auths(), (std::vector<std::string>{"Bearer OLD", "Bearer OLD", "Bearer NEW", "Bearer NEW"}));
    {
        std::lock_guard l(mu);
        ASSERT_EQ(refreshed.size(), 1u);
        EXPECT_EQ(refreshed[0], "/token/refresh refresh_token=R1");
    }

    // A failed refresh stops the job before its first message; the token is gone.
    refuse = true;
    job = create(Tok("", "R1"));
    ASSERT_TRUE(job);
    const JobStatus end = settle(job->ID);
    EXPECT_EQ(end.Status, "error refreshing chargeToken: refresh token revoked");
    EXPECT_EQ(end.Error, "");
    EXPECT_FALSE(end.ChargeToken);
    EXPECT_EQ(end.ProcessedCount, 0);
    EXPECT_EQ(templates->Auths().size(), 4u);
    lib::zvbase::Set(saved);
}

TEST_P(Jobs, StatiByEventOldestFirst) {
    templates->messages = {};
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        auto job = create();
        ASSERT_TRUE(job);
        ids.push_back(job->ID);
        settle(job->ID);
        std::this_thread::sleep_for(2ms);
    }
    auto other = sender->CreateJob(*conn18, session, "Welcome", "", std::nullopt, "en", 0);
    ASSERT_TRUE(other);
    auto all = sender->StatiByEvent("17");
    ASSERT_TRUE(all);
    std::vector<std::string> got;
    for (const auto& j : *all) got.push_back(j.ID);
    EXPECT_EQ(got, ids);
    EXPECT_EQ(sender->StatiByEvent("18")->size(), 1u);
}

// By default the jobs use the connection's template feature: its templates and their messages.
TEST(EventTemplates, AreTheConnectionsFeature) {
    event::eventtest::Event ev;
    ev.SetSetting("EmailTemplate_Welcome",
                  eventmodel::variant::RString(R"({"Name":"Welcome","Type":0,"Subject":"Hi","Text":"[Bib]"})"));
    ev.AnswerData("data/list", "", {.Code = 1, .Body = R"([[7,101,"en","a@example.org","Hi","7"]])"});
    testsupport::TempDir dir{"emailsender-conn"};
    auto conn = event::NewEventConn("17", dir.Path().string());
    const TemplatesOf of = Options{}.templates;
    ASSERT_TRUE(of);
    EXPECT_FALSE(of(*conn)) << "no feature before a client is wired";

    conn->EmailTemplates =
        std::make_shared<event::emailtemplates::Command>(ev.Client(), "17", nullptr, nullptr, nullptr);
    auto templates = of(*conn);
    ASSERT_TRUE(templates);
    EXPECT_EQ(errors::ErrorOf(templates->Get("Missing", "en")).Text(), "email template Missing not found");
    auto t = templates->Get("Welcome", "en");
    ASSERT_TRUE(t) << t.error().Text();
    auto msgs = templates->CreatePreviews(*t, "[Contest]=1", 5, false);
    ASSERT_TRUE(msgs) << msgs.error().Text();
    ASSERT_EQ(msgs->size(), 1u);
    EXPECT_EQ((*msgs)[0].Email, "a@example.org");
    EXPECT_EQ((*msgs)[0].Text, "7");
    EXPECT_EQ(ev.Count("data/list"), 1);

    // Sending is the feature's too: the e-mail goes to the messaging service with the job's token.
    lib::zvbase::servicestub::Stub messaging([](const lib::zvbase::servicestub::Recorded&) {
        return lib::zvbase::servicestub::Answer{200, "31"};
    });
    const lib::zvbase::Settings saved = lib::zvbase::Current();
    lib::zvbase::Settings s = saved;
    s.Messaging = messaging.AsService("messaging service");
    lib::zvbase::Set(s);
    auto tr = event::eventtest::NewTranslation("en", {});
    auto sent = templates->SendPreview(*t, *tr, "Bearer T", "", (*msgs)[0]);
    lib::zvbase::Set(saved);
    EXPECT_EQ(sent.value_or(""), "OK: 31");
    ASSERT_EQ(messaging.Requests().size(), 1u);
    EXPECT_EQ(messaging.Requests()[0].Header("Authorization"), "Bearer T");
}

TEST(JobStatusJSON, KeysAndTimes) {
    JobStatus j{.ID = "u",
                .EventID = "17",
                .Created = eventmodel::record::Timestamp::FromSysTime(
                    std::chrono::sys_days{std::chrono::year{2026} / 12 / 17} + 1500ms),
                .ChargeToken = Tok("secret"),
                .Status = "done",
                .TotalCount = 2,
                .Running = true,
                .EmailTemplateName = "Welcome",
                .Lang = "en",
                .Instance = "h"};
    EXPECT_EQ(eventmodel::record::ToJSON(j),
              R"({"ID":"u","EventID":"17","Created":"2026-12-17T00:00:01.5Z","Finished":"0001-01-01T00:00:00Z",)"
              R"("Status":"done","Error":"","TotalCount":2,"ProcessedCount":0,"ErrorCount":0,"Running":true,)"
              R"("EmailTemplateName":"Welcome","Lang":"en","Instance":"h"})");
    EXPECT_EQ(eventmodel::record::ToJSON(JobResultsItem{.Bib = 7, .PID = 9, .MsgIndex = 1, .Response = "OK: 1"}),
              R"({"Bib":7,"PID":9,"MsgIndex":1,"Sent":"0001-01-01T00:00:00Z","Response":"OK: 1"})");
}

// ---- the database only --------------------------------------------------------------------------------

class DBJobs : public Jobs {};
INSTANTIATE_TEST_SUITE_P(Store, DBJobs, testing::Values(true), [](const auto&) { return "Database"; });

tavrodb::EmailJob Row(std::string id, std::string eventID, bool running, std::int64_t total, std::string instance,
                      std::chrono::system_clock::duration age) {
    tavrodb::EmailJob r;
    r.ID = std::move(id);
    r.EventID = std::move(eventID);
    r.Created =
        Timestamp::FromSysTime(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() - age));
    r.Status = running ? "processing" : "done";
    r.Running = running;
    r.TotalCount = total;
    r.EmailTemplateName = "Welcome";
    r.Lang = "en";
    r.Instance = std::move(instance);
    return r;
}

void AddMessages(tavrodb::DB& db, const std::string& id, const std::vector<Preview>& msgs) {
    for (std::size_t i = 0; i < msgs.size(); ++i) {
        tavrodb::EmailJobMessage m;
        m.EmailJobID = id;
        m.MsgIndex = std::int64_t(i);
        m.Bib = msgs[i].Bibs->front();
        m.Message = eventmodel::record::ToJSON(msgs[i]);
        ASSERT_TRUE(db.EmailJobMessagesAdd(m));
    }
}

TEST_P(DBJobs, StatiByEventNewestTwentyAndTheRunning) {
    ASSERT_TRUE(db->EmailJobSet(Row("running-old", "17", true, 1, "host-1", 40h)));
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(db->EmailJobSet(
            Row("done-" + std::to_string(100 + i), "17", false, 1, "host-1", std::chrono::hours(25 - i))));
    ASSERT_TRUE(db->EmailJobSet(Row("other", "18", false, 1, "host-1", 1h)));
    auto all = sender->StatiByEvent("17");
    ASSERT_TRUE(all) << all.error().Text();
    std::vector<std::string> got;
    for (const auto& j : *all) got.push_back(j.ID);
    std::vector<std::string> want{"running-old"};
    for (int i = 5; i < 25; ++i) want.push_back("done-" + std::to_string(100 + i));
    EXPECT_EQ(got, want);
}

TEST_P(DBJobs, RestartResumesOrCancels) {
    const std::vector<Preview> two = {Msg(1, "a@x"), Msg(2, "b@x")};
    auto half = Row("half", "17", true, 2, "host-1", 1h);
    half.ProcessedCount = 1;
    ASSERT_TRUE(db->EmailJobSet(half));
    AddMessages(*db, "half", two);
    ASSERT_TRUE(db->EmailJobSet(Row("empty", "17", true, 0, "host-1", 1h)));
    ASSERT_TRUE(db->EmailJobSet(Row("named", "abc", true, 2, "host-1", 1h)));
    ASSERT_TRUE(db->EmailJobSet(Row("zero", "0", true, 2, "host-1", 1h)));
    ASSERT_TRUE(db->EmailJobSet(Row("elsewhere", "17", true, 2, "host-2", 1h)));
    sender->Close();
    sender = make(session, "host-1");

    ASSERT_TRUE(testsupport::WaitUntil([&] { return status("half").Status == "done"; }, "resumed job done"));
    EXPECT_EQ(templates->Sent(), std::vector<std::string>{"b@x"}) << "from its ProcessedCount on";
    auto state = [&](const std::string& id) {
        auto r = db->EmailJobsGetByID(id);
        EXPECT_TRUE(r && r->second);
        return r ? r->first : tavrodb::EmailJob{};
    };
    for (const char* id : {"empty", "named", "zero"}) {
        EXPECT_EQ(state(id).Status, "canceled") << id;
        EXPECT_FALSE(state(id).Running) << id;
    }
    EXPECT_EQ(state("elsewhere").Status, "processing") << "another instance's";
    EXPECT_TRUE(state("elsewhere").Running);
}

TEST_P(DBJobs, PurgeDeletesOldFinishedJobsOfThisInstance) {
    ASSERT_TRUE(db->EmailJobSet(Row("old", "17", false, 1, "host-1", 11 * 24h)));
    AddMessages(*db, "old", {Msg(1, "a@x")});
    ASSERT_TRUE(db->EmailJobSet(Row("old-running", "17", true, 1, "host-1", 11 * 24h)));
    ASSERT_TRUE(db->EmailJobSet(Row("young", "17", false, 1, "host-1", 9 * 24h)));
    ASSERT_TRUE(db->EmailJobSet(Row("old-elsewhere", "17", false, 1, "host-2", 11 * 24h)));
    sender->Close();
    // Restarted with a session: the running one is resumed (and fails without messages), then purged later.
    sender = make(session, "host-1");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !db->EmailJobsGetByID("old")->second; }, "old job deleted"));
    auto left = db->EmailJobMessagesGetWithFilter("EmailJobID=?", {std::string("old")}, "", 0);
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty()) << "its messages first";
    for (const char* id : {"young", "old-elsewhere"}) EXPECT_TRUE(db->EmailJobsGetByID(id)->second) << id;
}

// A change given up after its attempts ends the job with the step's text instead of leaving it running.
TEST_P(DBJobs, AChangeGivenUpEndsTheJob) {
    templates->messages = {Msg(1, "a@x"), Msg(2, "b@x")};
    templates->sendGate.Shut();
    auto job = create();
    ASSERT_TRUE(job);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return templates->sendGate.Waiting() == 1; }, "first send"));
    ASSERT_TRUE(db->Handle().Exec("ALTER TABLE emailJobs RENAME COLUMN ErrorCount TO ErrorCount2"));
    templates->sendGate.Open();
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            auto r = db->Handle().QueryRow("SELECT Running+0 FROM emailJobs WHERE ID=?", {job->ID});
            return r && std::get<std::int64_t>(r->front()) == 0;
        },
        "job stopped"));
    auto r = db->Handle().QueryRow("SELECT Status, Error FROM emailJobs WHERE ID=?", {job->ID});
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(std::get<std::string>((*r)[0]), "error");
    EXPECT_EQ(std::get<std::string>((*r)[1]).rfind("error saving counts: ", 0), 0u) << std::get<std::string>((*r)[1]);
    EXPECT_EQ(templates->Sent().size(), 1u);
}

}  // namespace
}  // namespace tavro::emailsender
