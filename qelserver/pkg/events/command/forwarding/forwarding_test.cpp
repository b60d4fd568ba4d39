#include "qelserver/pkg/events/command/forwarding/forwarding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventmodel/variant/variant.h"
#include "lib/log/log.h"
#include "lib/qelbase/qelconn/jobserver/jobserver.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/command/jobsync/storetx.h"
#include "qelserver/pkg/events/events.h"
#include "qelserver/pkg/server/connections/connections.h"

namespace qelserver::events::command::forwarding {
namespace {

namespace jobserver = lib::qelbase::qelconn::jobserver;
namespace errors = lib::log::errors;
using lib::testsupport::WaitUntil;

// What the scripted target saw of one job.
struct Seen {
    std::string kind;  // "1/8"
    std::vector<std::string> param;
    std::string body;
    std::int64_t jobID;
    std::string connName, user, token;
};

// A stand-in target that answers the start jobs of a mirror and records every job in order.
class Target {
public:
    struct Script {
        bool isPublic = false;
        std::int64_t loginResult = 0;  // answer to 1/14
        std::string blockOn{};         // first parameter of a job that waits at the gate
        std::string breakOn{};         // first parameter of a job that ends the connection
    };

    explicit Target(Script s) : script_(std::move(s)), server_(handler()) {}
    Target(Script s, jobserver::TLSIdentity tls) : script_(std::move(s)), server_(handler(), std::move(tls)) {}
    ~Target() { gate_.Open(); }

    int Port() const { return server_.Port(); }
    int Connections() const { return server_.Connections(); }
    std::vector<Seen> Jobs() const {
        std::lock_guard lock(mu_);
        return jobs_;
    }
    std::vector<std::string> Kinds() const {
        std::vector<std::string> out;
        for (const Seen& s : Jobs()) out.push_back(s.kind);
        return out;
    }
    testing::AssertionResult WaitJobs(std::size_t n) const {
        return WaitUntil([&] { return Jobs().size() >= n; }, std::to_string(n) + " jobs at the target");
    }
    void Open() { gate_.Open(); }

private:
    jobserver::Script handler() {
        return [this](const jobserver::Job& req, jobserver::Session& s) {
            const auto& j = req.Job;
            {
                std::lock_guard lock(mu_);
                jobs_.push_back({std::to_string(j.Category) + "/" + std::to_string(j.SubCategory), j.Param, j.DataBytes,
                                 j.ForeignID, j.ConnectionName, j.UserNameForHistory, j.AuthToken});
            }
            const std::string first = j.ParamOr(0);
            if (!script_.blockOn.empty() && first == script_.blockOn) gate_.Wait({});
            if (!script_.breakOn.empty() && first == script_.breakOn) return s.Break();
            if (j.Category == 1 && j.SubCategory == 15)
                s.Answer(j.Respond(script_.isPublic ? 1 : 0, ""));
            else if (j.Category == 1 && j.SubCategory == 14 && script_.loginResult < 0)
                s.Answer(j.Respond(script_.loginResult, R"({"error":"login refused"})"));
            else if (j.Category == 1 && j.SubCategory == 8)
                s.Answer(j.Respond(0, "ABCDE"));
            else if (j.Category == 21 && first == "settings/ExternalSettingsVersionIDs")
                s.Answer(j.Respond(1, R"(["a:Logo--3"])"));
            else
                s.Answer(j.Respond(0, ""));
        };
    }

    const Script script_;
    lib::testsupport::Gate gate_;
    mutable std::mutex mu_;
    std::vector<Seen> jobs_;
    jobserver::JobServer server_;
};

// The event being mirrored: its engine, and a write path whose hook hands every job to the mirrors.
class ForwardingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(database::sqlite::SQLite(source_).Create());
        auto e = engine::NewQELFile(source_, {});
        ASSERT_TRUE(e) << e.error().Text();
        engine_ = std::move(*e);
        ASSERT_TRUE(engine_->Settings->SaveValue("EventName", eventmodel::variant::RString("Mirror run"), 0, 0));
    }
    void TearDown() override {
        mirrors_.clear();
        if (engine_) (void)engine_->Close(false);
    }

