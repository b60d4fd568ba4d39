// The built event server and web server killed (SIGKILL) while a decoder on loopback pushes 20 passings
// a second, one of them or both, and the decoder's link refused for a while; a USB timing box on its
// pseudo-terminal that forgets what was read from it, with the web server killed and its journal
// full; a decoder that starts a new file or is wiped while the web server is away. Afterwards every
// passing the device emitted is stored in the event file exactly once, without anybody reopening the
// file, connecting the device again or asking for a replay. A race would run for hours; these runs
// emit 16 s of passings with the failure in the middle.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/qelbase/qelclient/triggers/triggers.h"
#include "lib/testsupport/ports.h"
#include "lib/testsupport/program.h"
#include "lib/testsupport/require.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvweb/httpserver/testcurl.h"
#include "timing/pkg/devices/types/decoder/decodersim/decodersim.h"
#include "timing/pkg/devices/types/usbbox/usbboxsim/usbboxsim.h"

namespace timing::events::killtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using lib::testsupport::WaitUntil;

constexpr auto kEvery = 50ms;   // 20 passings a second
constexpr int kPassings = 320;  // 16 s of them
// Every emitted passing is stored this long after the last restart (or after the last passing, when
// that comes later).
constexpr auto kCatchUp = 15s;

int freePort() { return lib::testsupport::FreePort(); }

// One built program as a child, its output appended to a file; started by Start, again after Kill.
class Program : public lib::testsupport::Program {
public:
    Program(std::string exe, std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env,
            fs::path home, fs::path out)
        : lib::testsupport::Program({.exe = std::move(exe),
                                     .args = std::move(args),
                                     .home = std::move(home),
                                     .out = std::move(out),
                                     .env = std::move(env)}) {}
    // Returns the end of the output, enough for a failure's message.
    std::string Output() const { return lib::testsupport::Program::Output(6000); }
};

lib::zvweb::testcurl::Reply get(const std::string& url) {
    lib::zvweb::testcurl::Client c;
    return c.Do({.url = url, .timeout = 10s});
}

// The event server and the web server on free ports in a folder of their own, the event file open in
// the web server, and what the device emitted.
struct Rig {
    Rig()
        : qel(QELSERVER2_PATH, {"--port", std::to_string(qelPort), "--logDir", (dir.Path() / "qellogs").string()}, {},
              dir.Path(), dir.Path() / "qel.out") {}

    // smallJournalDisk: the journals' folder is a filesystem of that many bytes, in a mount namespace
    // of the web server's own (it goes with the process).
    void startTavro(std::vector<std::pair<std::string, std::string>> env = {}, std::size_t smallJournalDisk = 0) {
        env.emplace_back("ZV_LOCAL_EVENT_SERVER_PORT", std::to_string(qelPort));
        env.emplace_back("ZV_TIMING_PORT", std::to_string(timingPort));
        env.emplace_back("TAVRO_DEBUG_LEVEL", "info");
        if (!tavro) {
            std::vector<std::string> args{"-port", std::to_string(httpPort), file};
            std::string path = TAVRO_PATH;
            if (smallJournalDisk != 0) {
                args.insert(args.begin(),
                            {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                             "mkdir -p \"$1\" && mount -t tmpfs -o size=" + std::to_string(smallJournalDisk) +
                                 " tmpfs \"$1\" && shift && exec \"$@\"",
                             "sh", journalDir().string(), TAVRO_PATH});
                path = "/usr/bin/unshare";
            }
            tavro =
                std::make_unique<Program>(path, std::move(args), std::move(env), dir.Path(), dir.Path() / "tavro.out");
        }
        tavro->Start();
    }
    fs::path timingDir() const { return dir.Path() / "data" / "zelvar" / "TAVRO" / "timing"; }
    fs::path journalDir() const { return timingDir() / "journal"; }
    // Returns how often the text stands in the web server's log.
    int logCount(std::string_view what) const {
        const std::string log = tavroLog(true);
        int n = 0;
        for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    }

    testing::AssertionResult qelUp() {
        return WaitUntil(
            [&] {
                auto c = lib::qelbase::qelclient::NewQELClient();
                const bool up = !c->Connect("127.0.0.1", qelPort, 0);
                (void)c->Close();
                return up || qel.Ended();
            },
            "the event server listening", 60s);
    }
    testing::AssertionResult tavroUp() {
        return WaitUntil([&] { return get(api("/version")).status == 200 || tavro->Ended(); }, "the timing api", 60s);
    }

    // Starts the event server, makes the event file and starts the web server with it.
    // prepare runs on the new event file's client before the web server starts.
    void SetUp(std::vector<std::pair<std::string, std::string>> tavroEnv = {}, std::size_t smallJournalDisk = 0,
               const std::function<void(lib::qelbase::qelclient::QELClient&)>& prepare = {}) {
        qel.Start();
        ASSERT_TRUE(qelUp()) << qel.Output();
        ASSERT_FALSE(qel.Ended()) << qel.Output();
        auto c = lib::qelbase::qelclient::NewQELClient();
        ASSERT_FALSE(c->Connect("127.0.0.1", qelPort, 0));
        auto id = c->FileNew(file, false);
        ASSERT_TRUE(id) << id.error().Text();
        eventID = *id;
        // The links connect to "Finish", which a link may name only once the event has it.
        ASSERT_FALSE(c->TimingPoints().Save({.Name = "Finish"}, ""));
        if (prepare) prepare(*c);
        (void)c->Close();
        startTavro(std::move(tavroEnv), smallJournalDisk);
        ASSERT_TRUE(tavroUp()) << tavro->Output();
        ASSERT_FALSE(tavro->Ended()) << tavro->Output();
    }

    // Returns the web server's log (all its runs), or its end.
    std::string tavroLog(bool whole = false) const {
        // Its standard output repeats the log: the whole log is the file's alone.
        std::ifstream in(dir.Path() / "data" / "zelvar" / "TAVRO" / ("tavro_" + std::to_string(httpPort) + ".log"),
                         std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!whole && text.size() > 8000) text = text.substr(text.size() - 8000);
        if (whole) return text;
        return text + (tavro ? tavro->Output() : std::string());
    }
    std::string page(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(httpPort) + "/_" + eventID + path;
    }
    std::string api(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(timingPort) + path; }
    std::string eventQuery() const { return "host=localhost&port=" + std::to_string(qelPort); }

    // Connects the device of that name to the event, retrying while it is not found yet.
    void Connect(const std::string& name) {
        lib::zvweb::testcurl::Reply r;
        ASSERT_TRUE(WaitUntil(
            [&] {
                r = get(api("/events/" + eventID + "/devices/" + name + "/connect?timingpoint=Finish&" + eventQuery()));
                return r.status == 200;
            },
            "the device connected", 60s))
            << r.status << " " << r.body << "\nports " << get(api("/serialports")).body << "\n"
            << tavroLog();
    }

