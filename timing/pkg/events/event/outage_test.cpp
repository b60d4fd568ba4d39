// A device that cannot send a passing again feeds a link while the event server goes away, and the
// process is killed (SIGKILL) in the middle of the outage, long past the 10,000 passings memory holds.
// A new process with the same journal folder then sends every passing the link had taken, once and in
// order; only what the device had handed over and the link not yet taken may be missing. The process
// is this test executable again, running the case that plays the link. Drawn from OUTAGE_KILL_SEED.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/log/log.h"
#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/testsupport/program.h"
#include "lib/testsupport/testsupport.h"
#include "timing/pkg/devices/types/fakedevice/fakedevice.h"
#include "timing/pkg/events/event/event.h"

namespace timing::events::event::outagetest {
namespace {

namespace fs = std::filesystem;
using ::lib::qelbase::qelclient::clienttest::FakeEventServer;
using ::lib::qelbase::qelclient::clienttest::Recorded;
using ::lib::qelbase::qelclient::clienttest::Reply;
using ::lib::testsupport::WaitUntil;
using namespace std::chrono_literals;

constexpr const char* kOneDay = R"({"UTCOffset":3600,"EventDate":"2024-06-01","EventDate2":"","TMKeepRunning":false,
    "TMStartDate":"","custmd5":"","TMAddCustMD5":""})";
// A burst the device hands over at most at once: what the link may not have taken at the kill.
constexpr int kBurst = 200;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The count of passings handed over, in a file both processes map: it outlives the kill.
struct Progress {
    explicit Progress(const fs::path& file) {
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, sizeof(std::int64_t)) != 0) throw std::runtime_error("progress file");
        void* m = ::mmap(nullptr, sizeof(std::int64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (m == MAP_FAILED) throw std::runtime_error("progress map");
        count = static_cast<std::atomic<std::int64_t>*>(m);
    }
    ~Progress() { ::munmap(count, sizeof(std::int64_t)); }
    std::atomic<std::int64_t>* count;
};

// A passing with a transponder text drawn from what devices send, quotes and line breaks included.
eventmodel::Passing passingOf(std::int64_t n, std::mt19937& rng) {
    static const std::string kOdd[] = {"\"", "\\", "\n", ";", "\xc3\xa9", " ", "{", "0"};
    eventmodel::Passing p;
    p.FileNo = 1;
    p.PassingNo = n;
    const int len = static_cast<int>(rng() % 12);
    p.Transponder = std::to_string(n % 997);
    for (int i = 0; i < len; ++i) {
        p.Transponder += rng() % 4 == 0 ? kOdd[rng() % std::size(kOdd)] : std::string(1, char('A' + rng() % 26));
    }
    p.Channel = static_cast<std::uint8_t>(rng() % 10);
    p.LoopID = static_cast<std::uint8_t>(rng() % 10);
    p.Hits = static_cast<std::int64_t>(rng() % 50);
    p.RSSI = -static_cast<std::int64_t>(rng() % 100);
    p.UTCTime.seconds = 1717236000 + n / 20;
    p.UTCTime.nanos = static_cast<std::int32_t>(rng() % 1000000000);
    return p;
}

// The link: an event of the server on ZV_OUTAGE_PORT with its journal in ZV_OUTAGE_DIR, fed by a device
// that drops what its stream has no room for, in bursts, until killed. Only run as the child below.
TEST(OutageKill, DISABLED_Link) {
    if (env("ZV_OUTAGE_PORT").empty()) GTEST_SKIP() << "the child of OutageKill.ALinkKilledMidOutage";
    ::lib::log::SetDefaultWriter({::lib::log::Level::Fatal});
    const int port = std::stoi(env("ZV_OUTAGE_PORT"));
    std::mt19937 rng(static_cast<unsigned>(std::stoul(env("ZV_OUTAGE_SEED"))) + 1);
    Progress progress(env("ZV_OUTAGE_PROGRESS"));
    auto ev = NewEvent("127.0.0.1", port, "ev1", nullptr, ::lib::qelbase::qelclient::cache::SystemClock(),
                       {.journalDir = env("ZV_OUTAGE_DIR")});
    auto user = ev->GetUser(0, "");
    ASSERT_TRUE(user) << user.error().Text();
    auto dev = std::make_shared<devices::types::fakedevice::Device>("dev1");
    dev->SetHold(std::size_t{1} << 22);
    ASSERT_TRUE((*user)->ConnectDevice(dev, "Finish", {}, {}, {}));
    for (std::int64_t n = 1;;) {
        for (auto burst = 1 + rng() % kBurst; burst > 0; --burst, ++n) {
            ASSERT_EQ(dev->Deliver(passingOf(n, rng)), 1u);
            progress.count->store(n);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 20));
    }
}

