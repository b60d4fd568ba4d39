// The built web server in front of the built event server that stops answering (SIGSTOP): event
// requests and a kiosk's are answered 504 at their deadline (503 past the threads they may take
// together), and the rest of the web server goes on at once. Both programs run on free ports of 127.0.0.1.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvweb/httpserver/httpserver.h"
#include "tavro/cmd/tavro/programtest.h"
#include "tavro/pkg/webserver/event/limits.h"

namespace tavro::cmd::tavro {
namespace {

using Steady = std::chrono::steady_clock;

struct Timed {
    long status = 0;
    std::chrono::milliseconds took{};
    std::string body;
};

// A GET (a POST of the body, if any) through libcurl, given up after 30 s.
Timed timedGet(int port, const std::string& path, const std::optional<std::string>& body = std::nullopt) {
    Timed g;
    CURL* c = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    if (body) curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &g.body);
    curl_easy_setopt(
        c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t n, size_t m, void* out) {
            static_cast<std::string*>(out)->append(p, n * m);
            return n * m;
        });
    const auto start = Steady::now();
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &g.status);
    g.took = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start);
    curl_easy_cleanup(c);
    return g;
}

// Stops the process while it lives; it always lets it go on again.
class Stopped {
public:
    explicit Stopped(pid_t pid) : pid_(pid) {
        ::kill(pid_, SIGSTOP);
        // The signal is only sent: a thread of the process running on another processor goes on until
        // the stop reaches it, and on a loaded machine it could still answer the first requests.
        EXPECT_TRUE(lib::testsupport::WaitUntil([&] { return allStopped(); },
                                                "every thread of the event server stopped", std::chrono::seconds(10)));
    }
    ~Stopped() { ::kill(pid_, SIGCONT); }
    Stopped(const Stopped&) = delete;
    Stopped& operator=(const Stopped&) = delete;

private:
    // Whether every thread's state letter in /proc/<pid>/task/<tid>/stat is 'T' (stopped).
    bool allStopped() const {
        std::error_code ec;
        bool any = false;
        for (std::filesystem::directory_iterator task("/proc/" + std::to_string(pid_) + "/task", ec), end;
             !ec && task != end; task.increment(ec)) {
            std::ifstream in(task->path() / "stat");
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::size_t close = text.rfind(')');
            // A thread that ended meanwhile has no state to read.
            if (close == std::string::npos || close + 2 >= text.size()) continue;
            if (text[close + 2] != 'T') return false;
            any = true;
        }
        return any;
    }

    pid_t pid_;
};