    // Returns the event file's raw data rows (read through a client of its own); none when unreachable.
    std::vector<eventmodel::RawDataWithAdditionalFields> Rows() {
        auto c = lib::qelbase::qelclient::NewQELClient();
        if (c->Connect("127.0.0.1", qelPort, 0) || c->FileOpenByEventID(eventID)) {
            (void)c->Close();
            return {};
        }
        auto rows = c->RawData().Get("", 0, "", {}, 0, 0, "", {});
        (void)c->Close();
        return rows ? std::move(*rows) : std::vector<eventmodel::RawDataWithAdditionalFields>{};
    }

    // Returns how often each passing number is stored.
    std::map<std::int64_t, int> Stored() {
        std::map<std::int64_t, int> out;
        seen.clear();
        for (const auto& r : Rows()) {
            ++out[r.Passing.PassingNo];
            seen[r.Passing.PassingNo] +=
                "\n  PID " + std::to_string(r.PID) + " " + r.TimingPoint + " " + r.Passing.Transponder + " time " +
                r.Time.ToString() + " utc " + std::to_string(r.Passing.UTCTime.seconds) + "/" +
                std::to_string(r.Passing.UTCTime.offsetSeconds) + " result " + std::to_string(r.Result);
        }
        return out;
    }

    // Returns the stored passing numbers in the order the event server filed them (by row ID).
    std::vector<std::int64_t> StoredInOrder() {
        std::vector<std::pair<std::int64_t, std::int64_t>> byID;
        for (const auto& r : Rows()) byID.emplace_back(r.ID, r.Passing.PassingNo);
        std::sort(byID.begin(), byID.end());
        // Row IDs are unique: equal ones mean the rows came without them.
        if (std::adjacent_find(byID.begin(), byID.end(),
                               [](const auto& a, const auto& b) { return a.first == b.first; }) != byID.end())
            return {};
        std::vector<std::int64_t> out;
        for (const auto& [id, no] : byID) out.push_back(no);
        return out;
    }

    // Waits until every passing 1..n is stored, then checks that each is stored once.
    void ExpectAllStoredOnce(int n, Clock::time_point by) {
        std::vector<std::int64_t> want(static_cast<std::size_t>(n));
        std::iota(want.begin(), want.end(), 1);
        ExpectStoredOnce(want, by);
    }
    // Waits until every passing of want (ascending) is stored, then checks that each is stored once
    // and nothing else is.
    void ExpectStoredOnce(const std::vector<std::int64_t>& want, Clock::time_point by) {
        std::map<std::int64_t, int> stored;
        const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(by - Clock::now());
        const bool all = WaitUntil(
            [&] {
                stored = Stored();
                return std::all_of(want.begin(), want.end(), [&](std::int64_t n) { return stored.contains(n); });
            },
            "every passing stored", std::max(limit, std::chrono::milliseconds(1)));
        int missing = 0, doubled = 0;
        std::string first;
        for (const std::int64_t i : want) {
            const auto it = stored.find(i);
            if (it == stored.end()) {
                if (missing++ == 0) first = std::to_string(i);
            } else if (it->second != 1) {
                ++doubled;
                ADD_FAILURE() << "passing " << i << " stored " << it->second << " times:" << seen[i];
            }
        }
        EXPECT_TRUE(all) << "in time after the last restart";
        EXPECT_EQ(missing, 0) << "first missing: " << first << "\n" << tavroLog();
        EXPECT_EQ(doubled, 0);
        EXPECT_EQ(stored.size(), want.size()) << "nothing the device did not send";
    }

    lib::testsupport::TempDir dir{"killtest"};
    const int qelPort = freePort(), httpPort = freePort(), timingPort = freePort();
    const std::string file = (dir.Path() / "race.ses").string();
    Program qel;
    std::unique_ptr<Program> tavro;
    std::string eventID;
    std::map<std::int64_t, std::string> seen;  // the rows of each passing number, as text
};

