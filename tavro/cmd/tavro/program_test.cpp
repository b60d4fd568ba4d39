// The program run as a child on free ports of 127.0.0.1 with a temporary home.
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/testsupport/desktop.h"
#include "lib/testsupport/netns.h"
#include "lib/testsupport/ports.h"
#include "lib/testsupport/require.h"
#include "lib/testsupport/testsupport.h"
#include "tavro/cmd/tavro/programtest.h"

namespace tavro::cmd::tavro {

// xscreen_test.cpp: the virtual display's screen.
struct ScreenImage {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};
ScreenImage GrabScreen(const std::string& display);

namespace {

namespace fs = std::filesystem;

std::size_t at(const std::string& s, const std::string& what) { return s.find(what); }

TEST(Program, ServesAfterTheBindAndShutsDownInOrder) {
    lib::testsupport::TempDir dir{"tavro"};
    const int port = freePort();
    // At the level a person gets without asking for one.
    Program prog(dir.Path(), {"-port", std::to_string(port), "-dbpass", "pw-on-the-line"},
                 {"HOSTNAME=box7", "TAVRO_DEBUG_LEVEL="});
    ASSERT_TRUE(prog.Says("Listening on port " + std::to_string(port))) << prog.Output();
    // "Listening" comes after the bind: the port is taken at once.
    EXPECT_FALSE(lib::testsupport::CanBindLoopback(port));
    EXPECT_EQ(get(port, "/no/such/page"), 404);
    EXPECT_EQ(get(port, "/favicon.ico"), 404);

    const fs::path data = dir.Path() / "share" / "zelvar" / "TAVRO";
    struct stat st {};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((data / "data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(data / "Countries.csv"));  // reference data copied from the shipped files
    const fs::path logFile = data / ("tavro_" + std::to_string(port) + ".log");
    EXPECT_TRUE(fs::exists(logFile));
    if (fs::exists(data / "crash.log")) {  // a versioned build
        ASSERT_EQ(::stat((data / "crash.log").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }

    EXPECT_EQ(prog.Wait(SIGTERM), 0);
    const std::string out = prog.Output();
    const auto started = at(out, "Zelvar Web Server started, Version ");
    const auto listening = at(out, "Listening on port ");
    const auto shutting = at(out, "Shutting down...");
    const auto done = at(out, "Server shut down successfully.");
    ASSERT_NE(started, std::string::npos) << out;
    EXPECT_NE(at(out, ", instance box7"), std::string::npos) << out;
    EXPECT_LT(started, listening);
    EXPECT_LT(listening, shutting);
    EXPECT_LT(shutting, done);
    EXPECT_EQ(done == std::string::npos, false) << out;
    EXPECT_EQ(at(out, "pw-on-the-line"), std::string::npos);
    // A start and a page that is not there are no faults: no stack; without an update site the missing
    // release file is a note, not a warning.
    EXPECT_EQ(at(out, "Stack:"), std::string::npos) << out;
    const auto release = out.rfind('\n', at(out, "Could not find release information."));
    ASSERT_NE(at(out, "Could not find release information."), std::string::npos) << out;
    EXPECT_EQ(out.compare(release + 1, 3, "INF"), 0) << out;
    EXPECT_TRUE(lib::testsupport::CanBindLoopback(port));

    std::ifstream in(logFile);
    const std::string logged{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(at(logged, "Server shut down successfully."), std::string::npos) << logged;
}

TEST(Program, LaterSignalsDoNotCutTheCleanUpsShort) {
    lib::testsupport::TempDir dir{"tavro"};
    const int port = freePort();
    Program prog(dir.Path(), {"-port", std::to_string(port)});
    ASSERT_TRUE(prog.Says("Listening on port " + std::to_string(port))) << prog.Output();
    ASSERT_EQ(get(port, "/"), 200);  // the start page
    ::kill(prog.PID(), SIGINT);
    ASSERT_TRUE(prog.Says("Shutting down..."));
    for (int sig : {SIGQUIT, SIGHUP, SIGTERM, SIGINT}) ::kill(prog.PID(), sig);
    EXPECT_EQ(prog.Wait(), 0);
    EXPECT_NE(at(prog.Output(), "Server shut down successfully."), std::string::npos) << prog.Output();
}

TEST(Program, TakenPortEndsWithOne) {
    lib::testsupport::TempDir dir{"tavro"};
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(held, 1), 0);
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const int port = ntohs(a.sin_port);
    Program prog(dir.Path(), {"-port", std::to_string(port)});
    EXPECT_EQ(prog.Wait(), 1);
    const std::string out = prog.Output();
    EXPECT_NE(at(out, "Port " + std::to_string(port) + " used"), std::string::npos) << out;
    EXPECT_EQ(at(out, "Listening on port"), std::string::npos) << out;
    ::close(held);
}

TEST(Program, BadCommandLineOrEnvironmentEndsWithTwo) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char* says;
    };
    for (const Case& c : std::vector<Case>{
             {"unknown option", {"-nosuch", "x"}, {}, "-nosuch"},
             {"bad value", {"-port", "pw-s3cr3t"}, {}, "-port"},
             {"bad variable", {}, {"VQELPORT=pw-s3cr3t"}, "VQELPORT"},
             {"help", {"-help"}, {}, "-dbpass string"},
         }) {
        SCOPED_TRACE(c.name);
        lib::testsupport::TempDir dir{"tavro"};
        Program prog(dir.Path(), c.args, c.env);
        EXPECT_EQ(prog.Wait(), 2);
        const std::string out = prog.Output();
        EXPECT_NE(at(out, c.says), std::string::npos) << out;
        EXPECT_NE(at(out, "Usage of tavro"), std::string::npos) << out;
        EXPECT_EQ(at(out, "pw-s3cr3t"), std::string::npos) << out;
    }
}

TEST(Program, UnreadablePaymentKeyStopsTheStart) {
    lib::testsupport::TempDir dir{"tavro"};
    Program prog(dir.Path(), {"-port", std::to_string(freePort())}, {"ZV_PAYMENT_PUBLIC_KEY=not a key"});
    EXPECT_EQ(prog.Wait(), 1);
    const std::string out = prog.Output();
    EXPECT_NE(at(out, "failed to parse PEM block containing the key"), std::string::npos) << out;
    EXPECT_EQ(at(out, "Listening on port"), std::string::npos) << out;
}

// The mode comes from dbserver and dbuser; an own database that cannot be reached ends the start.
TEST(Program, ModesAndTheOwnDatabase) {
    const int closed = freePort();  // nothing listens there
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* says;
        bool logFile;
    };
    for (const Case& c : std::vector<Case>{
             {"database mode",
              {"-dbuser", "u", "-dbserver", "127.0.0.1:" + std::to_string(closed)},
              "\"log_type\":\"tavro\"",
              false},
             {"local mode with own database", {"-dbuser", "u", "-dbserver="}, "log_type                   tavro", true},
         }) {
        SCOPED_TRACE(c.name);
        lib::testsupport::TempDir dir{"tavro"};
        const int port = freePort();
        std::vector<std::string> args{"-port", std::to_string(port)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Program prog(dir.Path(), args, {"DBPASS=pw-s3cr3t"});
        EXPECT_EQ(prog.Wait(), 1);
        const std::string out = prog.Output();
        EXPECT_NE(at(out, "could not connect to tavro db"), std::string::npos) << out;
        EXPECT_NE(at(out, c.says), std::string::npos) << out;
        EXPECT_EQ(at(out, "pw-s3cr3t"), std::string::npos) << out;
        EXPECT_EQ(fs::exists(dir.Path() / "share" / "zelvar" / "TAVRO" / ("tavro_" + std::to_string(port) + ".log")),
                  c.logFile);
    }
}

// Events made on the event server at the port, in the folder; returns their IDs.
std::vector<std::string> makeEvents(int qelPort, const std::vector<std::string>& paths) {
    std::vector<std::string> ids;
    for (const std::string& path : paths) {
        auto client = lib::qelbase::qelclient::NewQELClient();
        client->SetAutoStart({.Port = qelPort});
        auto started = client->StartConnectNew(path, false);
        EXPECT_TRUE(started) << started.error().Text();
        ids.push_back(started ? started->EventID : "");
        (void)client->Close();
    }
    return ids;
}

// Second starts without a port option hand their files to the running instance of their data folder
// (here one with a port option) and end once it opened them: started at the same moment, both files
// open; a file that cannot be opened fails its start.
TEST(Program, SecondStartsAtOnceOpenEveryFileOrFail) {
    lib::testsupport::TempDir dir{"tavro"};
    const int qelPort = freePort();
    Program qel(dir.Path(), {"--port", std::to_string(qelPort)}, {}, QELSERVER2_PATH, "qel.txt");
    ASSERT_TRUE(qel.Says("Listening on port " + std::to_string(qelPort))) << qel.Output();
    const std::string a = (dir.Path() / "a.qel").string(), b = (dir.Path() / "b.qel").string();
    const auto ids = makeEvents(qelPort, {a, b});
    ASSERT_TRUE(dir.Write("junk.qel", "not an event"));

    const std::string setting = "ZV_LOCAL_EVENT_SERVER_PORT=" + std::to_string(qelPort);
    const int port = freePort();
    Program first(dir.Path(), {"-port", std::to_string(port)}, {setting});
    ASSERT_TRUE(first.Says("Starting IPC Service")) << first.Output();
    Program second(dir.Path(), {a}, {setting}, TAVRO_PATH, "second.txt");
    Program third(dir.Path(), {b}, {setting}, TAVRO_PATH, "third.txt");
    EXPECT_EQ(second.Wait(), 0) << second.Output();
    EXPECT_EQ(third.Wait(), 0) << third.Output();
    EXPECT_TRUE(second.Says("TAVRO already running. Will forward event(s), if provided."));
    const auto [status, list] = getBody(port, "/api/local/eventlist");
    EXPECT_EQ(status, 200);
    for (const std::string& id : ids) EXPECT_NE(at(list, id), std::string::npos) << id << " not open: " << list;

    Program junk(dir.Path(), {dir.File("junk.qel")}, {setting}, TAVRO_PATH, "junk.txt");
    EXPECT_EQ(junk.Wait(), 1);
    EXPECT_NE(at(junk.Output(), "junk.qel: failed to open event file"), std::string::npos) << junk.Output();
    EXPECT_EQ(first.Wait(SIGTERM), 0);
    EXPECT_EQ(qel.Wait(SIGTERM), 0);
}

// A start without a port option beside an instance of another data folder (another home) serves on
// its own instead of handing over. Both run on a network of the test's own, whose port 80 is nobody's.
TEST(Program, AStartBesideAnotherDataFoldersInstanceServes) {
    lib::testsupport::OtherComputer box;
    ASSERT_EQ(box.Error(), "");
    ASSERT_EQ(box.Connect(), "");
    lib::testsupport::TempDir one{"tavro"}, two{"tavro"};
    const int port = freePort();
    const std::vector<std::string> inBox = {"ip", "netns", "exec", box.Name(), TAVRO_PATH};
    auto args = [&](std::vector<std::string> more) {
        std::vector<std::string> all = inBox;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    Program running(one.Path(), args({"-port", std::to_string(port)}), {}, "/usr/bin/env");
    ASSERT_TRUE(running.Says("Listening on port " + std::to_string(port))) << running.Output();
    Program start(two.Path(), args({}), {}, "/usr/bin/env");
    ASSERT_TRUE(start.Says("Listening on port ")) << start.Output();
    EXPECT_EQ(at(start.Output(), "already running"), std::string::npos) << start.Output();
    const std::string out = start.Output();
    const int own = std::atoi(out.c_str() + at(out, "Listening on port ") + 18);
    EXPECT_EQ(box.Inside([&] { return get(own, "/"); }), 200);
    EXPECT_EQ(start.Wait(SIGTERM), 0);
    EXPECT_EQ(running.Wait(SIGTERM), 0);
}

// Both programs on free ports: an event file handed over to the running web server, then the start page
// and the event's page in headless Chromium, the event's name put in by the page's script from the
// event server's answer through the web server.
TEST(Program, BrowserSeesTheStartPageAndTheHandedEvent) {
    ZV_REQUIRE_OR_SKIP(lib::testsupport::ChromiumAvailable(), "chromium is not installed");
    lib::testsupport::TempDir dir{"tavro"};
    const int qelPort = freePort();
    Program qel(dir.Path(), {"--port", std::to_string(qelPort)}, {}, QELSERVER2_PATH, "qel.txt");
    ASSERT_TRUE(qel.Says("Listening on port " + std::to_string(qelPort))) << qel.Output();
    const std::string event = (dir.Path() / "city.qel").string();
    std::string eventID;
    {
        auto client = lib::qelbase::qelclient::NewQELClient();
        client->SetAutoStart({.Port = qelPort});
        auto started = client->StartConnectNew(event, false);
        ASSERT_TRUE(started) << started.error().Text();
        eventID = started->EventID;
        auto saved = client->Exec("settings/savesetting?name=EventName&value=City%20Run", "");
        ASSERT_FALSE(saved.Err) << saved.Err.Text();
        (void)client->Close();
    }

    const std::string setting = "ZV_LOCAL_EVENT_SERVER_PORT=" + std::to_string(qelPort);
    const int port = freePort();
    Program first(dir.Path(), {"-port", std::to_string(port)}, {setting});
    ASSERT_TRUE(first.Says("Starting IPC Service")) << first.Output();
    Program second(dir.Path(), {event}, {setting}, TAVRO_PATH, "second.txt");
    EXPECT_EQ(second.Wait(), 0);
    ASSERT_TRUE(first.Says("Finished opening event.")) << first.Output();

    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const std::string start = lib::testsupport::DumpDOM(dir, base + "/", "start");
    EXPECT_NE(start.find("Zelvar Web Server"), std::string::npos) << start;
    EXPECT_NE(start.find("id=\"eventid\""), std::string::npos) << start;
    // The start page lists the open event as a link to its page.
    EXPECT_NE(start.find("<a href=\"/_" + eventID + "/\" class=\"event\">City Run</a>"), std::string::npos) << start;
    const std::string page = lib::testsupport::DumpDOM(dir, base + "/_" + eventID + "/", "event");
    EXPECT_NE(page.find("<h1 id=\"event\">City Run</h1>"), std::string::npos) << page;
    EXPECT_NE(page.find("<span id=\"participants\">0</span>"), std::string::npos) << page;
    EXPECT_EQ(first.Wait(SIGTERM), 0);
    EXPECT_EQ(qel.Wait(SIGTERM), 0);
}

// The CPU seconds the process has used so far (user and system).
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string f;
    std::vector<std::string> v;
    while (fields >> f) v.push_back(f);
    if (v.size() < 13) return -1;
    return double(std::stoll(v[11]) + std::stoll(v[12])) / double(::sysconf(_SC_CLK_TCK));
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns the counts of pixels of a band of rows that differ from the window's background.
std::size_t inkInRows(const ScreenImage& s, int from, int to, int width) {
    std::size_t n = 0;
    for (int y = std::max(from, 0); y < std::min(to, s.height); ++y) {
        for (int x = 0; x < std::min(width, s.width); ++x) {
            const unsigned char* p = &s.rgb[(std::size_t(y) * std::size_t(s.width) + std::size_t(x)) * 3];
            n += p[0] < 120 && p[1] < 120 && p[2] < 120;  // dark text
        }
    }
    return n;
}

// Puts recording stand-ins for zenity and xdg-open into "bin" of the home and returns the PATH setting
// that finds them first: zenity logs its arguments to "zenity.log", answers Yes and, for a save
// dialog, chooses the proposed file; xdg-open logs its address to "xdg-open.log".
std::string recordingTools(const lib::testsupport::TempDir& dir) {
    const fs::path bin = dir.Path() / "bin";
    fs::create_directories(bin);
    EXPECT_TRUE(dir.Write(
        "bin/zenity", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + dir.File("zenity.log") +
                          "'\nfor a in \"$@\"; do case \"$a\" in --filename=*) printf '%s\\n' \"${a#--filename=}\";; "
                          "esac; done\nexit 0\n"));
    EXPECT_TRUE(
        dir.Write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + dir.File("xdg-open.log") + "'\nexit 0\n"));
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    return "PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin");
}

// The window of the program (the first titled with the caption) and its place on the screen.
struct WindowPlace {
    std::string id;
    int x = 0, y = 0;
};
WindowPlace findWindow(const std::string& display) {
    const std::string found = lib::testsupport::CommandOutput("DISPLAY=" + display +
                                                              " xdotool search --name '^Zelvar Web Server$' | head -n1")
                                  .value_or("");
    WindowPlace w;
    w.id = found.substr(0, found.find('\n'));
    if (w.id.empty()) return w;
    const std::string geometry =
        lib::testsupport::CommandOutput("DISPLAY=" + display + " xdotool getwindowgeometry --shell " + w.id)
            .value_or("");
    if (const auto at = geometry.find("X="); at != std::string::npos)
        std::sscanf(geometry.c_str() + at, "X=%d\nY=%d", &w.x, &w.y);
    return w;
}

// What a window that never came leaves to see: the display's windows and the program's threads.
std::string windowsAndStacks(const std::string& display, pid_t pid) {
    std::string out = lib::testsupport::CommandOutput("DISPLAY=" + display + " xwininfo -root -tree 2>&1").value_or("");
    if (fs::exists("/usr/bin/gdb")) {
        out +=
            lib::testsupport::CommandOutput("gdb -p " + std::to_string(pid) + " -batch -ex 'thread apply all bt' 2>&1")
                .value_or("");
    }
    return out;
}

bool click(const std::string& display, int x, int y) {
    return lib::testsupport::CommandOutput("DISPLAY=" + display + " xdotool mousemove " + std::to_string(x) + " " +
                                           std::to_string(y) + " sleep 0.3 click 1")
        .has_value();
}

// What scripts/run starts — the event server on the default data folder, then tavro with its window —
// on a virtual display in a temporary home, with zenity and xdg-open replaced by recording scripts
// (the dialogs' and the browser's seams). The first start offers the demo, Yes opens it as the table's
// row, the open-event link hands its page to the browser, and Chromium shows both start pages.
TEST(Program, WindowOfTheWholeSystemUnderXvfb) {
    ZV_REQUIRE_OR_SKIP(lib::testsupport::VirtualDisplay::Available() && lib::testsupport::ChromiumAvailable() &&
                           fs::exists("/usr/bin/xdotool"),
                       "Xvfb, chromium or xdotool is not installed");
    lib::testsupport::VirtualDisplay x;
    ASSERT_TRUE(x.Started()) << x.Error();
    lib::testsupport::TempDir dir{"tavro"};
    const std::string pathVar = recordingTools(dir);
    const std::string zenityLog = dir.File("zenity.log"), openLog = dir.File("xdg-open.log");

    const int qelPort = freePort();
    Program qel(dir.Path(), {"--port", std::to_string(qelPort)}, {}, QELSERVER2_PATH, "qel.txt");
    ASSERT_TRUE(qel.Says("Listening on port " + std::to_string(qelPort))) << qel.Output();
    const int port = freePort();
    Program web(dir.Path(), {"-port", std::to_string(port)},
                {"DISPLAY=" + x.Display(), pathVar, "ZV_LOCAL_EVENT_SERVER_PORT=" + std::to_string(qelPort),
                 "ASAN_OPTIONS=detect_leaks=0"});  // graphics drivers keep memory to the end
    ASSERT_TRUE(web.Says("Listening on port " + std::to_string(port))) << web.Output();

    // The first start asks through the dialog program; the script answers Yes.
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return readFile(zenityLog).find("--question") != std::string::npos; },
                                            "the demo question", std::chrono::seconds(60)))
        << web.Output();
    EXPECT_NE(readFile(zenityLog).find("--title=Zelvar Web Server --text=Welcome! Would you like to open a demo event"),
              std::string::npos)
        << readFile(zenityLog);
    const fs::path demo = dir.Path() / "share" / "zelvar" / "TAVRO" / "Demo3en.qel";
    ASSERT_TRUE(
        lib::testsupport::WaitUntil([&] { return fs::exists(demo); }, "the demo copied", std::chrono::seconds(60)));

