#include "tavro/cmd/tavro/handover.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/helpers/hash.h"
#include "lib/helpers/resources/resources.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"

namespace tavro::cmd::tavro {
namespace {

namespace errors = lib::log::errors;
namespace fs = std::filesystem;
using lib::testsupport::TempDir;
using namespace std::chrono_literals;

// A data folder of its own and a local session whose pool records the files it is asked to open.
class HandOver : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", home_.Path().c_str(), 1);
        ASSERT_TRUE(lib::helpers::resources::Init(home_.Path().string(), "TAVRO"));
        ipcFile_ = (fs::path(lib::helpers::resources::DynamicDir()) / "TAVRO.dat").string();
        auto pool = std::make_shared<sessions::ConnectionPool>(
            [this](const std::string& path, bool) -> errors::Result<sessions::OpenedFile> {
                opened_.push_back(path);
                return sessions::OpenedFile{"ev" + std::to_string(opened_.size()), nullptr, 0};
            });
        local_ = std::make_shared<sessions::Session>(sessions::Row{.SessID = "0"}, pool);
        ASSERT_TRUE(events_.Write("a.ses", "x"));
        ASSERT_TRUE(events_.Write("b.ses", "x"));
    }
    void writeIPC(std::string_view content) { std::ofstream(ipcFile_, std::ios::binary) << content; }
    bool ipcExists() const { return fs::exists(ipcFile_); }
    fs::path dataDir() const { return lib::helpers::resources::DynamicDir(); }
    // Writes a hand-over file as a start would: the record in base64 (a text that is not JSON as is).
    void writeAs(const std::string& name, std::string_view json) {
        std::ofstream(dataDir() / name, std::ios::binary)
            << (json.starts_with('{') ? lib::helpers::EncodeBase64(json) : std::string(json));
    }
    // The hand-over files in the data folder (answers included).
    std::vector<std::string> leftInDataDir() const {
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dataDir())) {
            const std::string n = e.path().filename().string();
            if (n.starts_with("TAVRO.") && n != "TAVRO.lock") left.push_back(n);
        }
        return left;
    }

    TempDir home_{"handover"};
    TempDir events_{"events"};
    std::string ipcFile_;
    std::vector<std::string> opened_;
    std::shared_ptr<sessions::Session> local_;
};

TEST_F(HandOver, SecondStartHandsExistingPathsToThePollAndReadsItsAnswer) {
    lib::testsupport::CapturedLog log;
    const auto cwd = fs::current_path();
    fs::current_path(events_.Path());
    auto name = writeHandOver({"missing.ses", "b.ses", "--port", events_.File("a.ses")});
    fs::current_path(cwd);
    ASSERT_TRUE(name) << name.error().Text();
    const fs::path file = dataDir() / *name;
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream in(file, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    const auto json = lib::helpers::DecodeBase64(content);
    ASSERT_TRUE(json) << content;
    EXPECT_EQ(*json, R"({"files":[")" + events_.File("b.ses") + R"(",")" + events_.File("a.ses") + R"("]})");

    pollIPC(*local_);
    EXPECT_EQ(opened_, (std::vector<std::string>{events_.File("b.ses"), events_.File("a.ses")}));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(log.sink->Has("Finished opening event.")) << log.sink->Text();
    EXPECT_EQ(local_->Pool()->CountEventConns(), 2);
    auto answered = awaitAnswer(*name, {.take = 2s, .answer = 2s});
    EXPECT_TRUE(answered) << answered.error().Text();
    EXPECT_EQ(leftInDataDir(), std::vector<std::string>{});
}

// Starts back to back: each file is taken and answered on its own, failures go to their start only.
TEST_F(HandOver, EveryWaitingStartIsTakenAndAnswered) {
    const std::string a = events_.File("a.ses"), b = events_.File("b.ses");
    writeAs("TAVRO.101.dat", R"({"files":[")" + a + R"("]})");
    writeAs("TAVRO.102.dat", R"({"files":["/nowhere/x.ses",")" + b + R"("]})");
    writeAs("TAVRO.103.dat", "no base64");
    pollIPC(*local_);
    EXPECT_EQ(opened_, (std::vector<std::string>{a, b}));
    struct Case {
        const char* name;
        std::string error;  // "" for opened
    } cases[] = {
        {"TAVRO.101.dat", ""},
        {"TAVRO.102.dat", "opening event from ipc failed: /nowhere/x.ses: event file not found"},
        {"TAVRO.103.dat", "opening event from ipc failed: failed to decode ipc file"},
    };
    for (const auto& c : cases) {
        auto r = awaitAnswer(c.name, {.take = 1s, .answer = 1s});
        EXPECT_EQ(r ? "" : r.error().Text(), c.error) << c.name;
    }
    EXPECT_EQ(leftInDataDir(), std::vector<std::string>{});
}

TEST_F(HandOver, AStartNobodyTakesFailsAndLeavesNothing) {
    auto name = writeHandOver({events_.File("a.ses")});
    ASSERT_TRUE(name);
    auto r = awaitAnswer(*name, {.take = 100ms, .answer = 100ms});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "the running instance did not take the event files");
    EXPECT_EQ(leftInDataDir(), std::vector<std::string>{});
    // Taken but never answered (the instance ended while opening).
    writeAs("TAVRO.104.dat.open", "x");
    r = awaitAnswer("TAVRO.104.dat", {.take = 100ms, .answer = 100ms});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "the running instance did not answer");
}

