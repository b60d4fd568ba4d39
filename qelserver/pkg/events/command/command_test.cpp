#include "qelserver/pkg/events/command/command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/log/log.h"
#include "lib/qelbase/qelconn/jobserver/jobserver.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::command {
namespace {

namespace jobserver = lib::qelbase::qelconn::jobserver;
namespace errors = lib::log::errors;
using eventmodel::decimal::FromInt;
using lib::qelbase::job::QELJob;

// A live-backup target on loopback that accepts the start jobs and records the first parameter of
// every API job it is sent.
class BackupTarget {
public:
    BackupTarget()
        : server_([this](const jobserver::Job& req, jobserver::Session& s) {
              const QELJob& j = req.Job;
              if (j.Category == 21) {
                  std::lock_guard lock(mu_);
                  paths_.push_back(j.ParamOr(0));
              }
              s.Answer(j.Respond(0, j.Category == 1 && j.SubCategory == 8 ? "ABCDE" : ""));
          }) {}

    int Port() const { return server_.Port(); }
    std::vector<std::string> Paths() const {
        std::lock_guard lock(mu_);
        return paths_;
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> paths_;
    jobserver::JobServer server_;
};

// A calculated part of the event that counts its recalculations.
struct Probe final : engine::dependencies::dependency::SourceEntity {
    void Update(const memdb::gen::PartIDList& pids) override {
        updated.insert(updated.end(), pids.begin(), pids.end());
    }
    memdb::gen::PartIDList updated;
};

class CommandsTest : public engine::enginetest::EventFixture {
protected:
    CommandsTest() {
        eventmodel::Contest c;
        c.ID = 1;
        c.Name = "10 km";
        c.Laps = 1;
        AddContest(c);
        AddTimingPoint("Finish");
        runner = AddParticipant(7, 1);
        Solve();
    }
    ~CommandsTest() override {
        commands->Close();
        if (probeID >= 0) Graph().UnregisterEntity(probeID);
    }

    // The engine is the fixture's; the commands only borrow it.
    std::shared_ptr<Commands> Make(Options options = {}) {
        options.clock = &Clock();
        return NewCommands(std::shared_ptr<engine::Engine>(std::shared_ptr<engine::Engine>(), &E()), options);
    }
    static QELJob Job(std::string path) { return QELJob{.Category = 21, .SubCategory = 1, .Param = {std::move(path)}}; }
    std::int64_t General() { return E().ModJobIDs->GetMIDGeneral(); }
    std::int64_t Settings() { return E().ModJobIDs->GetMIDSettings(); }

    lib::testsupport::CapturedLog log_{lib::log::Level::Info};
    memdb::gen::PartID runner = 0;
    Probe probe;
    std::int64_t probeID = -1;
    std::shared_ptr<Commands> commands = Make();
};

TEST_F(CommandsTest, TheSettingsCounterFollowsOnlyWritesThatChangeTheConfiguration) {
    const std::int64_t general = General(), settings = Settings();
    EXPECT_FALSE(commands->Sync().WriteJob(false, Job("times/add"), [] { return errors::Error(); }));
    EXPECT_EQ(General(), general + 1);
    EXPECT_EQ(Settings(), settings);
    EXPECT_FALSE(commands->Sync().WriteJob(true, Job("contests/save"), [] { return errors::Error(); }));
    EXPECT_EQ(General(), general + 2);
    EXPECT_EQ(Settings(), General());
    // The groups write through the same path: a participant write, then a settings write.
    EXPECT_FALSE(commands->Participants.SwapBibs(runner, AddParticipant(8, 1), Job("part/swapbibs")));
    EXPECT_EQ(General(), general + 3);
    EXPECT_EQ(Settings(), general + 2);
    EXPECT_FALSE(commands->Settings.SaveSetting("EventName", 0, 0, "", "Run", Job("settings/savesetting")));
    EXPECT_EQ(General(), general + 4);
    EXPECT_EQ(Settings(), General());
}

TEST_F(CommandsTest, FailedAndCrashedWritesAreCountedSolvedAndHandedToTheLiveBackup) {
    BackupTarget target;
    commands->Close();
    commands = Make({.forwarding = {.backupPort = target.Port()}});
    commands->Sync().WriteJob(false, Job("before/start"), [] { return errors::Error(); });
    lib::testsupport::TempDir dir("commands-backup");
    ASSERT_FALSE(commands->Backup.Start("127.0.0.1", dir.File("copy.qel"), ""));
    const std::int64_t before = General();
    probeID = Graph().RegisterEntity("Probe", "", probe);

    const errors::Error refused =
        commands->Sync().WriteJob(false, Job("rawdata/deleteid?id=99"), [] { return errors::New("99 not found"); });
    EXPECT_EQ(refused.Text(), "99 not found");
    // A change that stored part of its work and then crashed: the part is committed, recalculated,
    // counted and mirrored, and the caller is told it failed.
    const errors::Error crashed = commands->Sync().WriteJob(false, Job("times/add"), [&]() -> errors::Error {
        AddRead(runner, "Finish", FromInt(120));
        Graph().EntityNeedsUpdate(probeID, runner);
        throw std::runtime_error("boom");
    });
    EXPECT_EQ(Job("").RespondError(crashed).Result, -500);
    EXPECT_EQ(General(), before + 2);
    EXPECT_EQ(probe.updated, memdb::gen::PartIDList{runner}) << "the graph was solved";
    EXPECT_TRUE(
        engine::enginetest::SameValue(Value("Finish.Read1", runner), eventmodel::variant::RDecimal(FromInt(120))));
    ASSERT_TRUE(lib::testsupport::WaitUntil(
        [&] { return !target.Paths().empty() && target.Paths().back() == "times/add"; }, "the crashed job mirrored"));
    // Behind the jobs of the start (the upload), both writes in order; nothing from before the start.
    const auto paths = target.Paths();
    ASSERT_GE(paths.size(), 2u);
    EXPECT_EQ(paths[paths.size() - 2], "rawdata/deleteid?id=99");
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "before/start"), 0);
    EXPECT_FALSE(commands->Forwarding.IsRunning());
}