    // The start page lists the opened demo.
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    std::string start;
    ASSERT_TRUE(lib::testsupport::WaitUntil(
        [&] {
            start = lib::testsupport::DumpDOM(dir, base + "/", "start");
            return start.find("class=\"event\">Demo City Run (2026-09-13)</a>") != std::string::npos;
        },
        "the demo on the start page", std::chrono::seconds(90)))
        << start << web.Output();
    const std::size_t href = start.find("<a href=\"/_");
    ASSERT_NE(href, std::string::npos);
    const std::string eventID = start.substr(href + 11, start.find('/', href + 11) - href - 11);

    // The window: its title, the menu bar at the top, the status bar at the bottom.
    const WindowPlace window = findWindow(x.Display());
    ASSERT_FALSE(window.id.empty()) << "no window titled with the caption";
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the updater has listed the row and shown the link
    const ScreenImage shot = GrabScreen(x.Display());
    ASSERT_GT(shot.width, 0);
    const int wx = window.x, wy = window.y;
    EXPECT_GT(inkInRows(shot, wy, wy + 18, wx + 400), 100u) << "the menu labels";
    EXPECT_GT(inkInRows(shot, wy + 400, wy + 420, wx + 800), 200u) << "the status bar's texts";
    if (const char* keep = std::getenv("TAVRO_KEEP_WINDOW_SCREENSHOT")) {
        std::ofstream ppm(keep, std::ios::binary);
        ppm << "P6\n" << shot.width << " " << shot.height << "\n255\n";
        ppm.write(reinterpret_cast<const char*>(shot.rgb.data()), std::streamsize(shot.rgb.size()));
    }

