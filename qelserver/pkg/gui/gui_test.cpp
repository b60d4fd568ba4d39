#include "qelserver/pkg/gui/gui.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <filesystem>

#include "lib/log/log.h"
#include "lib/testsupport/desktop.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/require.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/gui/internal/lines.h"

namespace qelserver::gui {
namespace {

using namespace std::chrono_literals;
using lib::qelbase::job::QELJob;

TEST(Lines, LogEntries) {
    const std::string ts = R"("log_timestamp":"2024-05-03T14:22:01.123456+02:00")";
    const std::string msg401(401, 'm');
    struct Case {
        const char* name;
        std::string record;
        std::string want;
    } cases[] = {
        {"message only", "{" + ts + R"(,"msg":"started"})", "14:22:01.12345\tstarted\r\n"},
        {"event ID", "{" + ts + R"(,"eventID":"ABCDE","msg":"m"})", "14:22:01.12345\tABCDE\tm\r\n"},
        {"short context padded to 30", "{" + ts + R"(,"env":"ab","msg":"m"})",
         "14:22:01.12345\tab" + std::string(28, ' ') + "\t\tm\r\n"},
        {"long context: one tab", "{" + ts + R"(,"env":")" + std::string(30, 'e') + R"(","msg":"m"})",
         "14:22:01.12345\t" + std::string(30, 'e') + "\tm\r\n"},
        {"message cut after 400 bytes", "{" + ts + R"(,"msg":")" + msg401 + R"("})",
         "14:22:01.12345\t" + std::string(400, 'm') + " [...]\r\n"},
        {"short timestamp", R"({"log_timestamp":"2024","msg":"m"})", "\tm\r\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_TRUE(internal::AppendLogEntry(out, c.record)) << c.name;
        EXPECT_EQ(out, c.want) << c.name;
    }
    std::string out = "kept";
    EXPECT_FALSE(internal::AppendLogEntry(out, "not json {"));
    EXPECT_FALSE(internal::AppendLogEntry(out, "[1,2]"));
    EXPECT_EQ(out, "kept");
}

TEST(Lines, JobEntries) {
    struct Case {
        const char* name;
        QELJob job;
        std::string want;
    } cases[] = {
        {"list path",
         {.ID = 17, .Category = 21, .SubCategory = 1, .Param = {"data/list?fields=Bib", "1"}},
         "17:\t21/1 \tdata/list?fields=Bib, 1\r\n"},
        {"token masked",
         {.ID = 3, .Category = 21, .SubCategory = 1, .Param = {"forwarding/start?authToken=s3cr3t&a=1"}},
         "3:\t21/1 \tforwarding/start?authToken=***&a=1\r\n"},
        {"login masked",
         {.ID = 4, .Category = 1, .SubCategory = 14, .Param = {"anna", "pa55"}},
         "4:\t1/14 \t***, ***\r\n"},
        {"no parameters", {.ID = 5, .Category = 1, .SubCategory = 3}, "5:\t1/3 \t\r\n"},
        {"cut after 400 bytes",
         {.ID = 6, .Category = 1, .SubCategory = 1, .Param = {std::string(399, 'p'), "q"}},
         "6:\t1/1 \t" + std::string(399, 'p') + ", [...]\r\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        internal::AppendJobEntry(out, c.job);
        EXPECT_EQ(out, c.want) << c.name;
    }
}

TEST(Lines, RefreshSchedule) {
    // Over 100 steps of 500 ms: shown, the events every 2 s and the connections every second;
    // hidden, one stretch of 2 s in 50 s.
    int files = 0, conns = 0, status = 0;
    std::vector<std::int64_t> hiddenSteps;
    for (std::int64_t c = 1; c <= 100; ++c) {
        switch (internal::RefreshStep(c, true)) {
            case internal::Refresh::Files:
                ++files;
                break;
            case internal::Refresh::Connections:
                ++conns;
                break;
            case internal::Refresh::Status:
                ++status;
                break;
            case internal::Refresh::Nothing:
                break;
        }
        if (internal::RefreshStep(c, false) != internal::Refresh::Nothing) hiddenSteps.push_back(c);
    }
    EXPECT_EQ(files, 25);
    EXPECT_EQ(conns, 50);
    EXPECT_EQ(status, 25);
    EXPECT_EQ(hiddenSteps, (std::vector<std::int64_t>{1, 2, 3, 100}));
    EXPECT_EQ(internal::RefreshStep(100, false), internal::Refresh::Files);
    EXPECT_EQ(internal::RefreshStep(3, false), internal::Refresh::Connections);
}

TEST(Lines, StatusTextsCellsAndTranslations) {
    EXPECT_EQ(internal::MemoryText(3 * 1048576 - 1), "Memory Usage: 2 MB");
    EXPECT_EQ(internal::TasksText(7), "7 routines");
    EXPECT_GE(internal::ProcessTasks(), 1);
    EXPECT_GT(internal::ProcessMemory(), 0u);
    EXPECT_EQ(internal::ClockText(std::chrono::system_clock::now()).size(), 19u);
    const events::FileItem f{.EventID = "ABCDE",
                             .OpenSince = "2024-05-01 12:03",
                             .FileName = "run.qel",
                             .FilePath = "/data/",
                             .EventName = "Run"};
    const char* wantFile[] = {"ABCDE", "2024-05-01 12:03", "Run", "run.qel", "/data/", ""};
    for (std::size_t c = 0; c < 6; ++c) EXPECT_EQ(internal::FileCell(f, c), wantFile[c]) << c;
    const server::connections::ConnectionData d{
        .ID = 12, .Host = "127.0.0.1:5000", .Name = "desk", .Jobs = 9, .JobsDone = 7, .EventID = "nil"};
    EXPECT_EQ(internal::ConnectionCell(d, 0), "12");
    EXPECT_EQ(internal::ConnectionCell(d, 3), "7/9");
    EXPECT_EQ(internal::ConnectionCell(d, 5), "nil");
    EXPECT_EQ(internal::ConnectionCell(d, 6), "");
    EXPECT_EQ(internal::LoadTranslations("de")->at("Show"), "Zeigen");
    EXPECT_EQ(internal::LoadTranslations("en")->at("Show"), "Show");
    EXPECT_FALSE(internal::LoadTranslations("xx"));
}

TEST(Theme, SizesAndBackground) {
    auto theme = NewQelTheme();
    EXPECT_EQ(theme->SizeOf("padding"), 0);
    EXPECT_EQ(theme->SizeOf("separator"), 1);
    EXPECT_EQ(theme->SizeOf("scrollBar"), 12);
    EXPECT_EQ(theme->SizeOf("headingText"), 21);
    EXPECT_EQ(theme->ColourOf("background"), (widgets::Colour{251, 251, 251, 255}));
    EXPECT_EQ(theme->ColourOf("foreground"), widgets::Theme().ColourOf("foreground"));
}

// A question whose answers the test gives in order; each asking may run an action first.
class ScriptedBox final : public MessageBox {
public:
    bool AskYesNo(std::string_view title, std::string_view question) override {
        std::function<void()> during;
        bool answer = true;
        {
            std::lock_guard lock(mu);
            EXPECT_EQ(title, kTitle);
            EXPECT_EQ(question, kQuitQuestion);
            ++asked;
            if (!answers.empty()) {
                answer = answers.front();
                answers.pop_front();
            }
            during = std::move(whileOpen);
        }
        if (during) during();
        return answer;
    }
    int Asked() {
        std::lock_guard lock(mu);
        return asked;
    }
    std::mutex mu;
    std::deque<bool> answers;
    std::function<void()> whileOpen;
    int asked = 0;
};

WindowOptions fastOptions(std::shared_ptr<MessageBox> box = nullptr) {
    return {.headless = true,
            .messageBox = std::move(box),
            .quitDelay = 10ms,
            .startDelay = 1ms,
            .statusStep = 5ms,
            .listTick = 10ms};
}

// The window's surroundings: a registry, a job server that does not listen, the log queue.
struct Runtime {
    events::Registry registry;
    server::connections::Connections connections{{.port = 0}, registry};
    std::shared_ptr<lib::helpers::logwriter::ChannelWriter> log =
        std::make_shared<lib::helpers::logwriter::ChannelWriter>();
    lib::helpers::channel::Channel<int> signals{4};
};

TEST(Window, HeadlessLoopEndsOnASignalWithoutOpenEvents) {
    lib::testsupport::CapturedLog capture;
    Runtime rt;
    qelWindow window(fastOptions());
    ASSERT_TRUE(window.Init(rt.log, rt.connections, rt.registry, "14.0.24"));
    std::promise<void> ended;
    auto done = ended.get_future();
    lib::testsupport::Threads threads;
    threads.Start([&] {
        window.RunGUI(rt.signals);
        ended.set_value();
    });
    rt.signals.Send(SIGTERM);
    ASSERT_TRUE(lib::testsupport::WaitFor(done, "RunGUI returning"));
    EXPECT_TRUE(capture.sink->Has("Connections all closed.")) << capture.sink->Text();
    EXPECT_FALSE(window.IsVisible());
}

TEST(Window, QuitQuestionIsAskedAgainAfterNo) {
    Runtime rt;
    auto event = rt.registry.GetOrCreateEvent("/nowhere/open.qel", "", nullptr);
    ASSERT_TRUE(event);
    auto box = std::make_shared<ScriptedBox>();
    box->answers = {false, true};
    // A signal while the question is open is ignored.
    box->whileOpen = [&] { rt.signals.TrySend(SIGINT); };
    qelWindow window(fastOptions(box));
    ASSERT_TRUE(window.Init(rt.log, rt.connections, rt.registry, "dev"));
    std::promise<void> ended;
    auto done = ended.get_future();
    lib::testsupport::Threads threads;
    threads.Start([&] {
        window.RunGUI(rt.signals);
        ended.set_value();
    });
    rt.signals.Send(SIGTERM);
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return box->Asked() == 1; }, "the first question"));
    // No: everything goes on, and the signal sent while asking did not bring a second question.
    EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(box->Asked(), 1);
    // A later terminate signal is not lost: it asks again, and Yes quits.
    rt.signals.Send(SIGTERM);
    ASSERT_TRUE(lib::testsupport::WaitFor(done, "RunGUI returning after Yes"));
    EXPECT_EQ(box->Asked(), 2);
    rt.registry.Release(event, 0, true);
}

TEST(Window, TrayQuitAsksOnlyWithOpenEvents) {
    Runtime rt;
    auto box = std::make_shared<ScriptedBox>();
    box->answers = {false};
    qelWindow window(fastOptions(box));
    ASSERT_TRUE(window.Init(rt.log, rt.connections, rt.registry, "dev"));
    auto event = rt.registry.GetOrCreateEvent("/nowhere/open.qel", "", nullptr);
    std::promise<void> ended;
    auto done = ended.get_future();
    lib::testsupport::Threads threads;
    threads.Start([&] {
        window.RunGUI(rt.signals);
        ended.set_value();
    });
    window.Quit();
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return box->Asked() == 1; }, "the question"));
    EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);
    rt.registry.Release(event, 0, true);
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return rt.registry.GetEventCount() == 0; }, "the event closing"));
    window.Quit();
    ASSERT_TRUE(lib::testsupport::WaitFor(done, "RunGUI returning at once"));
    EXPECT_EQ(box->Asked(), 1);
}