// A decoder on a loopback address of its own at the decoder port, passings numbered from 1.
struct Decoder {
    explicit Decoder(std::string ip) : ip(std::move(ip)), sim(this->ip, 3601) {}
    std::string Fields(int n) const {
        const int ms = 36'000'000 + n * 50;
        char t[32];
        std::snprintf(t, sizeof t, "%02d:%02d:%02d.%03d", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
        return "KX" + std::to_string(n % 40) + ";2024-06-01;" + t + ";0;3;80;;0";
    }
    std::string ip;
    devices::types::decoder::decodersim::Simulator sim;
};

// Emits the passings at 20 a second on a task of its own; at each moment of the plan (seconds from
// the start) its action runs on that task, between two passings.
struct Emitter {
    using Plan = std::vector<std::pair<double, std::function<void()>>>;
    Emitter(std::function<void(int)> emit, Plan plan)
        : task([emit = std::move(emit), plan = std::move(plan)]() mutable {
              const auto start = Clock::now();
              std::size_t next = 0;
              for (int n = 1; n <= kPassings; ++n) {
                  const auto due = start + kEvery * n;
                  while (next < plan.size() && start + std::chrono::duration<double>(plan[next].first) <= due) {
                      plan[next++].second();
                  }
                  std::this_thread::sleep_until(due);
                  emit(n);
              }
              for (; next < plan.size(); ++next) plan[next].second();
          }) {}
    void Wait() { task.join(); }
    std::thread task;
};

std::string loopbackFor(int scenario) { return "127.21.3." + std::to_string(10 + scenario); }

void runDecoder(int scenario, const std::function<Emitter::Plan(Rig&, Decoder&, Clock::time_point&)>& planFor,
                const std::function<void(Rig&)>& after = {},
                std::vector<std::pair<std::string, std::string>> tavroEnv = {}, std::size_t smallJournalDisk = 0) {
    Rig rig;
    Decoder dec(loopbackFor(scenario));
    ASSERT_NO_FATAL_FAILURE(rig.SetUp(std::move(tavroEnv), smallJournalDisk));
    ASSERT_EQ(get(rig.api("/devices/register?ip=" + dec.ip)).status, 200) << rig.tavro->Output();
    ASSERT_NO_FATAL_FAILURE(rig.Connect(dec.ip));
    Clock::time_point lastRestart = Clock::now();
    Emitter e([&](int n) { dec.sim.AddPassing(dec.Fields(n)); }, planFor(rig, dec, lastRestart));
    e.Wait();
    ASSERT_FALSE(rig.qel.Ended()) << rig.qel.Output();
    rig.ExpectAllStoredOnce(kPassings, std::max(lastRestart + kCatchUp, Clock::now() + 5s));
    if (after) after(rig);
}

TEST(Kill, EventServerRestartedAfter1s) {
    runDecoder(1, [](Rig& rig, Decoder&, Clock::time_point& last) -> Emitter::Plan {
        return {{6, [&] { rig.qel.Kill(); }}, {7, [&] {
                                                   rig.qel.Start();
                                                   last = Clock::now();
                                               }}};
    });
}

TEST(Kill, EventServerRestartedAfter12s) {
    // Longer than the writer's wait between two tries. A page's request meanwhile gets 503, and the
    // first one after the restart is answered without anybody opening the file again.
    lib::zvweb::testcurl::Reply away;
    runDecoder(
        2,
        [&](Rig& rig, Decoder&, Clock::time_point& last) -> Emitter::Plan {
            return {{3, [&] { rig.qel.Kill(); }},
                    {9, [&] { away = get(rig.page("/api/file/modjobid")); }},
                    {15, [&] {
                         rig.qel.Start();
                         last = Clock::now();
                     }}};
        },
        [&](Rig& rig) {
            EXPECT_EQ(away.status, 503) << away.body;
            EXPECT_NE(away.body.find("event server not reachable"), std::string::npos) << away.body;
            const auto back = get(rig.page("/api/file/modjobid"));
            EXPECT_EQ(back.status, 200) << back.body;
            const std::string out = rig.tavroLog(true);
            std::size_t reopened = 0;
            for (auto at = out.find("opened again"); at != std::string::npos; at = out.find("opened again", at + 1))
                ++reopened;
            EXPECT_EQ(reopened, 1u) << out;
        });
}

TEST(Kill, WebServerRestartedAfter6s) {
    runDecoder(3, [](Rig& rig, Decoder&, Clock::time_point& last) -> Emitter::Plan {
        return {{5, [&] { rig.tavro->Kill(); }}, {11, [&] {
                                                      rig.startTavro();
                                                      last = Clock::now();
                                                  }}};
    });
}

TEST(Kill, BothRestarted) {
    runDecoder(4, [](Rig& rig, Decoder&, Clock::time_point& last) -> Emitter::Plan {
        return {{5,
                 [&] {
                     rig.tavro->Kill();
                     rig.qel.Kill();
                 }},
                {8, [&] {
                     rig.qel.Start();
                     (void)rig.qelUp();
                     rig.startTavro();
                     last = Clock::now();
                 }}};
    });
}

TEST(Kill, DecoderLinkRefusedFor6s) {
    runDecoder(5, [](Rig&, Decoder& dec, Clock::time_point& last) -> Emitter::Plan {
        return {{5,
                 [&] {
                     dec.sim.Refuse(true);
                     dec.sim.DropConnections();
                 }},
                {11, [&] {
                     dec.sim.Refuse(false);
                     last = Clock::now();
                 }}};
    });
}

// The event server away for 6 s while the journal has room for 40 passings (or its disk for a few
// dozen): the link stops reading once a passing is refused, says so once (log and devices answer,
// which comes from memory meanwhile), and reads on from the refused passing once the journal drains.
void runRefused(int scenario, std::vector<std::pair<std::string, std::string>> env, std::size_t smallJournalDisk,
                const std::string& why) {
    lib::zvweb::testcurl::Reply during;
    runDecoder(
        scenario,
        [&](Rig& rig, Decoder&, Clock::time_point& last) -> Emitter::Plan {
            return {{4, [&] { rig.qel.Kill(); }},
                    {9, [&] { during = get(rig.api("/events/" + rig.eventID + "/devices?" + rig.eventQuery())); }},
                    {10, [&] {
                         rig.qel.Start();
                         last = Clock::now();
                     }}};
        },
        [&](Rig& rig) {
            EXPECT_EQ(during.status, 200) << during.body;
            EXPECT_NE(during.body.find("\"Refused\":\"" + why), std::string::npos) << during.body;
            EXPECT_EQ(rig.logCount("waits for room"), 1) << rig.tavroLog();
            EXPECT_EQ(rig.logCount("error streaming"), 0) << "the link never ended";
        },
        std::move(env), smallJournalDisk);
}

TEST(Kill, FullJournalHoldsTheLinkUntilItDrains) {
    runRefused(6, {{"ZV_TIMING_JOURNAL_LIMIT", "40"}}, 0, "passing journal full");
}

TEST(Kill, FullDiskHoldsTheLinkUntilTheJournalDrains) {
    ZV_REQUIRE_OR_SKIP(::geteuid() == 0, "a filesystem of its own needs root");
    runRefused(7, {}, 32 * 1024, "disk full");
}

// The web server killed, its saved links cut in the middle of the decoder's link (damage from outside:
// the file is written whole), and started again: the link continues from the previous generation's
// position without anybody connecting the device again.
TEST(Kill, DamagedSavedLinksRestoreFromTheirPreviousGeneration) {
    runDecoder(
        30,
        [](Rig& rig, Decoder&, Clock::time_point& last) -> Emitter::Plan {
            return {{5,
                     [&] {
                         rig.tavro->Kill();
                         const fs::path links = rig.timingDir() / "links.json";
                         std::ifstream in(links, std::ios::binary);
                         const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                         const auto link = text.find("\"Connections\":[{");
                         ASSERT_NE(link, std::string::npos) << text;
                         fs::resize_file(links, link + 60);
                     }},
                    {7, [&] {
                         rig.startTavro();
                         last = Clock::now();
                     }}};
        },
        [](Rig& rig) {
            EXPECT_EQ(rig.logCount("records of them from the previous generation"), 1) << rig.tavroLog();
            EXPECT_EQ(rig.logCount("restored after passing"), 1) << rig.tavroLog();
            EXPECT_EQ(rig.logCount("(from the previous generation of the saved links)"), 1) << rig.tavroLog();
            EXPECT_EQ(rig.logCount("saved device link not restored"), 0) << rig.tavroLog();
        });
}

// The web server killed and its saved links cut behind the decoder's name with no previous
// generation beside them: the link that cannot be restored is logged and listed by the devices answer
// until the device is connected again.
TEST(Kill, ASavedLinkNoGenerationHoldsIsListedUntilConnectedAgain) {
    Rig rig;
    Decoder dec(loopbackFor(32));
    ASSERT_NO_FATAL_FAILURE(rig.SetUp());
    ASSERT_EQ(get(rig.api("/devices/register?ip=" + dec.ip)).status, 200) << rig.tavro->Output();
    ASSERT_NO_FATAL_FAILURE(rig.Connect(dec.ip));
    for (int n = 1; n <= 5; ++n) dec.sim.AddPassing(dec.Fields(n));
    ASSERT_TRUE(WaitUntil([&] { return rig.Stored().size() == 5; }, "the first passings stored", 30s))
        << rig.tavroLog();
    rig.tavro->Kill();
    const fs::path links = rig.timingDir() / "links.json";
    std::ifstream in(links, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = "\"DeviceID\":\"" + dec.ip + "\"";
    ASSERT_NE(text.find(name), std::string::npos) << text;
    fs::resize_file(links, text.find(name) + name.size() + 5);
    fs::remove(rig.timingDir() / "links.json.previous");
    rig.startTavro();
    ASSERT_TRUE(rig.tavroUp()) << rig.tavro->Output();
    const std::string devices = "/events/" + rig.eventID + "/devices?" + rig.eventQuery();
    const std::string listed = "\"Unrestored\":[{\"LinkID\":1,\"DeviceID\":\"" + dec.ip + "\"}]";
    lib::zvweb::testcurl::Reply r;
    EXPECT_TRUE(WaitUntil([&] { return (r = get(rig.api(devices))).body.find(listed) != std::string::npos; },
                          "the link listed", 30s))
        << r.status << " " << r.body;
    EXPECT_EQ(rig.logCount("saved device link not restored: connection 1 to " + dec.ip), 1) << rig.tavroLog();
    // A second start names it still, and so does its log, though the file read whole this time.
    rig.tavro->Kill();
    rig.startTavro();
    ASSERT_TRUE(rig.tavroUp()) << rig.tavro->Output();
    EXPECT_TRUE(WaitUntil([&] { return (r = get(rig.api(devices))).body.find(listed) != std::string::npos; },
                          "the link listed again", 30s))
        << r.status << " " << r.body;
    EXPECT_EQ(rig.logCount("saved device link still not restored: connection 1 to " + dec.ip), 1) << rig.tavroLog();
    ASSERT_NO_FATAL_FAILURE(rig.Connect(dec.ip));
    r = get(rig.api(devices));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body.find("Unrestored"), std::string::npos) << r.body;
    // Connected again, it is named no more after the next start either.
    const auto saved = [&] {
        std::ifstream f(links, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    ASSERT_TRUE(
        WaitUntil([&] { return saved().find("\"Unrestored\":null") != std::string::npos; }, "saved without it", 30s))
        << saved();
    rig.tavro->Kill();
    rig.startTavro();
    ASSERT_TRUE(rig.tavroUp()) << rig.tavro->Output();
    EXPECT_TRUE(
        WaitUntil([&] { return (r = get(rig.api(devices))).body.find("\"Links\":{\"1\"") != std::string::npos; },
                  "the new link restored", 30s))
        << r.status << " " << r.body;
    EXPECT_EQ(r.body.find("Unrestored"), std::string::npos) << r.body;
}

// A decoder that drops its link every second while it pushes: the devices answer shows the link
// unstable with its drops and reconnects counted, the log says so once, and every passing is stored once.
TEST(Kill, ADecoderThatDropsItsLinkEverySecondShowsUnstable) {
    lib::zvweb::testcurl::Reply during;
    runDecoder(
        33,
        [&](Rig& rig, Decoder& dec, Clock::time_point&) -> Emitter::Plan {
            Emitter::Plan plan;
            for (int s = 1; s <= 12; ++s) plan.emplace_back(s, [&] { dec.sim.DropConnections(); });
            plan.emplace_back(
                12.5, [&] { during = get(rig.api("/events/" + rig.eventID + "/devices?" + rig.eventQuery())); });
            return plan;
        },
        [&](Rig& rig) {
            EXPECT_EQ(during.status, 200) << during.body;
            EXPECT_NE(during.body.find("\"Link\":{\"State\":\"unstable\",\"Reconnects\":"), std::string::npos)
                << during.body;
            EXPECT_EQ(rig.logCount("unstable: 3 drops within 120 s"), 1) << rig.tavroLog();
            EXPECT_EQ(rig.logCount("dropped: the decoder closed the connection"), 1)
                << "once a minute: " << rig.tavroLog();
        });
}

// The decoder holds back a range of passings (its place and size drawn from KILL_GAP_SEED) and pushes
// the ones past it; the web server is killed with the gap open and started again. The saved place
// stayed below the gap, so the restarted link asks for it again and gets the passings past it a
// second time as well. The range comes while the web server is away, after its restart, or never:
// every passing the decoder sends is stored once.
TEST(Kill, AGapOpenAtTheKillIsAskedForAgainAfterTheRestart) {
    const char* env = std::getenv("KILL_GAP_SEED");
    const unsigned seed = env && *env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 20261231;
    std::mt19937 rng(seed);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const int from = 60 + pick(40);  // 3 s to 5 s in
    const int to = from + pick(20);
    // Past the gap's end by half a second or more: the passings past it are stored and saved.
    const double kill = to * kEvery.count() / 1000.0 + 0.5 + pick(20) / 10.0;
    enum When { kWhileAway, kAfterRestart, kNever };
    const When when = static_cast<When>(pick(3));
    const double release = kill + 2 + 0.5 + pick(40) / 10.0;
    SCOPED_TRACE("KILL_GAP_SEED=" + std::to_string(seed) + ": " + std::to_string(from) + ".." + std::to_string(to) +
                 " held, killed at " + std::to_string(kill) + " s, sent " +
                 (when == kWhileAway      ? "while away"
                  : when == kAfterRestart ? "at " + std::to_string(release) + " s"
                                          : "never"));

    Rig rig;
    Decoder dec(loopbackFor(34));
    ASSERT_NO_FATAL_FAILURE(rig.SetUp());
    ASSERT_EQ(get(rig.api("/devices/register?ip=" + dec.ip)).status, 200) << rig.tavro->Output();
    ASSERT_NO_FATAL_FAILURE(rig.Connect(dec.ip));
    dec.sim.HoldBack(from, to);
    Clock::time_point last = Clock::now();
    Emitter::Plan plan{{kill,
                        [&] {
                            rig.tavro->Kill();
                            if (when == kWhileAway) dec.sim.Release();
                        }},
                       {kill + 2, [&] {
                            rig.startTavro();
                            last = Clock::now();
                        }}};
    if (when == kAfterRestart) plan.emplace_back(release, [&] { dec.sim.Release(); });
    Emitter e([&](int n) { dec.sim.AddPassing(dec.Fields(n)); }, plan);
    e.Wait();
    std::vector<std::int64_t> want;
    for (int n = 1; n <= kPassings; ++n) {
        if (when != kNever || n < from || n > to) want.push_back(n);
    }
    rig.ExpectStoredOnce(want, std::max(last + kCatchUp, Clock::now() + 5s));
}

// A decoder that cannot send a passing again pushes 10,600 passings while the event server is away,
// past the 10,000 the web server holds in memory; the web server is killed while a few more trickle
// in, the event server comes back and the web server is started again. Every passing the decoder sent is stored once,
// but for those on their way at the kill (the journal held all the link had taken).
TEST(Kill, ADecoderThatCannotResendLosesOnlyWhatIsOnTheWireWhenKilledMidOutage) {
    constexpr int kFirst = 100, kOutage = 10600, kTrickle = 100, kAfter = 50;
    constexpr int kOnTheWire = 5;
    Rig rig;
    Decoder dec(loopbackFor(40));
    dec.sim.SetResend(false);
    ASSERT_NO_FATAL_FAILURE(rig.SetUp());
    ASSERT_EQ(get(rig.api("/devices/register?ip=" + dec.ip)).status, 200) << rig.tavro->Output();
    ASSERT_NO_FATAL_FAILURE(rig.Connect(dec.ip));
    int n = 0;
    for (; n < kFirst; ++n) dec.sim.AddPassing(dec.Fields(n + 1));
    ASSERT_TRUE(WaitUntil([&] { return int(rig.Stored().size()) == kFirst; }, "the first passings stored", 30s))
        << rig.tavroLog();
    rig.qel.Kill();
    // Bursts of 100 at about 2,000 a second.
    while (n < kFirst + kOutage) {
        for (int i = 0; i < 100; ++i, ++n) dec.sim.AddPassing(dec.Fields(n + 1));
        std::this_thread::sleep_for(50ms);
    }
    // The passing lines in the journals: the link took what memory has no room for.
    const auto journaled = [&] {
        int lines = 0;
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(rig.journalDir(), ec)) {
            if (f.path().extension() != ".journal") continue;
            std::ifstream in(f.path(), std::ios::binary);
            for (std::string line; std::getline(in, line);) lines += line.starts_with("P ");
        }
        return lines;
    };
    ASSERT_TRUE(WaitUntil([&] { return journaled() >= kOutage; }, "the outage's passings in the journal", 40s))
        << journaled() << "\n"
        << rig.tavroLog();
    for (int i = 0; i < kTrickle; ++i, ++n) {
        dec.sim.AddPassing(dec.Fields(n + 1));
        if (i == kTrickle / 2) rig.tavro->Kill();
        std::this_thread::sleep_for(10ms);
    }
    // The event server first: a web server that finds none starts one of its own.
    rig.qel.Start();
    ASSERT_TRUE(rig.qelUp()) << rig.qel.Output();
    rig.startTavro();
    ASSERT_TRUE(rig.tavroUp()) << rig.tavro->Output();
    ASSERT_TRUE(WaitUntil([&] { return rig.logCount("restored after passing") == 1; }, "the link restored", 40s))
        << rig.tavroLog();
    for (int i = 0; i < kAfter; ++i, ++n) {
        dec.sim.AddPassing(dec.Fields(n + 1));
        std::this_thread::sleep_for(20ms);
    }
    // What the decoder pushed on a connection; the rest went while nobody listened, and it cannot send
    // those again.
    const std::vector<std::int64_t> sent = dec.sim.Sent();
    const std::set<std::int64_t> pushed(sent.begin(), sent.end());
    const std::int64_t lastBefore = kFirst + kOutage + kTrickle / 2;  // the kill came after this one
    std::map<std::int64_t, int> stored;
    const auto due = [&] {
        std::this_thread::sleep_for(1s);  // reading every row slows the filing down
        stored = rig.Stored();
        for (const std::int64_t p : pushed) {
            if (!stored.contains(p) && (p < lastBefore - kOnTheWire || p > lastBefore + 1)) return false;
        }
        return true;
    };
    EXPECT_TRUE(WaitUntil(due, "every passing stored", 60s)) << rig.tavroLog();
    int lost = 0, doubled = 0, foreign = 0;
    std::string which;
    for (const std::int64_t p : pushed) {
        const auto it = stored.find(p);
        if (it == stored.end()) {
            ++lost;
            which += " " + std::to_string(p);
        } else if (it->second != 1) {
            ++doubled;
        }
    }
    for (const auto& [p, times] : stored) foreign += !pushed.contains(p);
    EXPECT_LE(lost, kOnTheWire) << "lost:" << which;
    EXPECT_EQ(doubled, 0);
    EXPECT_EQ(foreign, 0) << "nothing the decoder did not send";
    EXPECT_GE(int(stored.size()), kFirst + kOutage + kTrickle / 2 - kOnTheWire + kAfter) << rig.tavroLog();
}

// The state disk refusing every save for a while, twice (a directory in the place of the file the
// saves write first): one line says so, and no passing is lost.
TEST(Kill, RefusedSavesOfTheLinksLogOnceAMinute) {
    runDecoder(
        31,
        [](Rig& rig, Decoder&, Clock::time_point&) -> Emitter::Plan {
            const fs::path blocker = rig.timingDir() / "links.json.tmp";
            const auto block = [blocker] {
                std::error_code ec;
                // A save may have its file there at this moment: the directory takes its place.
                while (!fs::is_directory(blocker, ec)) {
                    fs::remove(blocker, ec);
                    fs::create_directory(blocker, ec);
                }
            };
            const auto unblock = [blocker] {
                std::error_code ec;
                fs::remove(blocker, ec);
            };
            return {{3, block}, {6, unblock}, {9, block}, {12, unblock}};
        },
        [](Rig& rig) { EXPECT_EQ(rig.logCount("device links not saved"), 1) << rig.tavroLog(); });
}

// Every stored passing carries the stand-in's own device ID and name.
void expectUnderItsDecoder(Rig& rig) {
    int wrong = 0;
    std::string first;
    for (const auto& r : rig.Rows()) {
        if (r.Passing.DeviceID == "D-1234" && r.Passing.DeviceName == "Start") continue;
        if (wrong++ == 0)
            first = std::to_string(r.Passing.PassingNo) + " under " + r.Passing.DeviceID + "/" + r.Passing.DeviceName;
    }
    EXPECT_EQ(wrong, 0) << "first: passing " << first;
}

// The restarted web server restores the link and asks for the passings after the last one stored;
// the decoder pushes them before it answers.
TEST(Kill, DecoderPushesItsBacklogBeforeItsAnswer) {
    runDecoder(
        20,
        [](Rig& rig, Decoder& dec, Clock::time_point& last) -> Emitter::Plan {
            dec.sim.SetBacklog(devices::types::decoder::decodersim::Simulator::Backlog::kBeforeAnswer);
            return {{4, [&] { rig.tavro->Kill(); }},
                    {7,
                     [&] {
                         rig.startTavro();
                         last = Clock::now();
                     }},
                    {11, [&] { dec.sim.DropConnections(); }}};
        },
        [](Rig& rig) { expectUnderItsDecoder(rig); });
}

// While the journal refuses (the event server away, room for 40), the decoder's stream backs up and
// its answers come late, each after the answer to the command before it again: the status and the box
// name are read from their own answers only.
TEST(Kill, DecoderAnswersLateWhilePassingsFlow) {
    runDecoder(
        21,
        [](Rig& rig, Decoder& dec, Clock::time_point& last) -> Emitter::Plan {
            return {{2, [&] { dec.sim.LateAnswers(true); }},
                    {4, [&] { rig.qel.Kill(); }},
                    {10,
                     [&] {
                         rig.qel.Start();
                         last = Clock::now();
                     }},
                    {15, [&] { dec.sim.LateAnswers(false); }}};
        },
        [](Rig& rig) { expectUnderItsDecoder(rig); }, {{"ZV_TIMING_JOURNAL_LIMIT", "40"}});
}

// A TCP peer on 127.0.0.1 that counts every line an exporter sends it, over any number of connections.
class Sink {
public:
    Sink() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) return;
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        task_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    ~Sink() {
        task_.request_stop();
        if (task_.joinable()) task_.join();
        ::close(fd_);
    }
    int Port() const { return port_; }
    std::map<std::int64_t, int> Lines() const {
        std::lock_guard lock(mu_);
        return lines_;
    }

private:
    void run(std::stop_token stop) {
        std::vector<std::pair<int, std::string>> peers;
        while (!stop.stop_requested()) {
            std::vector<pollfd> fds{{fd_, POLLIN, 0}};
            for (auto& [fd, rest] : peers) fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) peers.emplace_back(c, std::string());
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                auto& [fd, rest] = peers[i - 1];
                char buf[4096];
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) {
                    ::close(fd);
                    fd = -1;
                    continue;
                }
                rest.append(buf, std::size_t(n));
                for (auto lf = rest.find('\n'); lf != std::string::npos; lf = rest.find('\n')) {
                    const std::string line = rest.substr(0, lf);
                    rest.erase(0, lf + 1);
                    std::lock_guard lock(mu_);
                    ++lines_[std::atoll(line.c_str())];
                }
            }
            std::erase_if(peers, [](const auto& p) { return p.first < 0; });
        }
        for (auto& [fd, rest] : peers) ::close(fd);
    }

    int fd_ = -1;
    int port_ = 0;
    mutable std::mutex mu_;
    std::map<std::int64_t, int> lines_;
    std::jthread task_;
};