    // The open-event link is the rightmost link-coloured text of the window's lower half.
    int linkX = -1, linkY = -1;
    for (int y = wy + 210; y < std::min(wy + 400, shot.height); ++y) {
        for (int xx = wx; xx < std::min(wx + 800, shot.width); ++xx) {
            const unsigned char* p = &shot.rgb[(std::size_t(y) * std::size_t(shot.width) + std::size_t(xx)) * 3];
            if (std::abs(p[0] - 33) < 25 && std::abs(p[1] - 150) < 25 && std::abs(p[2] - 243) < 25 && xx > linkX) {
                linkX = xx;
                linkY = y;
            }
        }
    }
    ASSERT_GT(linkX, wx + 400) << "no open-event link right of the address links";
    ASSERT_TRUE(click(x.Display(), linkX - 4, linkY));
    const std::string eventURL = "http://localhost:" + std::to_string(port) + "/_" + eventID + "/?lang=en";
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return readFile(openLog).find(eventURL) != std::string::npos; },
                                            "the event page handed to the browser", std::chrono::seconds(30)))
        << readFile(openLog);
    const std::string page = lib::testsupport::DumpDOM(dir, eventURL, "event");
    EXPECT_NE(page.find("<h1 id=\"event\">Demo City Run</h1>"), std::string::npos) << page;
    EXPECT_NE(page.find("<span id=\"participants\">8</span>"), std::string::npos) << page;

    // Idle: the loop sleeps between the updater's passes.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpu0 = cpuSeconds(web.PID());
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double used = cpuSeconds(web.PID()) - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("idle: %.2f %% of one core\n", 100 * used / wall);
    // A loop that spins takes a whole core; the updater's passes and the toolkit's own timers
    // take a share that moves with the machine's load, so the bound only has to tell the two apart.
    EXPECT_LT(used / wall, 0.10) << used << " s of CPU in " << wall << " s";

    EXPECT_EQ(web.Wait(SIGTERM), 0) << web.Output();
    EXPECT_EQ(qel.Wait(SIGTERM), 0);
}

