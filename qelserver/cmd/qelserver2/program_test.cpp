// The program run as a child on free ports of 127.0.0.1, and with its job port open to another
// computer (a network namespace of the test's own).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <thread>

#include "lib/log/log.h"
#include "lib/testsupport/netns.h"
#include "lib/testsupport/ports.h"
#include "lib/testsupport/program.h"
#include "lib/testsupport/testhttp.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/cmd/qelserver2/setup.h"
#include "qelserver/pkg/server/connections/internal/testclient.h"

namespace qelserver::cmd::qelserver2 {
namespace {

namespace fs = std::filesystem;
using boost::beast::http::field;
using lib::testsupport::testhttp::Bearer;

// A job port whose debug port (+10000) is free too.
int freePortPair() { return lib::testsupport::FreePort({10000}); }

// The built program as a child on a temporary home without display, its standard output and error in
// "out.txt" of the folder; the arguments follow the program's name.
class Program : public lib::testsupport::Program {
public:
    Program(const fs::path& dir, const std::vector<std::string>& args)
        : lib::testsupport::Program({.exe = QELSERVER2_PATH, .args = args, .home = dir}) {
        Start();
    }
};

// The options that keep the program's folders inside the test's folder.
std::vector<std::string> ownFolders(const fs::path& dir, int port, const std::string& key) {
    std::vector<std::string> args = {"--port",       std::to_string(port), "--logDir", (dir / "logs").string(),
                                     "--workingDir", dir.string()};
    if (!key.empty()) args.insert(args.end(), {"--crmSystemAPIKey", key});
    return args;
}

bool listening(int port) {
    // A sanitizer build under load takes its time to read the reference data.
    return lib::testsupport::WaitUntil([&] { return lib::testsupport::AcceptsOnLoopback(port); },
                                       "the program listening", std::chrono::seconds(60));
}

// The version values the build gave the program.
BuildInfo builtVersion() {
    lib::testsupport::LogWriters keep;
    lib::log::SetDefaultWriter({lib::log::Level::Fatal});
    return ValidateVersionInfo(CompiledBuildInfo());
}

TEST(Program, DebugInterfaceAndOrderlyQuit) {
    lib::testsupport::TempDir dir{"qelserver2"};
    fs::create_directories(dir.Path() / "public");
    ASSERT_TRUE(dir.Write("public/index.html", "<h1>QEL</h1>"));
    ASSERT_TRUE(dir.Write("secret.txt", "S"));
    const int port = freePortPair();
    const std::string key = "program-k3y";
    Program prog(dir.Path(), ownFolders(dir.Path(), port, key));
    ASSERT_TRUE(listening(port + 10000));
    {
        server::connections::testclient::Client jobs(port);
        auto created =
            jobs.Call({.Category = 1, .SubCategory = 8, .Param = {dir.File("run.qel"), "0", "", "", "", "1"}});
        ASSERT_EQ(created.Result, 0) << created.Data;
        const std::string id = created.Data;

        lib::testsupport::testhttp::Client c(port + 10000);
        EXPECT_EQ(c.Get("/version").body, builtVersion().Version);
        EXPECT_EQ(c.Get("/").body, "<h1>QEL</h1>");
        EXPECT_EQ(c.Get("/%2e%2e/secret.txt").status, 404);
        EXPECT_EQ(c.Get("/events/" + id + "/data/count").status, 401);
        auto api = c.Get("/events/" + id + "/data/count", {Bearer(key)});
        EXPECT_EQ(api.status, 200);
        EXPECT_EQ(api.body, "0");  // the participants of the new event
        EXPECT_EQ(c.Get("/version", {{field::host, "attacker.example"}}).status, 403);
        // The file log is written in batches, about a second after a line arrives.
        EXPECT_TRUE(lib::testsupport::WaitUntil(
            [&] { return c.Get("/logfile").body.find("Quelvane started") != std::string::npos; },
            "the start line reaching the log file"));
    }
    // The client has gone, so no event is open: the first signal quits.
    EXPECT_EQ(prog.Stop(SIGTERM), 0);
    EXPECT_TRUE(lib::testsupport::WaitUntil([&] { return lib::testsupport::CanBindLoopback(port); },
                                            "the job port free again"));
}

TEST(Program, WithoutKeyNoDebugInterface) {
    lib::testsupport::TempDir dir{"qelserver2"};
    const int port = freePortPair();
    Program prog(dir.Path(), ownFolders(dir.Path(), port, ""));
    ASSERT_TRUE(listening(port));
    server::connections::testclient::Client jobs(port);
    EXPECT_EQ(jobs.Call({.Category = 1, .SubCategory = 22}).Result, 2);
    EXPECT_TRUE(lib::testsupport::CanBindLoopback(port + 10000));
    EXPECT_EQ(prog.Stop(SIGINT), 0);
}

// Started as scripts/run starts it, with nothing but a port: the shipped files lie where the default
// working folder expects them in the build tree, the reference data reach the data folder and answer
// jobs, and the start says nothing alarming.
TEST(Program, StartsFromTheBuildTreeOnItsDefaults) {
    lib::testsupport::TempDir dir{"qelserver2"};
    const int port = freePortPair();
    Program prog(dir.Path(), {"--port", std::to_string(port)});
    ASSERT_TRUE(listening(port)) << prog.Output();
    // The per-user data folder under the data home the program was given.
    const fs::path data = dir.Path() / "data" / "zelvar" / "QEL";
    {
        server::connections::testclient::Client jobs(port);
        auto serverID = jobs.Call({.Category = 1, .SubCategory = 22});
        EXPECT_EQ(serverID.Result, 2);
        EXPECT_FALSE(serverID.Data.empty());
        EXPECT_TRUE(std::all_of(serverID.Data.begin(), serverID.Data.end(), [](char c) {
            return c >= '0' && c <= '9';
        })) << serverID.Data;
        auto early = jobs.Call({.Category = 21, .SubCategory = 1, .Param = {"file/modjobids", "1"}});
        EXPECT_EQ(early.Result, -32);
        EXPECT_EQ(early.Data, "");
        // A bare name lies in the data folder, not in the folder the program was started in.
        auto created = jobs.Call({.Category = 1, .SubCategory = 8, .Param = {"bare.qel", "0", "", "", "", "1"}});
        ASSERT_EQ(created.Result, 0) << created.Data;
        EXPECT_TRUE(fs::exists(data / "bare.qel"));
        EXPECT_FALSE(fs::exists(dir.Path() / "bare.qel"));
        EXPECT_EQ(jobs.Call({.Category = 1, .SubCategory = 1, .Param = {"bare.qel", "", "", "", "1"}}).Data,
                  created.Data);
        // The shipped reference data, copied into the data folder at the start.
        EXPECT_TRUE(fs::exists(data / "Countries.csv"));
        auto city =
            jobs.Call({.Category = 21, .SubCategory = 1, .Param = {"information/getcity?zip=70173&country=276", "1"}});
        EXPECT_EQ(city.Result, 2);
        EXPECT_EQ(city.Data, "Stuttgart");
    }
    EXPECT_TRUE(
        lib::testsupport::WaitUntil([&] { return fs::exists(data / ("logfile" + std::to_string(port) + ".txt")); },
                                    "the log file in the data folder"));
    EXPECT_EQ(prog.Stop(SIGTERM), 0);

    const std::string out = prog.Output();
    const fs::path shipped = fs::path(QELSERVER2_PATH).parent_path().parent_path() / "Resources" / "QELServer2";
    EXPECT_NE(out.find("workdir: " + shipped.string()), std::string::npos) << out;
    EXPECT_NE(out.find("jobs on 127.0.0.1 port " + std::to_string(port) + ", data folder " + data.string()),
              std::string::npos)
        << out;
    const BuildInfo build = builtVersion();
    const std::string started = "Quelvane started, Version " + build.Major + "." + build.Minor + "." + build.Patch +
                                " (" + build.Hash + "), created at ";
    if (build.Version == "0.0.0.0") {
        // Only a build without git runs as a development build, started at the time of its start.
        EXPECT_NE(out.find(started), std::string::npos) << out;
    } else {
        EXPECT_EQ(out.find("Missing LD FLAG"), std::string::npos) << out;
        EXPECT_NE(out.find(started + build.BuildTime), std::string::npos) << out;
    }
    if (build.Version != "0.0.0.0") {
        // A versioned build keeps its crash output for its owner alone.
        std::error_code ec;
        EXPECT_EQ(fs::status(data / "crash_QEL.log", ec).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST(Program, BusyDebugPortEndsWithOne) {
    lib::testsupport::TempDir dir{"qelserver2"};
    const int port = freePortPair();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port + 10000));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    Program prog(dir.Path(), ownFolders(dir.Path(), port, "k"));
    EXPECT_EQ(prog.Stop(0), 1);
    ::close(fd);
}

TEST(Program, UnreadablePaymentKeyStopsTheStart) {
    lib::testsupport::TempDir dir{"qelserver2"};
    const int port = freePortPair();
    ::setenv("ZV_PAYMENT_PUBLIC_KEY", "not a key", 1);  // the child takes it with the environment
    Program prog(dir.Path(), ownFolders(dir.Path(), port, "k"));
    ::unsetenv("ZV_PAYMENT_PUBLIC_KEY");
    EXPECT_EQ(prog.Stop(0), 1);
    EXPECT_NE(prog.Output().find("failed to parse PEM block containing the key"), std::string::npos) << prog.Output();
}

// The program with its job port open to the network (every interface, a job key) and another computer
// on that network.
class JobPortFromTheNetwork : public testing::Test {
protected:
    using Client = server::connections::testclient::Client;
    static constexpr const char* kKey = "n3twork-j0b-k3y";

    void SetUp() override {
        // The idle crowd's sockets, here and in the program.
        ASSERT_TRUE(lib::testsupport::RoomForDescriptors(2400)) << "the system allows too few open descriptors";
        ASSERT_EQ(tablet.Error(), "");
        ASSERT_EQ(tablet.Connect(), "");
    }
    void Start(const std::vector<std::string>& extra = {}) {
        port = freePortPair();
        std::vector<std::string> args = ownFolders(dir.Path(), port, "");
        args.insert(args.end(), {"--listenAddress", "0.0.0.0", "--jobKey", kKey});
        args.insert(args.end(), extra.begin(), extra.end());
        prog = std::make_unique<Program>(dir.Path(), args);
        ASSERT_TRUE(listening(port)) << prog->Output();
    }
    // A client's login with the key and a job after it, each answered within 10 s.
    static testing::AssertionResult LoggedInAndServed(Client& c) {
        c.ReadLimit(std::chrono::seconds(10));
        const auto login = c.Call({.Category = 1, .SubCategory = 14, .Param = {"", "", "x"}, .Authorization = kKey});
        if (login.Result != 0)
            return testing::AssertionFailure() << "login answered " << login.Result << " " << login.Data;
        const auto id = c.Call({.Category = 1, .SubCategory = 22});
        if (id.Result != 2 || id.Data.empty()) return testing::AssertionFailure() << "job answered " << id.Result;
        return testing::AssertionSuccess();
    }

    lib::testsupport::OtherComputer tablet;
    lib::testsupport::TempDir dir{"qelserver2"};
    int port = 0;
    std::unique_ptr<Program> prog;
};

// Three clients of the other computer announce event files (within the bound of a job's body) before
// any login and send what they can: the program reads none of it, so its resident size stays, and this
// computer is served meanwhile.
TEST_F(JobPortFromTheNetwork, OversizedFramesBeforeLoginCostNoMemory) {
    Start();
    {
        Client warm(port);
        ASSERT_TRUE(LoggedInAndServed(warm));
    }
    const long kbBefore = lib::testsupport::ProcStatus(prog->PID(), "VmRSS");
    lib::testsupport::Peaks peaks(prog->PID());
    std::vector<std::unique_ptr<Client>> senders;
    tablet.Inside([&] {
        for (int i = 0; i < 3; ++i) senders.push_back(std::make_unique<Client>(port, tablet.HereAddress()));
        return 0;
    });
    std::atomic<int> refused{0};
    {
        std::vector<std::jthread> writing;
        for (const auto& c : senders) {
            writing.emplace_back([&refused, &c] {
                // A program that stops reading without closing fails the write within the limit.
                c->WriteLimit(std::chrono::seconds(10));
                const std::string chunk(1 << 20, 'b');
                c->TryWrite("POST /16/1 HTTP/1.1\r\nJobID:1\r\nContent-Length:2147483648\r\n\r\n");
                for (int mb = 0; mb < 512; ++mb) {
                    if (!c->TryWrite(chunk)) {
                        if (errno == EPIPE || errno == ECONNRESET) refused.fetch_add(1);
                        return;
                    }
                }
            });
        }
        Client here(port);
        EXPECT_TRUE(LoggedInAndServed(here));
    }
    senders.clear();
    EXPECT_EQ(refused.load(), 3) << "a client of the other computer could write 512 MiB before its login";
    const long grownKB = peaks.MostKB() - kbBefore;
    RecordProperty("resident_grown_kb", int(grownKB));
    EXPECT_LT(grownKB, 50L * 1024);
}

// A thousand connections of the other computer, each quiet after its login and a job, hold no thread
// of the program; they are still served, and so is this computer.
TEST_F(JobPortFromTheNetwork, AThousandIdleConnectionsHoldNoThreads) {
    Start({"--jobMaxPerAddress", "1100", "--jobMaxRemote", "1100"});
    {
        Client warm(port);
        ASSERT_TRUE(LoggedInAndServed(warm));
        ASSERT_TRUE(tablet.Inside([&] {
            Client there(port, tablet.HereAddress());
            return LoggedInAndServed(there);
        }));
    }
    const long threadsBefore = lib::testsupport::ProcStatus(prog->PID(), "Threads");
    lib::testsupport::Peaks peaks(prog->PID());
    std::vector<std::unique_ptr<Client>> idle;
    const testing::AssertionResult crowd = tablet.Inside([&] {
        for (int i = 0; i < 1000; ++i) {
            idle.push_back(std::make_unique<Client>(port, tablet.HereAddress()));
            if (auto served = LoggedInAndServed(*idle.back()); !served) return served << " (connection " << i << ")";
        }
        return testing::AssertionSuccess();
    });
    ASSERT_TRUE(crowd);
    {
        Client here(port);
        EXPECT_TRUE(LoggedInAndServed(here));
    }
    EXPECT_EQ(idle.front()->Call({.Category = 1, .SubCategory = 22}).Result, 2);
    EXPECT_EQ(idle.back()->Call({.Category = 1, .SubCategory = 22}).Result, 2);
    const long most = peaks.MostThreads();
    RecordProperty("threads_grown", int(most - threadsBefore));
    EXPECT_LT(most, threadsBefore + 16) << "threads for 1,000 idle connections";
    idle.clear();
}

TEST(ShutDownDeathTest, WatchdogEndsAnEventThatNeverCloses) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            lib::log::SetDefaultWriter({lib::log::Level::Fatal});
            events::Registry registry;
            auto srv = server::NewServer({.port = 0}, registry);
            if (!srv->Start()) std::_Exit(3);
            auto held = registry.GetOrCreateEvent("/nonexistent/held.qel", "", nullptr);
            Logging logging;
            std::_Exit(ShutDown(logging, *srv, std::chrono::milliseconds(500)) + 10);
        },
        testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace qelserver::cmd::qelserver2