TEST(Window, LogAndJobPanesGatherLines) {
    Runtime rt;
    qelWindow window(fastOptions());
    ASSERT_TRUE(window.Init(rt.log, rt.connections, rt.registry, "dev"));
    std::promise<void> ended;
    auto done = ended.get_future();
    lib::testsupport::Threads threads;
    threads.Start([&] {
        window.RunGUI(rt.signals);
        ended.set_value();
    });
    auto jobs = rt.connections.GetJobInfoChannel();
    ASSERT_TRUE(rt.log->Write(R"({"log_timestamp":"2024-05-03T14:22:01.123456+02:00","msg":"a)"
                              "\\u0000"
                              R"(b"})"));
    ASSERT_TRUE(rt.log->Write("not a record"));
    ASSERT_TRUE(jobs->TrySend(std::make_shared<const QELJob>(
        QELJob{.ID = 9, .Category = 21, .SubCategory = 1, .Param = {"x?authToken=t0k3n"}})));
    auto lines = [&](bool log) {
        std::vector<std::string> copy;
        window.UI().PostAndWait([&] { copy = (log ? window.LogList() : window.JobList())->Lines(); });
        return copy;
    };
    ASSERT_TRUE(
        lib::testsupport::WaitUntil([&] { return !lines(true).empty() && !lines(false).empty(); }, "both panes"));
    // NUL bytes leave the log; the line break stays as the line's carriage return.
    EXPECT_EQ(lines(true), (std::vector<std::string>{"14:22:01.12345\tab\r"}));
    EXPECT_EQ(lines(false), (std::vector<std::string>{"9:\t21/1 \tx?authToken=***\r"}));
    // Closing the job queue (shutdown) ends the pane updater; the window runs on until quit.
    rt.connections.ShutDown();
    rt.signals.Send(SIGTERM);
    ASSERT_TRUE(lib::testsupport::WaitFor(done, "RunGUI returning"));
}