// Returns the first row (from `from` down) of the band x0..x1 that holds dark text, -1 when none.
int firstInkRow(const ScreenImage& s, int from, int to, int x0, int x1) {
    for (int y = std::max(from, 0); y < std::min(to, s.height); ++y) {
        if (inkInRows(s, y, y + 1, x1) - inkInRows(s, y, y + 1, x0) > 0) return y;
    }
    return -1;
}

void keepShot(const ScreenImage& shot, const std::string& name) {
    const char* keep = std::getenv("TAVRO_KEEP_NEW_EVENT_SHOTS");
    if (!keep) return;
    std::ofstream ppm(std::string(keep) + "/" + name + ".ppm", std::ios::binary);
    ppm << "P6\n" << shot.width << " " << shot.height << "\n255\n";
    ppm.write(reinterpret_cast<const char*>(shot.rgb.data()), std::streamsize(shot.rgb.size()));
}

// File > New event in the window of the whole system: the dialog's defaults confirmed, the file
// proposed in the data folder's event folder, and the event made whole: its default contests are in
// the contests' PDF and a default list renders as a PDF, both read back by pdftotext.
TEST(Program, NewEventFromTheWindowUnderXvfb) {
    ZV_REQUIRE_OR_SKIP(lib::testsupport::VirtualDisplay::Available() && fs::exists("/usr/bin/xdotool") &&
                           fs::exists("/usr/bin/pdftotext"),
                       "Xvfb, xdotool or pdftotext is not installed");
    lib::testsupport::VirtualDisplay x;
    ASSERT_TRUE(x.Started()) << x.Error();
    lib::testsupport::TempDir dir{"tavro"};
    const std::string pathVar = recordingTools(dir);
    const fs::path data = dir.Path() / "share" / "zelvar" / "TAVRO";
    fs::create_directories(data);
    ASSERT_TRUE(dir.Write("share/zelvar/TAVRO/settings.json", R"({"FirstStartDone":true,"Language":"en"})"));

    const int qelPort = freePort();
    Program qel(dir.Path(), {"--port", std::to_string(qelPort)}, {}, QELSERVER2_PATH, "qel.txt");
    ASSERT_TRUE(qel.Says("Listening on port " + std::to_string(qelPort))) << qel.Output();
    const int port = freePort();
    Program web(dir.Path(), {"-port", std::to_string(port)},
                {"DISPLAY=" + x.Display(), pathVar, "ZV_LOCAL_EVENT_SERVER_PORT=" + std::to_string(qelPort),
                 "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_TRUE(web.Says("Listening on port " + std::to_string(port))) << web.Output();
    WindowPlace w;
    // A busy machine's software renderer may take long over the first frame.
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return !(w = findWindow(x.Display())).id.empty(); }, "the window",
                                            std::chrono::seconds(120)))
        << web.Output() << windowsAndStacks(x.Display(), web.PID());
    std::this_thread::sleep_for(std::chrono::seconds(2));

    // File, then its first item.
    ScreenImage shot = GrabScreen(x.Display());
    keepShot(shot, "1-window");
    ASSERT_TRUE(click(x.Display(), w.x + 14, w.y + 9));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    shot = GrabScreen(x.Display());
    keepShot(shot, "2-menu");
    const int item = firstInkRow(shot, w.y + 22, w.y + 80, w.x, w.x + 120);
    ASSERT_GT(item, 0) << "no menu item under File";
    ASSERT_TRUE(click(x.Display(), w.x + 30, item + 5));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    shot = GrabScreen(x.Display());
    keepShot(shot, "3-dialog");

    // The dialog's OK button: the rows filled with the emphasised button's blue (a link's text is thinner).
    long sumX = 0, sumY = 0, n = 0;
    for (int y = w.y + 100; y < std::min(w.y + 440, shot.height); ++y) {
        std::vector<int> blue;
        for (int xx = w.x; xx < std::min(w.x + 800, shot.width); ++xx) {
            const unsigned char* p = &shot.rgb[(std::size_t(y) * std::size_t(shot.width) + std::size_t(xx)) * 3];
            if (p[0] < 60 && p[1] > 90 && p[1] < 180 && p[2] > 200) blue.push_back(xx);
        }
        if (blue.size() < 85) continue;
        for (int xx : blue) sumX += xx;
        sumY += long(y) * long(blue.size());
        n += long(blue.size());
    }
    ASSERT_GT(n, 0) << "no OK button in the new-event dialog";
    ASSERT_TRUE(click(x.Display(), int(sumX / n), int(sumY / n)));

    // The save dialog proposes the file in the data folder's event folder; the script takes it.
    const fs::path file = data / "Events" / "New event.qel";
    ASSERT_TRUE(
        lib::testsupport::WaitUntil([&] { return fs::exists(file); }, "the new event file", std::chrono::seconds(60)))
        << readFile(dir.File("zenity.log")) << web.Output();
    EXPECT_NE(readFile(dir.File("zenity.log")).find("--save --confirm-overwrite --filename=" + file.string()),
              std::string::npos)
        << readFile(dir.File("zenity.log"));

    // The event with its defaults: the start page lists it, the contests' PDF names the two default
    // contests and a default list renders.
    std::string start, eventID;
    ASSERT_TRUE(lib::testsupport::WaitUntil(
        [&] {
            start = getBody(port, "/api/local/eventlist").second;
            const std::size_t id = start.find("\"ID\":");
            if (id == std::string::npos) return false;
            eventID = start.substr(id + 5, start.find_first_of(",}", id + 5) - id - 5);
            std::erase(eventID, '"');
            return true;
        },
        "the new event listed", std::chrono::seconds(60)))
        << start;
    std::string lists;
    ASSERT_TRUE(lib::testsupport::WaitUntil(
        [&] {
            lists = getBody(port, "/_" + eventID + "/api/lists/names").second;
            return lists.find("|") != std::string::npos;
        },
        "the default lists", std::chrono::seconds(60)))
        << lists << web.Output();
    const auto contests = getBody(port, "/_" + eventID + "/api/contests/pdf");
    ASSERT_EQ(contests.first, 200) << contests.second;
    const std::string contestsText = pdfText(dir, "contests", contests.second);
    EXPECT_NE(contestsText.find("5K"), std::string::npos) << contestsText;
    EXPECT_NE(contestsText.find("Half Marathon"), std::string::npos) << contestsText;
    EXPECT_NE(contestsText.find("Contests"), std::string::npos) << "the title's translation: " << contestsText;
    ASSERT_NE(lists.find("\"Participants|Participants 123\""), std::string::npos) << lists;
    const auto list =
        getBody(port, "/_" + eventID + "/api/lists/create?name=Participants%7CParticipants%20123&format=pdf");
    ASSERT_EQ(list.first, 200) << list.second.substr(0, 300);
    ASSERT_TRUE(list.second.starts_with("%PDF")) << list.second.substr(0, 300);
    const std::string listText = pdfText(dir, "list", list.second);
    EXPECT_NE(listText.find("Participants"), std::string::npos) << listText;
    EXPECT_EQ(web.Output().find("no name given"), std::string::npos) << web.Output();

    // The contests' clocks start at their start time, 9:00: a passing of the start mat 10 s later
    // starts the runner and finishes nobody.
    const std::string api = "/_" + eventID + "/api/";
    const auto added = postBody(port, api + "part/savefields", R"({"Bib":1,"Contest":1,"LastName":"Early"})");
    ASSERT_EQ(added.first, 200) << added.second;
    const auto points = getBody(port, api + "timingpoints/get");
    ASSERT_NE(points.second.find(R"("Name":"STARTFINISH")"), std::string::npos) << points.second;
    const auto passed = getBody(port, api + "rawdata/addmanual?timingPoint=STARTFINISH&bib=1&time=32410");
    ASSERT_EQ(passed.first, 200) << passed.second;
    EXPECT_EQ(getBody(port, api + "data/list?fields=Bib,Started,Finished&filter=%5BBib%5D%3D1&listformat=json").second,
              "[[1,true,false]]");

    EXPECT_EQ(web.Wait(SIGTERM), 0) << web.Output();
    EXPECT_EQ(qel.Wait(SIGTERM), 0);
}

}  // namespace
}  // namespace tavro::cmd::tavro
