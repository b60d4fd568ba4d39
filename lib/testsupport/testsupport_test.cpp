#include "lib/testsupport/testsupport.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

#include "lib/information/information.h"
#include "lib/log/log.h"
#include "lib/testsupport/desktop.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/program.h"
#include "lib/testsupport/require.h"

namespace lib::testsupport {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, GoesWithItsContentAlsoWithoutPermissions) {
    fs::path kept;
    {
        TempDir dir("selftest");
        kept = dir.Path();
        ASSERT_TRUE(fs::is_directory(kept));
        fs::create_directories(dir.Path() / "a" / "b");
        ASSERT_TRUE(dir.Write("a/b/f", std::string("x\0y", 3)));
        EXPECT_EQ(dir.Read("a/b/f"), std::string("x\0y", 3));
        EXPECT_EQ(dir.Read("missing"), "");
        fs::permissions(dir.Path() / "a", fs::perms::owner_read);
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(LogWriters, AddedWritersGoAndReplacedOnesComeBack) {
    auto before = std::make_shared<LogCapture>();
    LogWriters outer;
    log::SetWriter("selftest", {log::Level::Info, log::FormatJSON, log::WithOutput(before)});
    {
        LogWriters inner;
        auto during = std::make_shared<LogCapture>();
        log::SetWriter("selftest", {log::Level::Info, log::FormatJSON, log::WithOutput(during)});
        for (int i = 0; i < 10; ++i) log::SetWriter("extra" + std::to_string(i % 6), {log::Level::Panic});
        log::Msg("during");
        EXPECT_NE(during->Text().find("during"), std::string::npos);
    }
    log::Msg("after");
    EXPECT_NE(before->Text().find("after"), std::string::npos);
    EXPECT_EQ(before->Text().find("during"), std::string::npos);
    // The six extra writers are gone again: a full table would refuse them.
    for (int i = 0; i < 6; ++i) log::SetWriter("again" + std::to_string(i), {log::Level::Panic});
}

TEST(CapturedLog, KeepsRecordsAtItsLevelAndPutsTheDefaultWriterBack) {
    auto outside = std::make_shared<LogCapture>();
    LogWriters keep;
    log::SetDefaultWriter({log::FormatJSON, log::WithOutput(outside)});
    {
        CapturedLog captured(log::Level::Warn);
        log::Msg("below the level");
        log::Warn().Msg("xyxyx");
        log::Warn().Msg("xyxyx");
        EXPECT_FALSE(captured.sink->Has("below the level"));
        EXPECT_EQ(captured.sink->Count("xyxyx"), 2u);
        EXPECT_EQ(captured.sink->Count("xyx"), 4u);  // overlapping matches count
        log::Warn().Msg("taken");
        EXPECT_NE(captured.sink->Take().find("taken"), std::string::npos);
        EXPECT_EQ(captured.sink->Text(), "");
        log::Warn().Msg("cleared");
        captured.sink->Clear();
        EXPECT_EQ(captured.sink->Text(), "");
    }
    log::Msg("after");
    EXPECT_TRUE(outside->Has("after"));
    EXPECT_FALSE(outside->Has("xyx"));
}

TEST(ReferenceData, TheBindingBeforeComesBackAndTheSaverStops) {
    TempDir dir("selftest");
    ASSERT_TRUE(dir.Write("Countries.csv", ""));
    ASSERT_TRUE(dir.Write("Names2.csv", "Anna;3;300\n"));
    {
        ReferenceData keep;
        (void)information::InitWithDir(dir.Path().string());
        auto learned = information::SetSex("Anna", "m");
        ASSERT_TRUE(learned) << learned.error().Text();
        EXPECT_EQ(information::GetName("Anna").value().value().CountM, 4);
    }
    // Nothing was bound before: the look-up is not initialized again, and nothing was saved.
    EXPECT_FALSE(information::GetName("Anna"));
    EXPECT_EQ(dir.Read("Names2.csv"), "Anna;3;300\n");
}

TEST(ScopedUmask, TheOldMaskComesBack) {
    const mode_t old = ::umask(027);
    {
        ScopedUmask mask(0);
        EXPECT_EQ(::umask(0), 0u);
    }
    EXPECT_EQ(::umask(old), 027u);
}

std::atomic<int> gEnded{0};

// Three workers loop until stopped, one waits at a gate never opened, one ends by itself; the test
// body fails before stopping any.
void LeaveEarly() {
    Gate never;
    Threads threads;
    threads.Start([&] {
        never.Wait(threads.Token());
        ++gEnded;
    });
    for (int i = 0; i < 3; ++i)
        threads.Start([](std::stop_token st) {
            while (!st.stop_requested()) std::this_thread::yield();
            ++gEnded;
        });
    threads.Start([] { ++gEnded; });
    ASSERT_TRUE(false) << "left early";
}

TEST(Threads, StoppedAndJoinedWhenTheTestLeavesEarly) {
    gEnded = 0;
    EXPECT_FATAL_FAILURE(LeaveEarly(), "left early");
    EXPECT_EQ(gEnded, 5);
}

TEST(Waits, FailWithTheirMessageWithinTheLimit) {
    EXPECT_TRUE(WaitUntil([] { return true; }, "nothing"));
    auto late = WaitUntil([] { return false; }, "a flag nobody sets", 20ms);
    EXPECT_FALSE(late);
    EXPECT_STREQ(late.message(), "gave up waiting for a flag nobody sets after 20 ms");
    std::promise<void> never;
    EXPECT_FALSE(WaitFor(never.get_future(), "a promise", 10ms));
}

TEST(Waits, AsleepSeesAThreadBlockedOnALock) {
    std::mutex mu;
    std::unique_lock held(mu);
    std::atomic<pid_t> tid{0};
    Threads threads;
    threads.Start([&] {
        tid = ThreadID();
        std::lock_guard lock(mu);
    });
    ASSERT_TRUE(WaitUntil([&] { return tid != 0; }, "the thread starting"));
    EXPECT_TRUE(WaitUntilAsleep(tid, "the thread blocking on the lock"));
    held.unlock();
    threads.Join();
    EXPECT_FALSE(WaitUntilAsleep(ThreadID(), "this running thread", 20ms));
}

// A program started with SIGUSR1 ignored and SIGUSR2 blocked keeps both across exec: its status shows
// each in its own mask and in no other.
TEST(ProcStatus, ReadsAnotherProcesssNumbersAndSignalMasks) {
    TempDir dir("procstatus");
    Program sleeper({.exe = "/bin/sleep", .args = {"60"}, .home = dir.Path()});
    {
        struct sigaction ignore = {}, was = {};
        ignore.sa_handler = SIG_IGN;
        sigset_t usr2, mask;
        sigemptyset(&usr2);
        sigaddset(&usr2, SIGUSR2);
        ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &was), 0);
        ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr2, &mask), 0);
        sleeper.Start();
        ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        ::sigaction(SIGUSR1, &was, nullptr);
    }
    ASSERT_GT(sleeper.PID(), 0);
    const std::uint64_t usr1 = 1ULL << (SIGUSR1 - 1), usr2 = 1ULL << (SIGUSR2 - 1);
    const struct {
        const char* key;
        std::uint64_t set, clear;
    } masks[] = {{"SigIgn", usr1, usr2}, {"SigBlk", usr2, usr1}, {"SigCgt", 0, usr1 | usr2}};
    for (const auto& [key, set, clear] : masks) {
        SCOPED_TRACE(key);
        const auto mask = ProcSignals(sleeper.PID(), key);
        ASSERT_TRUE(mask.has_value());
        EXPECT_EQ(*mask & set, set) << std::hex << *mask;
        EXPECT_EQ(*mask & clear, 0u) << std::hex << *mask;
    }
    EXPECT_EQ(ProcStatus(sleeper.PID(), "Threads"), 1);
    EXPECT_EQ(ProcSignals(sleeper.PID(), "SigNone"), std::nullopt);
    EXPECT_EQ(ProcSignals(-1, "SigIgn"), std::nullopt);
    EXPECT_EQ(ProcStatus(-1, "Threads"), -1);
}

