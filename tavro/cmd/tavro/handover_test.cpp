#include "tavro/cmd/tavro/handover.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/helpers/hash.h"
#include "lib/helpers/resources/resources.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"

extern "C" char** environ;

namespace tavro::cmd::tavro {
namespace {

namespace errors = lib::log::errors;
namespace fs = std::filesystem;
using lib::testsupport::TempDir;

// A data folder of its own and a local session whose pool records the files it is asked to open.
class HandOver : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", home_.Path().c_str(), 1);
        ASSERT_TRUE(lib::helpers::resources::Init(home_.Path().string(), "TAVRO"));
        ipcFile_ = (fs::path(lib::helpers::resources::DynamicDir()) / "TAVRO.dat").string();
        auto pool = std::make_shared<sessions::ConnectionPool>([this](const std::string& path, bool) -> errors::Result<sessions::OpenedFile> {
            opened_.push_back(path);
            return sessions::OpenedFile{"ev" + std::to_string(opened_.size()), nullptr, 0};
        });
        local_ = std::make_shared<sessions::Session>(sessions::Row{.SessID = "0"}, pool);
        ASSERT_TRUE(events_.Write("a.ses", "x"));
        ASSERT_TRUE(events_.Write("b.ses", "x"));
    }
    void writeIPC(std::string_view content) { std::ofstream(ipcFile_, std::ios::binary) << content; }
    bool ipcExists() const { return fs::exists(ipcFile_); }

    TempDir home_{"handover"};
    TempDir events_{"events"};
    std::string ipcFile_;
    std::vector<std::string> opened_;
    std::shared_ptr<sessions::Session> local_;
};

TEST_F(HandOver, SecondStartHandsExistingPathsToThePoll) {
    lib::testsupport::CapturedLog log;
    const auto cwd = fs::current_path();
    fs::current_path(events_.Path());
    auto ok = forwardEventOpen({"missing.ses", "b.ses", "--port", events_.File("a.ses")});
    fs::current_path(cwd);
    ASSERT_TRUE(ok) << ok.error().Text();
    ASSERT_TRUE(ipcExists());
    EXPECT_FALSE(fs::exists(ipcFile_ + ".tmp"));
    EXPECT_EQ(fs::status(ipcFile_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream in(ipcFile_, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    const auto json = lib::helpers::DecodeBase64(content);
    ASSERT_TRUE(json) << content;
    EXPECT_EQ(*json, R"({"files":[")" + events_.File("b.ses") + R"(",")" + events_.File("a.ses") + R"("]})");

    pollIPC(*local_);
    EXPECT_EQ(opened_, (std::vector<std::string>{events_.File("b.ses"), events_.File("a.ses")}));
    EXPECT_FALSE(ipcExists());
    EXPECT_TRUE(log.sink->Has("Finished opening event.")) << log.sink->Text();
    EXPECT_EQ(local_->Pool()->CountEventConns(), 2);
}

TEST_F(HandOver, PollCases) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> opened;
        const char* logged;
    };
    const std::string a = events_.File("a.ses");
    const std::vector<Case> cases = {
        {"no paths", lib::helpers::EncodeBase64(R"({"files":null})"), {}, "Finished opening event."},
        {"first path missing", lib::helpers::EncodeBase64(R"({"files":["/nowhere/x.ses",")" + a + R"("]})"), {a},
         "event file not found"},
        {"empty path", lib::helpers::EncodeBase64(R"({"files":["",")" + a + R"("]})"), {a}, "no event file given"},
        {"half written", lib::helpers::EncodeBase64(R"({"files":[")" + a + R"("]})").substr(0, 10), {}, "failed to decode ipc file"},
        {"not the record", lib::helpers::EncodeBase64(R"({"files":[")" + a + R"(", 3]})"), {}, "failed to unmarshall ipc data"},
        {"foreign", "hello world", {}, "failed to decode ipc file"},
    };
    for (const auto& c : cases) {
        lib::testsupport::CapturedLog log;
        opened_.clear();
        (void)local_->Pool()->Close();
        writeIPC(c.content);
        pollIPC(*local_);
        EXPECT_EQ(opened_, c.opened) << c.name;
        EXPECT_TRUE(log.sink->Has(c.logged)) << c.name << ": " << log.sink->Text();
        EXPECT_FALSE(ipcExists()) << c.name << ": the poll always removes the file";
    }
    lib::testsupport::CapturedLog log;
    pollIPC(*local_);
    EXPECT_FALSE(log.sink->Has("Starting opening event.")) << "no file, no work";
}

TEST_F(HandOver, LeftoverRemovedAtStartAndNotOpened) {
    writeIPC(lib::helpers::EncodeBase64(R"({"files":[")" + events_.File("a.ses") + R"("]})"));
    auto poll = startIPCService(local_);
    EXPECT_FALSE(ipcExists());
    poll->ShutDown(true);
    EXPECT_TRUE(opened_.empty());
}

TEST_F(HandOver, OpenLocalEventErrors) {
    EXPECT_EQ(openLocalEvent(*local_, "").error().Text(), "no event file given");
    EXPECT_EQ(openLocalEvent(*local_, events_.File("none.ses")).error().Text(), "event file not found");
    sessions::Session failing(sessions::Row{.SessID = "0"}, std::make_shared<sessions::ConnectionPool>([](const std::string&, bool) -> errors::Result<sessions::OpenedFile> {
        return std::unexpected(errors::New("no event server"));
    }));
    EXPECT_EQ(openLocalEvent(failing, events_.File("a.ses")).error().Text(), "failed to open event file");
    EXPECT_TRUE(openLocalEvent(*local_, events_.File("a.ses")));
}

TEST(IsRunning, InjectedLists) {
    const Process self{100, 1000, 7, 42};
    struct Case {
        const char* name;
        std::vector<Process> list;
        bool running;
    };
    const std::vector<Case> cases = {
        {"only us", {self}, false},
        {"another instance", {self, {200, 1000, 7, 42}}, true},
        {"other user", {self, {200, 1001, 7, 42}}, false},
        {"other executable", {self, {200, 1000, 7, 43}}, false},
        {"same inode on another device", {self, {200, 1000, 8, 42}}, false},
        {"empty list", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(isRunning(c.list, self), c.running) << c.name;
}

// Started as a child by the test below: waits until its standard input closes.
TEST(IsRunning, DISABLED_ChildWaits) {
    char c;
    while (::read(0, &c, 1) > 0) {
    }
}

TEST(IsRunning, SeesASecondProcessOfThisExecutable) {
    ASSERT_TRUE(selfProcess());
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args{exe, "--gtest_also_run_disabled_tests", "--gtest_filter=IsRunning.DISABLED_ChildWaits"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    EXPECT_TRUE(lib::testsupport::WaitUntil([] { return isRunning(); }, "the child counted as a running instance"));
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(lib::testsupport::WaitUntil([] { return !isRunning(); }, "no instance once the child ended"));
}

}  // namespace
}  // namespace tavro::cmd::tavro