// Files the passings numbered from..to straight into the event server's file, in batches of 1,000
// (opening the file when the web server is away).
void fileDirectly(Rig& rig, int from, int to) {
    auto filer = lib::qelbase::qelclient::NewQELClient();
    ASSERT_FALSE(filer->Connect("127.0.0.1", rig.qelPort, 0));
    if (filer->FileOpenByEventID(rig.eventID)) {
        auto opened = filer->FileOpenByFileName(rig.file);
        ASSERT_TRUE(opened) << opened.error().Text();
    }
    for (int first = from; first <= to; first += 1000) {
        std::vector<eventmodel::PassingToProcess> batch;
        for (int n = first; n <= std::min(to, first + 999); ++n) {
            eventmodel::PassingToProcess p{.Bib = n % 500 + 1, .TimingPoint = "Finish"};
            p.Time = eventmodel::decimal::Decimal::FromRaw(360000000 + std::int64_t(n) * 10);
            p.Passing.Transponder = std::to_string(p.Bib);
            p.Passing.DeviceID = "D-1";
            p.Passing.FileNo = 1;
            p.Passing.PassingNo = n;
            batch.push_back(std::move(p));
        }
        auto stored = filer->Times().Add(batch, {}, 0);
        ASSERT_TRUE(stored) << stored.error().Text();
    }
    (void)filer->Close();
}