TEST(HungEventServer, EventRequestsEndAtTheirDeadlineAndTheRestIsServedAtOnce) {
    // Before the threads below: libcurl's global set-up is not safe beside them.
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    struct CurlCleanup {
        ~CurlCleanup() { curl_global_cleanup(); }
    } curlCleanup;
    lib::testsupport::TempDir dir{"tavro-hung"};
    const int qelPort = freePort();
    Program qel(dir.Path(), {"--port", std::to_string(qelPort)}, {}, QELSERVER2_PATH, "qel.txt");
    ASSERT_TRUE(qel.Says("Listening on port " + std::to_string(qelPort))) << qel.Output();
    const std::string event = (dir.Path() / "hung.qel").string();
    const std::string eventID = newEvent(qelPort, event);
    ASSERT_FALSE(eventID.empty());
    const std::string setting = "ZV_LOCAL_EVENT_SERVER_PORT=" + std::to_string(qelPort);
    const int port = freePort();
    // Long enough that every event request still waits while the other requests are asked on a loaded
    // machine; what such a machine may add to it stays below the 30 s after which the client gives up.
    constexpr auto kDeadline = std::chrono::seconds(10);
    constexpr auto kSlack = std::chrono::seconds(8);
    Program web(dir.Path(), {"-port", std::to_string(port), "-eventTimeout", std::to_string(kDeadline.count())},
                {setting});
    ASSERT_TRUE(web.Says("Starting IPC Service")) << web.Output();
    Program handOver(dir.Path(), {event}, {setting}, TAVRO_PATH, "second.txt");
    EXPECT_EQ(handOver.Wait(), 0);
    ASSERT_TRUE(web.Says("Finished opening event.")) << web.Output();

    // A job for the event server on every request (no route of the web server's own answers it).
    const std::string eventRequest = "/_" + eventID + "/api/settings/getsettings?name=EventName";
    const Timed before = timedGet(port, eventRequest);
    ASSERT_EQ(before.status, 200) << before.body;
    // A kiosk switched on; its search asks the event server for the participants.
    const std::string kiosks = "/_" + eventID + "/api/kiosks/";
    ASSERT_EQ(timedGet(port, kiosks + "new?name=Desk").status, 200);
    Timed kiosk = timedGet(port, kiosks + "get?name=Desk");
    ASSERT_EQ(kiosk.status, 200) << kiosk.body;
    const std::size_t enabled = kiosk.body.find("\"Enabled\":false");
    ASSERT_NE(enabled, std::string::npos) << kiosk.body;
    kiosk.body.replace(enabled, 15, "\"Enabled\":true");
    ASSERT_EQ(timedGet(port, kiosks + "save", kiosk.body).status, 200);
    const Timed key = timedGet(port, kiosks + "get?name=Desk");
    const std::size_t at = key.body.find("\"Key\":\"");
    ASSERT_NE(at, std::string::npos) << key.body;
    const std::string kioskRequest = "/api/kiosk/search?eventid=" + eventID + "&cname=Desk&v=Muster&key=" +
                                     key.body.substr(at + 7, key.body.find('"', at + 7) - at - 7);
    const Timed kioskBefore = timedGet(port, kioskRequest);
    ASSERT_EQ(kioskBefore.status, 200) << kioskBefore.body;

    std::vector<Timed> waited(300);
    {
        Stopped stopped(qel.PID());
        std::atomic<int> done{0};
        std::vector<std::jthread> requests;
        for (Timed& g : waited) {
            requests.emplace_back([&] {
                g = timedGet(port, eventRequest);
                done.fetch_add(1);
            });
        }
        // Those past the threads event requests may take are refused at once: then all of them have
        // been taken up, and the others wait for the stopped server.
        const std::size_t refusedAtOnce =
            waited.size() -
            webserver::event::MaxEventRequests({.handlerThreads = lib::zvweb::httpserver::kDefaultHandlerThreads});
        ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return done.load() >= int(refusedAtOnce); }, "the refusals",
                                                std::chrono::seconds(30)));
        // The kiosk shares the threads of the event requests: none is left for it.
        const Timed refused = timedGet(port, kioskRequest);
        EXPECT_EQ(refused.status, 503) << refused.body;
        EXPECT_LT(refused.took, std::chrono::seconds(1));
        for (const char* path : {"/version", "/"}) {
            // The best of three: one answer may wait for a busy machine's scheduler, not for a thread.
            auto best = std::chrono::milliseconds::max();
            for (int i = 0; i < 3; ++i) {
                const Timed g = timedGet(port, path);
                EXPECT_EQ(g.status, 200) << path;
                best = std::min(best, g.took);
            }
            EXPECT_LT(best, std::chrono::milliseconds(200)) << path;
        }
        EXPECT_LT(done.load(), int(waited.size())) << "the event requests ended before the rest was asked";
        requests.clear();
        // Alone, it waits for the stopped server until its deadline, not until the tablet gives up.
        const Timed late = timedGet(port, kioskRequest);
        EXPECT_EQ(late.status, 504) << late.body;
        EXPECT_GE(late.took, kDeadline - std::chrono::milliseconds(100));
        EXPECT_LT(late.took, kDeadline + kSlack);
    }
    int timedOut = 0;
    for (const Timed& g : waited) {
        EXPECT_TRUE(g.status == 504 || g.status == 503) << g.status << " " << g.body;
        EXPECT_LT(g.took, kDeadline + kSlack) << g.status;
        timedOut += g.status == 504;
    }
    EXPECT_GT(timedOut, 0);

    // Going on again, the event server's late answers are passed over: each request gets its own.
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return timedGet(port, eventRequest).status == 200; },
                                            "event requests answered again", std::chrono::seconds(30)));
    const Timed after = timedGet(port, eventRequest);
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(after.body, before.body);
}

}  // namespace
}  // namespace tavro::cmd::tavro