    // A mirror of the event; jobs written through Write reach it.
    Forwarding& Mirror(bool isBackup, Options o) {
        mirrors_.push_back(std::make_unique<Forwarding>(*engine_, sync_, isBackup, std::move(o)));
        return *mirrors_.back();
    }
    // Runs a write job that changes nothing; the hook forwards it.
    void Write(const std::string& path, std::string body = {}) {
        lib::qelbase::job::QELJob job{.ForeignID = 77,
                                      .Category = 21,
                                      .SubCategory = 1,
                                      .Param = {path, "1"},
                                      .DataBytes = std::move(body),
                                      .ConnectionName = "desk",
                                      .AuthToken = "t0k3n",
                                      .UserNameForHistory = "anna"};
        EXPECT_FALSE(sync_.WriteJob(false, job, [] { return Error{}; }));
    }

    lib::testsupport::CapturedLog log_{lib::log::Level::Info};
    lib::testsupport::TempDir dir_{"forwarding"};
    const std::string source_ = dir_.File("source.qel");
    std::unique_ptr<engine::Engine> engine_;
    jobsync::NoTransaction transaction_;
    std::vector<std::unique_ptr<Forwarding>> mirrors_;
    jobsync::Sync sync_{transaction_, [this](const QELJob& job, bool) {
                            for (auto& m : mirrors_) m->ForwardJob(job);
                        }};
};

TEST_F(ForwardingTest, LiveBackupSendsNewFileMarkUploadAndThenTheWritesInOrder) {
    Target target({});
    Forwarding& backup = Mirror(true, {.backupPort = target.Port()});
    EXPECT_TRUE(backup.IsBackup());
    EXPECT_FALSE(backup.IsRunning());
    Write("before/start");  // stopped: not remembered, the upload carries it

    const std::string copy = dir_.File("copy.qel");
    auto err = backup.Start("127.0.0.1", copy, "");
    ASSERT_FALSE(err) << err.Text();
    EXPECT_TRUE(backup.IsRunning());
    for (int i = 1; i <= 3; ++i) Write("w" + std::to_string(i), "body" + std::to_string(i));
    ASSERT_TRUE(target.WaitJobs(9));

    const auto jobs = target.Jobs();
    // The upload replaces the file that the first mark marked: the replacing one is marked again.
    EXPECT_EQ(target.Kinds(),
              (std::vector<std::string>{"1/15", "1/8", "21/1", "1/99", "16/1", "1/99", "21/1", "21/1", "21/1"}));
    EXPECT_EQ(jobs[1].param, (std::vector<std::string>{copy, "1", "", "", "", "1"}));
    EXPECT_EQ(jobs[1].connName, "LiveBackup");
    EXPECT_EQ(jobs[4].param, (std::vector<std::string>{"2"}));
    ASSERT_FALSE(jobs[4].body.empty());
    EXPECT_EQ(static_cast<unsigned char>(jobs[4].body[0]), 0x78);  // zlib
    for (int i = 1; i <= 3; ++i) {
        const Seen& w = jobs[5 + i];
        EXPECT_EQ(w.param, (std::vector<std::string>{"w" + std::to_string(i), "1"}));
        EXPECT_EQ(w.body, "body" + std::to_string(i));
        // Replayed jobs carry no job ID, names or token of this server's client.
        EXPECT_EQ(w.jobID, 0);
        EXPECT_EQ(w.connName + w.user + w.token, "");
    }
    for (const Seen& s : {jobs[3], jobs[4], jobs[5]}) {
        EXPECT_EQ(s.jobID, 0) << s.kind;
        if (s.kind == "1/99") {
            EXPECT_TRUE(s.param.empty() && s.body.empty());
        }
    }
    EXPECT_GT(backup.Info().BytesSent, 0);

    backup.Stop();
    EXPECT_FALSE(backup.IsRunning());
    EXPECT_EQ(backup.Info().BytesSent, 0);
    EXPECT_EQ(backup.Info().BytesReceived, 0);
    EXPECT_TRUE(log_.sink->Has("Backup: started...")) << log_.sink->Text();
    EXPECT_TRUE(log_.sink->Has("Backup: stopped..."));
    EXPECT_FALSE(log_.sink->Has("t0k3n"));
}