// Waits until the sink has every passing from..to, then checks that it got nothing else and none more
// often than once, but for at most `repeats` (the messages in flight at a kill; see below).
void expectAtSinkOnce(const Sink& sink, int from, int to, int repeats, Rig& rig, std::chrono::seconds within = 60s) {
    std::map<std::int64_t, int> got;
    EXPECT_TRUE(WaitUntil(
        [&] {
            got = sink.Lines();
            return int(got.size()) >= to - from + 1;
        },
        "every passing at the sink", within))
        << got.size();
    int missing = 0, doubled = 0;
    for (int i = from; i <= to; ++i) {
        if (!got.contains(i))
            ++missing;
        else if (got[i] != 1)
            doubled += got[i] - 1;
    }
    EXPECT_EQ(missing, 0) << rig.tavroLog();
    EXPECT_LE(doubled, repeats);
    EXPECT_EQ(int(got.size()), to - from + 1)
        << "nothing stored before the start, nothing not stored; first: " << (got.empty() ? 0 : got.begin()->first);
}

// Makes a TCP exporter of the passing numbers to the sink in the event and starts it in the web server
// (set up here) once the passings 1..storedBefore are stored; returns its ID.
std::int64_t startSinkExporter(Rig& rig, const Sink& sink, int storedBefore = 0) {
    std::int64_t exporterID = 0;
    rig.SetUp({{"ZV_EXPORTER_LOCAL", "1"}}, 0, [&](lib::qelbase::qelclient::QELClient& c) {
        auto id = c.Exporters().Save({.Name = "sink",
                                      .DestinationType = "tcp",
                                      .Destination = "127.0.0.1:" + std::to_string(sink.Port()),
                                      .Data = "RD_PassingNo",
                                      .LineEnding = "LF"});
        ASSERT_TRUE(id) << id.error().Text();
        exporterID = *id;
    });
    if (testing::Test::HasFatalFailure()) return 0;
    if (storedBefore > 0) fileDirectly(rig, 1, storedBefore);
    // Retried as a device connect is: the web server opens the event file a moment after its start.
    lib::zvweb::testcurl::Reply started;
    EXPECT_TRUE(WaitUntil(
        [&] {
            started = get(rig.api("/events/" + rig.eventID + "/exporters/" + std::to_string(exporterID) + "/start?" +
                                  rig.eventQuery()));
            return started.status == 200;
        },
        "the exporter started", 60s))
        << started.body << rig.tavroLog();
    return exporterID;
}

