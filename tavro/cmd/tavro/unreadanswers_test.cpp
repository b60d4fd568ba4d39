// The built event server with the built web server in front of it, while job clients send jobs and
// never read an answer, one on 127.0.0.1 (no login needed) and one from another computer (a network
// namespace of the test's own, logged in with the job key): the event server's threads, resident size
// and log stay bounded, it serves other clients meanwhile, and the web server's own pages answer at
// once. ZV_UNREAD_SECONDS sets how long the clients send (12 s by default).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/testsupport/netns.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/server/connections/internal/testclient.h"
#include "tavro/cmd/tavro/programtest.h"

namespace tavro::cmd::tavro {
namespace {

namespace fs = std::filesystem;
using JobClient = qelserver::server::connections::testclient::Client;
using Steady = std::chrono::steady_clock;

constexpr const char* kUnreadKey = "unr3ad-j0b-k3y";
// The event server's pool of job threads.
constexpr long kEventServerJobThreads = 256;

// Returns the bytes of the files under the folder and of the file.
std::uintmax_t bytesOf(const fs::path& folder, const fs::path& file) {
    std::error_code ec;
    std::uintmax_t n = fs::file_size(file, ec);
    if (ec) n = 0;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) n += it->file_size(ec);
    }
    return n;
}

// How long a GET took, the best of two: one answer may wait for a busy machine's scheduler.
std::chrono::milliseconds timedVersion(int port) {
    auto best = std::chrono::milliseconds::max();
    for (int i = 0; i < 2; ++i) {
        const auto start = Steady::now();
        const long status = get(port, "/version");
        EXPECT_EQ(status, 200);
        best = std::min(best, std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start));
    }
    return best;
}

// Sends 1/22 jobs until the end, as fast as the event server takes them, reading nothing.
void sendUnread(JobClient& c, Steady::time_point end) {
    std::string wire;
    for (int id = 1; id <= 1000; ++id) {
        lib::qelbase::job::RequestFrame f{.Category = 1, .SubCategory = 22, .Param = {std::string(40, 'p')}};
        f.JobID = 100000 + id;
        (void)lib::qelbase::job::AppendRequestFrame(wire, f);
    }
    // A write the server does not take returns after the limit, so the end is kept.
    c.WriteLimit(std::chrono::milliseconds(300));
    while (Steady::now() < end) {
        if (!c.TryWrite(wire) && errno != EAGAIN && errno != EWOULDBLOCK) return;
    }
}

TEST(UnreadAnswers, JobClientsThatNeverReadLeaveTheEventServerBoundedAndTheWebServerQuick) {
    lib::testsupport::OtherComputer tablet;
    ASSERT_EQ(tablet.Error(), "");
    ASSERT_EQ(tablet.Connect(), "");
    const char* secondsText = std::getenv("ZV_UNREAD_SECONDS");
    const auto sending = std::chrono::seconds(secondsText ? std::max(1, std::atoi(secondsText)) : 12);

    lib::testsupport::TempDir dir{"tavro-unread"};
    const int qelPort = freePort();
    const fs::path qelLogs = dir.Path() / "qellogs";
    Program qel(dir.Path(),
                {"--port", std::to_string(qelPort), "--logDir", qelLogs.string(), "--listenAddress", "0.0.0.0",
                 "--jobKey", kUnreadKey},
                {}, QELSERVER2_PATH, "qel.txt");
    ASSERT_TRUE(qel.Says("Listening on port " + std::to_string(qelPort))) << qel.Output();
    const std::string event = (dir.Path() / "unread.qel").string();
    const std::string eventID = newEvent(qelPort, event);
    ASSERT_FALSE(eventID.empty());
    const std::string setting = "ZV_LOCAL_EVENT_SERVER_PORT=" + std::to_string(qelPort);
    const int port = freePort();
    Program web(dir.Path(), {"-port", std::to_string(port)}, {setting});
    ASSERT_TRUE(web.Says("Starting IPC Service")) << web.Output();
    Program handOver(dir.Path(), {event}, {setting}, TAVRO_PATH, "second.txt");
    EXPECT_EQ(handOver.Wait(), 0);
    ASSERT_TRUE(web.Says("Finished opening event.")) << web.Output();
    const std::string eventRequest = "/_" + eventID + "/api/settings/getsettings?name=EventName";
    ASSERT_EQ(get(port, eventRequest), 200);

    const lib::qelbase::job::RequestFrame login{
        .Category = 1, .SubCategory = 14, .Param = {"", "", "x"}, .Authorization = kUnreadKey};
    const lib::qelbase::job::RequestFrame serverID{.Category = 1, .SubCategory = 22};
    std::unique_ptr<JobClient> here, there;
    here = std::make_unique<JobClient>(qelPort, "127.0.0.1", 4096);
    ASSERT_EQ(here->Call(serverID).Result, 2);
    ASSERT_TRUE(tablet.Inside([&] {
        there = std::make_unique<JobClient>(qelPort, tablet.HereAddress(), 4096);
        return there->Call(login).Result == 0 && there->Call(serverID).Result == 2;
    }));
    const long threadsBefore = lib::testsupport::ProcStatus(qel.PID(), "Threads");
    const long kbBefore = lib::testsupport::ProcStatus(qel.PID(), "VmRSS");
    const std::uintmax_t logBefore = bytesOf(qelLogs, dir.Path() / "qel.txt");
    lib::testsupport::Peaks peaks(qel.PID());

    std::chrono::milliseconds slowest{};
    int served = 0, asked = 0;
    {
        const auto end = Steady::now() + sending;
        std::jthread fromHere([&] { sendUnread(*here, end); });
        std::jthread fromThere([&] { sendUnread(*there, end); });
        JobClient other(qelPort);
        other.ReadLimit(std::chrono::seconds(10));
        while (Steady::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));  // a look every so often
            slowest = std::max(slowest, timedVersion(port));
            ++asked;
            served += other.Call(serverID).Result == 2;
            if (get(port, eventRequest) != 200) ADD_FAILURE() << "an event request through the web server failed";
        }
    }
    // They leave without reading what waits for them.
    here.reset();
    there.reset();
    std::this_thread::sleep_for(std::chrono::seconds(2));  // a pause for their ends to be written and logged
    {
        JobClient c(qelPort);
        EXPECT_EQ(c.Call(serverID).Result, 2) << "the event server after they left";
    }
    const long mostThreads = peaks.MostThreads();
    const long grownKB = peaks.MostKB() - kbBefore;
    const std::uintmax_t logGrown = bytesOf(qelLogs, dir.Path() / "qel.txt") - logBefore;
    RecordProperty("threads_grown", int(mostThreads - threadsBefore));
    RecordProperty("resident_grown_kb", int(grownKB));
    RecordProperty("log_grown_bytes", int(logGrown));
    RecordProperty("slowest_version_ms", int(slowest.count()));
    EXPECT_EQ(served, asked) << "another client of the event server went unserved";
    EXPECT_LE(mostThreads, threadsBefore + kEventServerJobThreads + 8) << "event server threads";
    EXPECT_LT(grownKB, 100L * 1024) << "event server resident size grew by " << grownKB << " KiB";
    EXPECT_LT(logGrown, std::uintmax_t(1) << 20) << "event server log grew by " << logGrown << " bytes";
    EXPECT_LE(slowest.count(), 200) << "the web server's /version";
}

}  // namespace
}  // namespace tavro::cmd::tavro