TEST_F(CommandsTest, AWriteAnswersOnlyOnceTheTransactionItJoinedIsCommitted) {
    // Another task keeps the event file's transaction open across the write.
    std::promise<void> joined, finish;
    std::thread holder([&] {
        E().StartDBTransaction();
        joined.set_value();
        finish.get_future().wait();
        E().CommitDBTransaction();
    });
    joined.get_future().wait();
    std::promise<pid_t> writer;
    auto write = std::async(std::launch::async, [&] {
        writer.set_value(lib::testsupport::ThreadID());
        return commands->Sync().WriteJob(false, Job("times/add"), [&] {
            AddRead(runner, "Finish", FromInt(60));
            return errors::Error();
        });
    });
    ASSERT_TRUE(lib::testsupport::WaitUntilAsleep(writer.get_future().get(), "the writer waiting"));
    EXPECT_EQ(write.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "answered before the commit";
    finish.set_value();
    holder.join();
    EXPECT_FALSE(write.get());
}

TEST_F(CommandsTest, ReduceMemDropsArchiveAndChatOnlyAfter600SecondsOfDisuse) {
    ASSERT_TRUE(commands->Archives.CreateNewRegNo());
    ASSERT_TRUE(commands->Chat.GetMessages(0));
    Clock().Advance(std::chrono::seconds(599));
    commands->ReduceMem();
    EXPECT_TRUE(commands->Archives.IsLoaded());
    EXPECT_TRUE(commands->Chat.IsLoaded());
    Clock().Advance(std::chrono::seconds(1));
    commands->ReduceMem();
    EXPECT_FALSE(commands->Archives.IsLoaded());
    EXPECT_FALSE(commands->Chat.IsLoaded());

    SetSetting("ArchivesFileContent",
               eventmodel::variant::RString(R"({"Participants":[{"ID":3,"Lastname":"Neu","RegNo":"41"}]})"));
    auto regNo = commands->Archives.CreateNewRegNo();
    ASSERT_TRUE(regNo);
    EXPECT_EQ(*regNo, 42) << "loaded again from the setting";
}

TEST_F(CommandsTest, CloseStopsForwardingThenTheLiveBackup) {
    commands->Close();
    const std::string text = log_.sink->Text();
    const auto forwarding = text.find("Forwarding: stopping forwarding...");
    const auto backup = text.find("Backup: stopping forwarding...");
    ASSERT_NE(forwarding, std::string::npos) << text;
    ASSERT_NE(backup, std::string::npos) << text;
    EXPECT_LT(forwarding, backup);
}

}  // namespace
}  // namespace qelserver::events::command