// Returns the exporter's count of messages that reached its sender ("TriggerWritten"), -1 when the
// timing API does not list it.
std::int64_t exporterWritten(Rig& rig, std::int64_t exporterID) {
    const auto r = get(rig.api("/events/" + rig.eventID + "/exporters?" + rig.eventQuery()));
    const std::string key = "\"" + std::to_string(exporterID) + "\":{";
    const auto at = r.body.find(key);
    if (r.status != 200 || at == std::string::npos) return -1;
    const auto w = r.body.find("\"TriggerWritten\":", at);
    return w == std::string::npos ? -1 : std::atoll(r.body.c_str() + w + 17);
}

// A TCP exporter of the event's passing numbers runs while the web server is killed and started
// again: the sink gets every stored passing once, the restarted exporter going on after the last one
// it had sent.
TEST(Kill, ExporterWebServerRestartedAfter6s) {
    Sink sink;
    ASSERT_NE(sink.Port(), 0);
    Rig rig;
    Decoder dec(loopbackFor(8));
    ASSERT_NE(startSinkExporter(rig, sink), 0);
    ASSERT_EQ(get(rig.api("/devices/register?ip=" + dec.ip)).status, 200) << rig.tavro->Output();
    ASSERT_NO_FATAL_FAILURE(rig.Connect(dec.ip));
    Clock::time_point last = Clock::now();
    Emitter e([&](int n) { dec.sim.AddPassing(dec.Fields(n)); },
              {{5, [&] { rig.tavro->Kill(); }}, {11, [&] {
                                                     rig.startTavro({{"ZV_EXPORTER_LOCAL", "1"}});
                                                     last = Clock::now();
                                                 }}});
    e.Wait();
    rig.ExpectAllStoredOnce(kPassings, std::max(last + kCatchUp, Clock::now() + 5s));
    expectAtSinkOnce(sink, 1, kPassings, 1, rig, 20s);
}

// Bursts of 1,000 passings filed at once while 500 other trigger subscribers (a page's watchers) read
// the same raw data: the exporter's sink gets every one of the 5,000 once.
TEST(Kill, ExporterBurstsBeside500Watchers) {
    Sink sink;
    ASSERT_NE(sink.Port(), 0);
    Rig rig;
    ASSERT_NE(startSinkExporter(rig, sink), 0);

    auto watchers = lib::qelbase::qelclient::NewQELClient();
    ASSERT_FALSE(watchers->Connect("127.0.0.1", rig.qelPort, 0));
    ASSERT_FALSE(watchers->FileOpenByEventID(rig.eventID));
    constexpr int kWatchers = 500;
    std::vector<std::shared_ptr<lib::qelbase::qelclient::triggers::Triggers::Queue>> queues;
    eventmodel::TriggerSettings watch;
    watch.TriggerType = eventmodel::TriggerType::kNewRawData;
    for (int i = 0; i < kWatchers; ++i) {
        queues.push_back(std::make_shared<lib::qelbase::qelclient::triggers::Triggers::Queue>(16));
        ASSERT_TRUE(watchers->Triggers()->Create(queues.back(), 0, watch)) << i;
    }
    std::atomic<std::int64_t> watched{0};
    std::jthread reader([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            bool any = false;
            for (auto& q : queues) {
                while (q->TryReceive()) {
                    ++watched;
                    any = true;
                }
            }
            if (!any) std::this_thread::sleep_for(1ms);
        }
    });

    ASSERT_NO_FATAL_FAILURE(fileDirectly(rig, 1, 5000));
    expectAtSinkOnce(sink, 1, 5000, 0, rig);
    EXPECT_GT(watched.load(), 0) << "the watchers saw the raw data too";
    reader.request_stop();
    reader.join();
    (void)watchers->Close();
}