TEST_F(ForwardingTest, LiveBackupRefusesItsOwnFileAndPublicServers) {
    Target target({.isPublic = true});
    Forwarding& backup = Mirror(true, {.backupPort = target.Port()});
    std::string upper = source_;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    auto same = backup.Start("127.0.0.1", upper, "");
    EXPECT_EQ(same.Text(), "backup file cannot be the same as event engine");
    EXPECT_EQ(errors::No(same), -400);
    EXPECT_EQ(target.Connections(), 0);

    auto pub = backup.Start("127.0.0.1", dir_.File("copy.qel"), "");
    EXPECT_EQ(pub.Text(), "cannot use public server for live backup");
    EXPECT_FALSE(backup.IsRunning());
    EXPECT_EQ(target.Kinds(), (std::vector<std::string>{"1/15"}));
}

TEST_F(ForwardingTest, ForwarderOverTLSLogsInOnlyAtPublicServers) {
    const auto ca = jobserver::MakeTestCA({"IP:127.0.0.1"});
    struct Case {
        std::string name;
        Target::Script script;
        std::int64_t wantNo;  // 0: started
        std::vector<std::string> wantKinds;
    };
    const std::vector<Case> cases = {
        {"not public", {}, 0, {"1/15", "1/1", "21/1", "16/1"}},
        {"public", {.isPublic = true}, 0, {"1/15", "1/14", "1/1", "21/1", "16/1"}},
        {"login refused", {.isPublic = true, .loginResult = -401}, -42, {"1/15", "1/14"}},
        {"login failed otherwise", {.isPublic = true, .loginResult = -403}, -403, {"1/15", "1/14"}},
    };
    for (const Case& c : cases) {
        Target target(c.script, ca.Server);
        Forwarding& fwd = Mirror(false, {.forwardPort = target.Port(), .extraRootsPEM = ca.CAPEM});
        auto err = fwd.Start("127.0.0.1", "QRSTU", "user-token");
        EXPECT_EQ(errors::No(err), c.wantNo) << c.name << ": " << err.Text();
        EXPECT_EQ(fwd.IsRunning(), c.wantNo == 0) << c.name;
        ASSERT_TRUE(target.WaitJobs(c.wantKinds.size())) << c.name;
        EXPECT_EQ(target.Kinds(), c.wantKinds) << c.name;
        const auto jobs = target.Jobs();
        if (c.wantKinds[1] == "1/14") {
            EXPECT_EQ(jobs[1].token, "user-token") << c.name;
            EXPECT_EQ(jobs[1].param, (std::vector<std::string>{"", "", ""})) << c.name;
        }
        if (c.wantNo == 0) {
            EXPECT_EQ(jobs[jobs.size() - 3].param, (std::vector<std::string>{"", "", "QRSTU", "", "1"})) << c.name;
            EXPECT_EQ(jobs[jobs.size() - 3].connName, "Forwarder") << c.name;
        }
        fwd.Stop();
    }
    EXPECT_TRUE(log_.sink->Has("Forwarding: login failed"));

    // A certificate from a CA the forwarder does not trust: no connection.
    Target target({}, ca.Server);
    Forwarding& untrusting = Mirror(false, {.forwardPort = target.Port()});
    auto err = untrusting.Start("127.0.0.1", "QRSTU", "");
    EXPECT_EQ(errors::No(err), -44) << err.Text();
    EXPECT_TRUE(log_.sink->Has("starting forwarding externally failed"));
}