// What a client left on the display is still there once that client, its only one, has gone: a
// display that reset there refuses the programs that connect in that moment.
TEST(VirtualDisplay, KeepsItsStateWhenItsLastClientLeaves) {
    ZV_REQUIRE_OR_SKIP(VirtualDisplay::Available() && fs::exists("/usr/bin/xprop"), "Xvfb or xprop is not installed");
    VirtualDisplay x;
    ASSERT_TRUE(x.Started()) << x.Error();
    const std::string xprop = "DISPLAY=" + x.Display() + " xprop -root ";
    ASSERT_TRUE(CommandOutput(xprop + "-f ZV_KEPT 8s -set ZV_KEPT here"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(CommandOutput(xprop + "ZV_KEPT 2>&1").value_or(""), "ZV_KEPT(STRING) = \"here\"\n");
}

}  // namespace
}  // namespace lib::testsupport

// Two tests side by side used to pick the same free port now and then: each probe found it free, and
// the second program's bind failed. A port one test process picked is passed by every other's.
TEST(FreePorts, NoTwoTestProcessesPickTheSamePort) {
    std::set<int> mine;
    for (int i = 0; i < 3000; ++i) mine.insert(lib::testsupport::FreePort());
    EXPECT_EQ(mine.size(), 3000u) << "a port picked twice";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        for (int i = 0; i < 3000; ++i) {
            const int p = lib::testsupport::FreePort();
            (void)!::write(fds[1], &p, sizeof p);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    int p = 0, clashes = 0, got = 0;
    while (::read(fds[0], &p, sizeof p) == sizeof p) {
        ++got;
        clashes += int(mine.count(p));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(got, 3000);
    EXPECT_EQ(clashes, 0);
}