// The web server killed right after the exporter's start answered, before it sent anything, and the
// passings stored while it is away: the restored exporter sends them from where it began, and none of
// those stored before its start.
TEST(Kill, ExporterKilledBeforeItSentAnything) {
    Sink sink;
    ASSERT_NE(sink.Port(), 0);
    Rig rig;
    ASSERT_NE(startSinkExporter(rig, sink, 50), 0);
    rig.tavro->Kill();
    ASSERT_NO_FATAL_FAILURE(fileDirectly(rig, 51, 300));
    rig.startTavro({{"ZV_EXPORTER_LOCAL", "1"}});
    expectAtSinkOnce(sink, 51, 300, 0, rig);
}

// The web server killed while the exporter sends a burst, more passings stored while it is away: the
// restored exporter sends every stored passing and skips what it had sent. A TCP sink acknowledges
// nothing, so the one message whose bytes the system took just before the kill, before the exporter
// recorded it, may come twice; never more, and none is lost. Its counter then shows each passing once.
TEST(Kill, ExporterKilledMidBurst) {
    Sink sink;
    ASSERT_NE(sink.Port(), 0);
    Rig rig;
    const std::int64_t exporterID = startSinkExporter(rig, sink);
    ASSERT_NE(exporterID, 0);
    {
        std::jthread filing([&] { fileDirectly(rig, 1, 3000); });
        // Watched closely: the exporter sends a few thousand a second.
        const auto deadline = Clock::now() + 60s;
        while (sink.Lines().size() < 300 && Clock::now() < deadline) std::this_thread::sleep_for(200us);
        rig.tavro->Kill();
    }
    const std::size_t before = sink.Lines().size();
    EXPECT_GE(before, 300u) << rig.tavroLog();
    EXPECT_LT(before, 3000u) << "killed mid-burst";
    ASSERT_NO_FATAL_FAILURE(fileDirectly(rig, 3001, 4000));
    rig.startTavro({{"ZV_EXPORTER_LOCAL", "1"}});
    expectAtSinkOnce(sink, 1, 4000, 1, rig);
    EXPECT_TRUE(WaitUntil([&] { return exporterWritten(rig, exporterID) == 4000; }, "the counter at 4,000", 10s))
        << exporterWritten(rig, exporterID);
}

// The web server killed, passings stored while it is away, then killed again right after its restart,
// once the restored exporter has sent passings stored after the restart but maybe not yet the older
// ones its replay brings (the event server replays them 100 ms after the subscription, behind the
// new ones): the exporter restored the second time still sends every stored passing. Each kill may
// repeat the one message in flight.
TEST(Kill, ExporterKilledAgainRightAfterItsRestart) {
    Sink sink;
    ASSERT_NE(sink.Port(), 0);
    Rig rig;
    ASSERT_NE(startSinkExporter(rig, sink), 0);
    ASSERT_NO_FATAL_FAILURE(fileDirectly(rig, 1, 200));
    ASSERT_TRUE(WaitUntil([&] { return sink.Lines().size() == 200; }, "the first passings at the sink", 30s));
    rig.tavro->Kill();
    ASSERT_NO_FATAL_FAILURE(fileDirectly(rig, 201, 2200));  // owed by the replay
    std::atomic<int> filed{2200};
    {
        // Filed in small batches from the restart until the second kill, so that some come live,
        // before the replay.
        std::jthread live([&](std::stop_token stop) {
            for (int n = filed + 1; !stop.stop_requested() && n < 8000; n += 10) {
                fileDirectly(rig, n, n + 9);
                filed = n + 9;
            }
        });
        rig.startTavro({{"ZV_EXPORTER_LOCAL", "1"}});
        const auto deadline = Clock::now() + 60s;
        const auto liveAtSink = [&] {
            const auto lines = sink.Lines();
            return !lines.empty() && lines.rbegin()->first > 2200;
        };
        while (!liveAtSink() && Clock::now() < deadline) std::this_thread::sleep_for(200us);
        // Killed once the links are saved after that send, with the position it gave.
        const fs::path links = rig.timingDir() / "links.json";
        std::error_code ec;
        const auto seen = fs::file_time_type::clock::now();
        (void)WaitUntil([&] { return fs::last_write_time(links, ec) > seen; }, "the links saved", 2s);
        rig.tavro->Kill();
    }
    rig.startTavro({{"ZV_EXPORTER_LOCAL", "1"}});
    expectAtSinkOnce(sink, 1, filed, 2, rig);
}

// The environment that gives the emulated box's pseudo-terminal modem lines in the web server (a
// pseudo-terminal has none, and the box's port is opened with DTR switched off). AddressSanitizer
// would refuse a library loaded ahead of its runtime, so its check of the order is switched off.
std::vector<std::pair<std::string, std::string>> withModemLines(std::vector<std::pair<std::string, std::string>> env) {
    env.emplace_back("LD_PRELOAD", TIMING_EVENTS_KILLTEST_PTYMODEM_PATH);
    const char* was = std::getenv("ASAN_OPTIONS");
    env.emplace_back("ASAN_OPTIONS",
                     std::string(was ? was : "") + (was && *was ? ":" : "") + "verify_asan_link_order=0");
    return env;
}

// A USB timing box on a pseudo-terminal that forgets every passing the web server has read (it cannot
// send one again), so what the web server took in survives a kill only through its journal. Passings
// are numbered from 1 and listed in the ports folder as "zvbox".
struct ForgetfulBox {
    explicit ForgetfulBox(Rig& rig) : ports(rig.dir.Path() / "ports") {
        box.SetNextNumber(1);
        box.SetForgetful(true);
        box.SetBatch(50);  // catching up 100 passings or more takes no longer than the decoder's
        fs::create_directories(ports);
        fs::create_symlink(box.Port(), ports / "zvbox");
    }
    void Emit(int n) {
        char fields[64];
        std::snprintf(fields, sizeof fields, "KX%d;1;%x;3;46;25;15;0;0;1;0;0", n % 40, 1000 + n * 100);
        box.AddPassing(fields);
    }
    devices::types::usbbox::usbboxsim::Emulator box;
    fs::path ports;
};