TEST_F(ForwardingTest, DisconnectStopsAndRestartStartsAgainWithOneSender) {
    Target target({.breakOn = "break"});
    Forwarding& backup = Mirror(true, {.backupPort = target.Port()});
    ASSERT_FALSE(backup.Start("localhost", dir_.File("copy.qel"), ""));
    Write("break");
    ASSERT_TRUE(WaitUntil([&] { return !backup.IsRunning(); }, "the mirror stopped"));
    EXPECT_TRUE(log_.sink->Has("Backup: forwarding connection disconnected"));
    Write("lost");  // stopped: ignored

    // Quick restarts while writes go on: each start ends the one before, its sender included, so every
    // write after the last start reaches the last connection once, in order.
    lib::testsupport::Threads writers;
    writers.Start([&](std::stop_token st) {
        while (!st.stop_requested()) Write("noise");
    });
    for (int i = 0; i < 5; ++i) {
        auto err = backup.Restart("");
        ASSERT_FALSE(err) << err.Text();
    }
    writers.StopAndJoin();
    for (int i = 0; i < 20; ++i) Write("after" + std::to_string(i));
    auto after = [&] {
        std::vector<std::string> out;
        for (const Seen& s : target.Jobs())
            if (s.param.size() == 2 && s.param[0].starts_with("after")) out.push_back(s.param[0]);
        return out;
    };
    ASSERT_TRUE(WaitUntil([&] { return after().size() >= 20; }, "the writes after the restarts"));
    const auto got = after();
    ASSERT_EQ(got.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(got[i], "after" + std::to_string(i));
    EXPECT_EQ(target.Connections(), 6);
    EXPECT_TRUE(backup.IsRunning());
    EXPECT_FALSE(log_.sink->Has("error sending job")) << log_.sink->Text();
    for (const Seen& s : target.Jobs()) EXPECT_NE(s.param.empty() ? "" : s.param[0], "lost");
}

// The target ends the connection while the mirror is destroyed: the connection's disconnect call
// runs on its reader at the same moment, and must neither reach the destroyed mirror nor keep its
// tasks alive past it (run under the address sanitizer).
TEST_F(ForwardingTest, AMirrorDestroyedWhileItsTargetDisconnectsLeavesNothingRunning) {
    Target target({.breakOn = "break"});
    for (int i = 0; i < 20; ++i) {
        Forwarding& backup = Mirror(true, {.backupPort = target.Port()});
        ASSERT_FALSE(backup.Start("127.0.0.1", dir_.File("copy.qel"), ""));
        backup.ForwardJob(QELJob{.Category = 21, .SubCategory = 1, .Param = {"break", "1"}});
        // Every other round the reader has begun its disconnect call before the mirror goes.
        if (i % 2) {
            ASSERT_TRUE(WaitUntil([&] { return !backup.IsRunning(); }, "the disconnect seen"));
        }
        mirrors_.clear();
    }
    EXPECT_EQ(target.Connections(), 20);
}

TEST(JobQueueTest, WarningsAndTheStopFollowLengthAndIdleTime) {
    using internal::JobQueue;
    struct Case {
        std::string name;
        std::size_t pushes;
        std::int64_t idleSeconds;  // since the last send, at the last push
        std::vector<std::size_t> warnings;
        bool tooLong;
    };
    const std::vector<Case> cases = {
        {"120 queued", 120, 0, {}, false},
        {"200 queued", 200, 0, {150, 200}, false},
        {"501 queued, a send 10 minutes ago", 501, 600, {150, 200, 250, 300, 350, 400, 450, 500}, false},
        {"501 queued, nothing sent for 15 minutes", 501, 901, {150, 200, 250, 300, 350, 400, 450, 500}, true},
        {"500 queued, nothing sent for an hour", 500, 3600, {150, 200, 250, 300, 350, 400, 450, 500}, false},
    };
    auto job = std::make_shared<const lib::qelbase::job::QELJob>();
    for (const Case& c : cases) {
        JobQueue q;
        EXPECT_EQ(q.Push(job, [] { return std::int64_t(0); }).verdict, JobQueue::Verdict::refused) << c.name;
        q.Reset(7);
        q.MarkSent(1000);
        std::vector<std::size_t> warned;
        JobQueue::Pushed last{};
        for (std::size_t i = 0; i < c.pushes; ++i) {
            last = q.Push(job, [&] { return 1000 + c.idleSeconds; });
            if (last.verdict == JobQueue::Verdict::warn) warned.push_back(last.length);
        }
        EXPECT_EQ(warned, c.warnings) << c.name;
        EXPECT_EQ(last.verdict == JobQueue::Verdict::tooLong, c.tooLong) << c.name;
        EXPECT_EQ(last.generation, 7u) << c.name;
        q.Reset(0);
        EXPECT_EQ(q.Size(), 0u) << c.name;
    }
}

// The queue reuses its storage: jobs taken off while others arrive, across its wrap and while it
// grows with a part taken off, still leave in the order they came, and a reset drops them all.
TEST(JobQueueTest, JobsLeaveInTheOrderTheyCameWhileTheQueueWrapsAndGrows) {
    using internal::JobQueue;
    JobQueue q;
    q.Reset(3);
    const auto now = [] { return std::int64_t(0); };
    std::int64_t nextIn = 0, nextOut = 0;
    const auto push = [&](int n) {
        for (int i = 0; i < n; ++i) {
            auto j = std::make_shared<lib::qelbase::job::QELJob>();
            j->ID = nextIn++;
            ASSERT_NE(q.Push(std::move(j), now).verdict, JobQueue::Verdict::refused);
        }
    };
    const auto pop = [&](int n) {
        for (int i = 0; i < n; ++i) {
            JobRef j = q.Pop();
            ASSERT_TRUE(j);
            ASSERT_EQ(j->ID, nextOut++);
        }
    };
    // 200 in, 150 out, 300 in: the ring has wrapped when it must grow.
    push(200);
    pop(150);
    push(300);
    pop(50);
    push(1000);
    EXPECT_EQ(q.Size(), 1300u);
    pop(1300);
    EXPECT_FALSE(q.Pop());
    push(10);
    q.Reset(0);
    EXPECT_FALSE(q.Pop());
    EXPECT_EQ(q.Push(std::make_shared<const lib::qelbase::job::QELJob>(), now).verdict, JobQueue::Verdict::refused);
}

TEST_F(ForwardingTest, AStalledTargetStopsTheMirrorWithoutHoldingUpTheWritePath) {
    memdb::gen::locked::ManualClock clock(1'700'000'000);
    Target target({.blockOn = "big"});
    Forwarding& backup = Mirror(true, {.backupPort = target.Port(), .clock = &clock});
    ASSERT_FALSE(backup.Start("127.0.0.1", dir_.File("copy.qel"), ""));

    // A job far larger than the socket buffers: the target stops reading inside it, so the sender
    // stays in its write and nothing more is sent.
    auto big = std::make_shared<const QELJob>(
        QELJob{.Category = 21, .SubCategory = 1, .Param = {"big", "1"}, .DataBytes = std::string(32 << 20, 'x')});
    backup.ForwardJob(big);
    auto small = std::make_shared<const QELJob>(QELJob{.Category = 21, .SubCategory = 1, .Param = {"small", "1"}});
    for (int round = 0; round < 3 && backup.IsRunning(); ++round) {
        clock.Advance(std::chrono::seconds(901));
        for (int i = 0; i < 600 && backup.IsRunning(); ++i) backup.ForwardJob(small);
    }
    EXPECT_FALSE(backup.IsRunning());
    EXPECT_TRUE(log_.sink->Has("Backup: queue too long"));
    EXPECT_TRUE(log_.sink->Has("Backup: warning, now 150 jobs in queue"));
    EXPECT_FALSE(log_.sink->Has("now 120 jobs"));
    target.Open();
    backup.Stop();
}

// The event server of this project as the target.
class EventServerTarget {
public:
    explicit EventServerTarget(server::connections::Options o = {}) : conns(withFreePort(std::move(o)), registry) {
        if (!conns.Listen()) throw std::runtime_error("listen failed");
        accept_ = std::jthread([this] { conns.Run(); });
    }
    ~EventServerTarget() {
        conns.ShutDown();
        accept_.join();
    }
    int Port() const { return conns.Port(); }

    Registry registry;
    server::connections::Connections conns;

private:
    static server::connections::Options withFreePort(server::connections::Options o) {
        o.port = 0;
        return o;
    }
    std::jthread accept_;
};

TEST_F(ForwardingTest, LiveBackupToAnEventServerOverwritesOnlyForLoopbackNames) {
    EventServerTarget target;
    struct Case {
        std::string host;
        bool overwrites;
    };
    for (const Case& c : {Case{"127.0.0.1", true}, Case{"localhost", true}, Case{"LOCALHOST", false}}) {
        const std::string copy = dir_.File("copy-" + c.host + ".qel");
        ASSERT_TRUE(database::sqlite::SQLite(copy).Create());
        Forwarding& backup = Mirror(true, {.backupPort = target.Port()});
        auto err = backup.Start(c.host, copy, "");
        if (!c.overwrites) {
            EXPECT_EQ(err.Text(), "file existing") << c.host;
            EXPECT_FALSE(backup.IsRunning());
            continue;
        }
        ASSERT_FALSE(err) << c.host << ": " << err.Text();
        // The target holds the uploaded event under the backup's file name.
        ASSERT_TRUE(WaitUntil(
            [&] {
                auto ev = target.registry.GetEvent(copy, "");
                return ev && ev->EventName() == "Mirror run";
            },
            "the upload replaced the target's file"))
            << c.host;
        // The replacing file is marked as a backup too: the target lists no open file.
        ASSERT_TRUE(WaitUntil([&] { return target.registry.GetFileList("", {}) == "null"; }, "the backup marked"))
            << c.host << ": " << target.registry.GetFileList("", {}).value_or("");
        // A job the target refuses is counted and logged.
        Write("nothing/here");
        ASSERT_TRUE(WaitUntil([&] { return backup.RejectedJobs() == 1; }, "the refusal counted")) << c.host;
        EXPECT_TRUE(backup.IsRunning());
        backup.Stop();
    }
    EXPECT_TRUE(log_.sink->Has("Backup: job failed on the target:")) << log_.sink->Text();
    EXPECT_TRUE(log_.sink->Has("command unknown"));
}

TEST_F(ForwardingTest, LiveBackupLogsInWithTheJobKey) {
    EventServerTarget target({.jobKey = "k3y-of-both", .admitLoopback = false});
    Forwarding& without = Mirror(true, {.backupPort = target.Port()});
    auto err = without.Start("127.0.0.1", dir_.File("a.qel"), "");
    EXPECT_EQ(errors::No(err), -401) << err.Text();
    Forwarding& with = Mirror(true, {.backupPort = target.Port(), .jobKey = "k3y-of-both"});
    err = with.Start("127.0.0.1", dir_.File("b.qel"), "");
    EXPECT_FALSE(err) << err.Text();
    EXPECT_TRUE(with.IsRunning());
    EXPECT_FALSE(log_.sink->Has("k3y-of-both"));
}

}  // namespace
}  // namespace qelserver::events::command::forwarding