TEST(OutageKill, ALinkKilledMidOutageLosesOnlyWhatItHadNotTaken) {
    const std::string fromEnv = env("OUTAGE_KILL_SEED");
    const unsigned seed = fromEnv.empty() ? 20261231u : static_cast<unsigned>(std::stoul(fromEnv));
    SCOPED_TRACE("OUTAGE_KILL_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::int64_t outageAt = 100 + rng() % 3000;
    const std::int64_t killAt = outageAt + Writer::kInMemory + 1000 + rng() % 8000;

    ::lib::testsupport::TempDir dir{"outage"};
    FakeEventServer server;
    server.AnswerJob(1, 15, {.Code = 0, .Body = ""});
    server.AnswerJob(1, 1, {.Code = 0, .Body = ""});
    server.Answer("settings/getsettings", {.Code = 0, .Body = kOneDay});
    server.Answer("times/add", {.Code = 0, .Body = "[]"});
    std::atomic<bool> away{false};
    std::mutex mu;
    std::vector<std::int64_t> stored;  // passing numbers of the accepted batches, in order
    server.Respond([&](const Recorded& r) -> std::optional<Reply> {
        if (!r.Text().starts_with("times/add")) return std::nullopt;
        if (away) return Reply{.Code = -1, .Body = R"({"error":"event server away"})"};
        std::lock_guard lock(mu);
        for (const auto& p : nlohmann::json::parse(r.Body))
            stored.push_back(p["Passing"]["PassingNo"].get<std::int64_t>());
        return std::nullopt;
    });

    const fs::path progressFile = dir.Path() / "progress";
    Progress progress(progressFile);
    const std::string journal = (dir.Path() / "journal").string();
    ::lib::testsupport::Program link(
        {.exe = fs::read_symlink("/proc/self/exe").string(),
         .args = {"--gtest_filter=OutageKill.DISABLED_Link", "--gtest_also_run_disabled_tests"},
         .home = dir.Path(),
         .env = {{"ZV_OUTAGE_PORT", std::to_string(server.Port())},
                 {"ZV_OUTAGE_DIR", journal},
                 {"ZV_OUTAGE_PROGRESS", progressFile.string()},
                 {"ZV_OUTAGE_SEED", std::to_string(seed)}}});
    link.Start();
    ASSERT_TRUE(
        WaitUntil([&] { return progress.count->load() >= outageAt || link.Ended(); }, "the first passings", 30s))
        << link.Output(4000);
    away = true;
    ASSERT_TRUE(
        WaitUntil([&] { return progress.count->load() >= killAt || link.Ended(); }, "the passings of the outage", 50s))
        << link.Output(4000);
    ASSERT_FALSE(link.Ended()) << link.Output(4000);
    link.Kill();
    const std::int64_t handed = progress.count->load();

    // Started again with the event server back: what the journal holds goes out once, in order.
    away = false;
    auto ev = NewEvent("127.0.0.1", server.Port(), "ev1", nullptr, ::lib::qelbase::qelclient::cache::SystemClock(),
                       {.journalDir = journal});
    auto user = ev->GetUser(0, "");
    ASSERT_TRUE(user) << user.error().Text();
    EXPECT_GT((*user)->Writer().OnDiskOnly(), 0u) << "memory held a part of the backlog only";
    ASSERT_TRUE(WaitUntil([&] { return (*user)->Writer().QueueLength() == 0 && !(*user)->Writer().Sending(); },
                          "the journal sent", 30s));
    ev->Close();
    std::lock_guard lock(mu);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        ASSERT_EQ(stored[i], std::int64_t(i + 1)) << "stored once each, in order";
    }
    const auto lost = handed - static_cast<std::int64_t>(stored.size());
    EXPECT_GE(lost, 0);
    EXPECT_LE(lost, kBurst) << "handed over " << handed << ", stored " << stored.size();
    EXPECT_TRUE(PendingJournals(journal).empty());
    RecordProperty("lost", static_cast<int>(lost));
}

}  // namespace
}  // namespace timing::events::event::outagetest