TEST(Window, ShowAndHideAndAFrame) {
    Runtime rt;
    qelWindow window(fastOptions());
    ASSERT_TRUE(window.Init(rt.log, rt.connections, rt.registry, "dev"));
    std::promise<void> ended;
    auto done = ended.get_future();
    lib::testsupport::Threads threads;
    threads.Start([&] {
        window.RunGUI(rt.signals);
        ended.set_value();
    });
    window.ShowMainWindow();
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return window.IsVisible(); }, "the window shown"));
    window.RefreshConnections({{.ID = 1, .Host = "127.0.0.1:1"}});
    window.HideMainWindow();
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return !window.IsVisible(); }, "the window hidden"));
    rt.signals.Send(SIGTERM);
    ASSERT_TRUE(lib::testsupport::WaitFor(done, "RunGUI returning"));
    window.UI().Bind();
    widgets::Screen screen;
    EXPECT_GT(window.Frame(screen, {1000, 500}), 0u);
}

// The real window, run by UnderXvfb in a child process on a virtual display: the OpenGL driver keeps
// memory to the end of the process, which the leak check must not count against us.
TEST(Window, DISABLED_OnTheDisplay) {
    Runtime rt;
    WindowOptions o = fastOptions();
    o.headless = false;
    qelWindow window(o);
    ASSERT_TRUE(window.Init(rt.log, rt.connections, rt.registry, "dev"));
    std::promise<void> ended;
    auto done = ended.get_future();
    lib::testsupport::Threads threads;
    threads.Start([&] {
        window.RunGUI(rt.signals);
        ended.set_value();
    });
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return window.Frames() >= 3; }, "frames drawn",
                                            lib::testsupport::kChildLimit));
    // No tray answers on the session bus: the window starts shown.
    EXPECT_TRUE(window.IsVisible());
    window.Quit();  // no open event: quits at once
    ASSERT_TRUE(lib::testsupport::WaitFor(done, "RunGUI returning"));
}

TEST(Window, UnderXvfb) {
    ZV_REQUIRE_OR_SKIP(lib::testsupport::VirtualDisplay::Available(), "Xvfb is not installed");
    lib::testsupport::VirtualDisplay x;
    ASSERT_TRUE(x.Started()) << x.Error();
    // No desktop tray: the window starts shown.
    EXPECT_TRUE(lib::testsupport::RunTestInChild("Window.DISABLED_OnTheDisplay",
                                                 {{"DISPLAY", x.Display()}, {"DBUS_SESSION_BUS_ADDRESS", ""}}));
}

}  // namespace
}  // namespace qelserver::gui