void runUSBBox(const std::function<Emitter::Plan(Rig&, Clock::time_point&)>& planFor,
               std::vector<std::pair<std::string, std::string>> env = {}, const std::function<void(Rig&)>& after = {}) {
    Rig rig;
    ForgetfulBox box(rig);
    env.emplace_back("ZV_SERIAL_PORTS_DIR", box.ports.string());
    ASSERT_NO_FATAL_FAILURE(rig.SetUp(withModemLines(std::move(env))));
    // The box is named by its port.
    ASSERT_NO_FATAL_FAILURE(rig.Connect("zvbox"));
    Clock::time_point lastRestart = Clock::now();
    Emitter e([&](int n) { box.Emit(n); }, planFor(rig, lastRestart));
    e.Wait();
    ASSERT_FALSE(rig.qel.Ended()) << rig.qel.Output();
    // The restarted web server finds the box on its port scan, which takes a few seconds more.
    rig.ExpectAllStoredOnce(kPassings, std::max(lastRestart + kCatchUp + 10s, Clock::now() + 5s));
    if (after) after(rig);
}

TEST(Kill, USBBoxWebServerRestartedAfter6s) {
    runUSBBox([](Rig& rig, Clock::time_point& last) -> Emitter::Plan {
        return {{5, [&] { rig.tavro->Kill(); }}, {11, [&] {
                                                      rig.startTavro();
                                                      last = Clock::now();
                                                  }}};
    });
}

// The web server killed 3 s after the event server went away: the 60 passings it took in meanwhile,
// which the box no longer has, are in its journal only.
TEST(Kill, USBBoxWebServerKilledWhileTheEventServerIsAway) {
    runUSBBox([](Rig& rig, Clock::time_point& last) -> Emitter::Plan {
        return {{4, [&] { rig.qel.Kill(); }},
                {7, [&] { rig.tavro->Kill(); }},
                {9,
                 [&] {
                     rig.qel.Start();
                     (void)rig.qelUp();
                 }},
                {11, [&] {
                     rig.startTavro();
                     last = Clock::now();
                 }}};
    });
}

// The journal has room for 40 passings while the event server is away for 6 s: the link stops
// reading the box, which keeps what was not read, and every passing reaches the event file once and
// in the order the box numbered them.
TEST(Kill, USBBoxFullJournalKeepsEveryPassingInOrder) {
    runUSBBox(
        [](Rig& rig, Clock::time_point& last) -> Emitter::Plan {
            return {{4, [&] { rig.qel.Kill(); }}, {10, [&] {
                                                       rig.qel.Start();
                                                       last = Clock::now();
                                                   }}};
        },
        {{"ZV_TIMING_JOURNAL_LIMIT", "40"}},
        [](Rig& rig) {
            EXPECT_EQ(rig.logCount("waits for room"), 1) << rig.tavroLog();
            EXPECT_EQ(rig.logCount("error streaming"), 0) << "the link never ended";
            const auto order = rig.StoredInOrder();
            ASSERT_EQ(int(order.size()), kPassings);
            const auto wrong = std::is_sorted_until(order.begin(), order.end());
            EXPECT_TRUE(wrong == order.end()) << "by row ID, passing " << *wrong << " follows " << *(wrong - 1) << ": "
                                              << ::testing::PrintToString(order);
        });
}

// The web server killed while its decoder records, and the decoder goes on without it: it starts a
// new file, or it is power-cycled with its memory wiped and counts from 1 again in the same file. The
// restarted link follows it: what the old file held past the saved place is fetched from the decoder's
// files, the new life's passings are taken from 1, and every passing the decoder holds is stored once.
// Passings carry codes of their own, so that the wiped decoder's reuse of numbers shows.
void runAcrossTheKill(int scenario, bool wipe) {
    Rig rig;
    Decoder dec(loopbackFor(scenario));
    ASSERT_NO_FATAL_FAILURE(rig.SetUp());
    ASSERT_EQ(get(rig.api("/devices/register?ip=" + dec.ip)).status, 200) << rig.tavro->Output();
    ASSERT_NO_FATAL_FAILURE(rig.Connect(dec.ip));
    int emitted = 0, wipedAfter = 0;  // on the emitter's task
    const auto emit = [&](int n) {
        const int ms = 36'000'000 + n * 50;
        char t[32];
        std::snprintf(t, sizeof t, "%02d:%02d:%02d.%03d", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
        dec.sim.AddPassing("KX" + std::to_string(n) + ";2024-06-01;" + t + ";0;3;80;;0;1;1;0;0;0;0;0;D-1;" +
                           std::to_string(dec.sim.FileNumber()));
        emitted = n;
    };
    // A wiped decoder is seen only while it counts fewer than the saved place: killed 12 s in, the link
    // has stored and saved far past the 80 passings the decoder records after it, however slow the
    // restart.
    const double kill = wipe ? 12 : 8;
    Clock::time_point last = Clock::now();
    Emitter e(emit, {{kill,
                      [&] {
                          rig.tavro->Kill();
                          if (!wipe) return;
                          dec.sim.Wipe();
                          wipedAfter = emitted;
                      }},
                     {kill + 0.5,
                      [&] {
                          if (!wipe) dec.sim.NewFile();
                      }},
                     {kill + 2, [&] {
                          rig.startTavro();
                          last = Clock::now();
                      }}});
    e.Wait();
    ASSERT_FALSE(rig.qel.Ended()) << rig.qel.Output();
    // What the web server had taken before the kill is in its journal; of the rest, a wiped decoder
    // keeps nothing: only what was on its way at the kill may be missing before the wipe.
    constexpr int kOnTheWire = 5;
    std::map<int, int> stored;
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(last + kCatchUp - Clock::now());
    const bool all = WaitUntil(
        [&] {
            stored.clear();
            for (const auto& r : rig.Rows()) ++stored[std::atoi(r.Passing.Transponder.c_str() + 2)];
            for (int n = wipedAfter + 1; n <= kPassings; ++n) {
                if (!stored.contains(n)) return false;
            }
            for (int n = 1; n <= wipedAfter - kOnTheWire; ++n) {
                if (!stored.contains(n)) return false;
            }
            return true;
        },
        "every passing stored", std::max(limit, std::chrono::milliseconds(5000)));
    int missing = 0, doubled = 0, first = 0;
    for (int n = 1; n <= kPassings; ++n) {
        const auto it = stored.find(n);
        if (it == stored.end()) {
            const bool onTheWire = n <= wipedAfter && n > wipedAfter - kOnTheWire;
            if (!onTheWire && missing++ == 0) first = n;
        } else if (it->second != 1) {
            ++doubled;
        }
    }
    EXPECT_TRUE(all);
    EXPECT_EQ(missing, 0) << "the first KX" << first << "\n" << rig.tavroLog();
    EXPECT_EQ(doubled, 0);
    EXPECT_EQ(int(stored.size()) + (wipe ? kOnTheWire : 0) >= kPassings, true) << stored.size();
    EXPECT_LE(int(stored.size()), kPassings);
    EXPECT_EQ(rig.logCount(wipe ? "taken as starting again" : "while the link was away"), 1) << rig.tavroLog();
    EXPECT_EQ(rig.logCount("saved device link not restored yet"), 0) << rig.tavroLog();
}

TEST(Kill, ADecoderThatStartedANewFileWhileTheWebServerWasAway) { runAcrossTheKill(41, false); }

TEST(Kill, ADecoderWipedWhileTheWebServerWasAway) { runAcrossTheKill(42, true); }

}  // namespace
}  // namespace timing::events::killtest