TEST(InstanceLock, OneHolderPerDataFolderUntilItGoes) {
    TempDir home{"instance"}, other{"instance"};
    auto init = [](const TempDir& d) {
        ::setenv("XDG_DATA_HOME", d.Path().c_str(), 1);
        ASSERT_TRUE(lib::helpers::resources::Init(d.Path().string(), "TAVRO"));
    };
    init(home);
    auto first = InstanceLock::Take();
    ASSERT_TRUE(first) << first.error().Text();
    EXPECT_TRUE(first->Held());
    auto second = InstanceLock::Take();
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->Held()) << "two running instances of one data folder";
    // Another data folder has an instance of its own.
    init(other);
    auto elsewhere = InstanceLock::Take();
    ASSERT_TRUE(elsewhere);
    EXPECT_TRUE(elsewhere->Held());
    init(home);
    *first = InstanceLock{};
    auto after = InstanceLock::Take();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->Held()) << "the lock outlived its holder";
    ::unsetenv("XDG_DATA_HOME");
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
        {"first path missing",
         lib::helpers::EncodeBase64(R"({"files":["/nowhere/x.ses",")" + a + R"("]})"),
         {a},
         "event file not found"},
        {"empty path", lib::helpers::EncodeBase64(R"({"files":["",")" + a + R"("]})"), {a}, "no event file given"},
        {"half written",
         lib::helpers::EncodeBase64(R"({"files":[")" + a + R"("]})").substr(0, 10),
         {},
         "failed to decode ipc file"},
        {"not the record",
         lib::helpers::EncodeBase64(R"({"files":[")" + a + R"(", 3]})"),
         {},
         "failed to unmarshall ipc data"},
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

// What starts that ended left goes; a start still waiting (this process here) keeps its file, which
// it may have written while the instance was starting.
TEST_F(HandOver, LeftoverRemovedAtStartAndNotOpened) {
    const std::string record = R"({"files":[")" + events_.File("a.ses") + R"("]})";
    writeIPC(lib::helpers::EncodeBase64(record));
    for (const char* gone :
         {"TAVRO.dat.open", "TAVRO.999999999.dat", "TAVRO.999999999.dat.open", "TAVRO.999999999.done"})
        writeAs(gone, record);
    const std::string waiting = "TAVRO." + std::to_string(::getpid()) + ".dat";
    writeAs(waiting, record);
    auto poll = startIPCService(local_);
    EXPECT_EQ(leftInDataDir(), std::vector<std::string>{waiting});
    poll->ShutDown(true);
    EXPECT_TRUE(opened_.empty());
}

TEST_F(HandOver, OpenLocalEventErrors) {
    EXPECT_EQ(openLocalEvent(*local_, "").error().Text(), "no event file given");
    EXPECT_EQ(openLocalEvent(*local_, events_.File("none.ses")).error().Text(), "event file not found");
    sessions::Session failing(sessions::Row{.SessID = "0"},
                              std::make_shared<sessions::ConnectionPool>(
                                  [](const std::string&, bool) -> errors::Result<sessions::OpenedFile> {
                                      return std::unexpected(errors::New("no event server"));
                                  }));
    EXPECT_EQ(openLocalEvent(failing, events_.File("a.ses")).error().Text(), "failed to open event file");
    EXPECT_TRUE(openLocalEvent(*local_, events_.File("a.ses")));
}

}  // namespace
}  // namespace tavro::cmd::tavro
