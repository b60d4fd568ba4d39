#include "tavro/pkg/gui/gui.h"

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stb/stb_image.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "lib/helpers/files.h"
#include "lib/helpers/resources/resources.h"
#include "lib/qelbase/qelconn/qelconn.h"
#include "lib/testsupport/desktop.h"
#include "lib/testsupport/require.h"
#include "lib/testsupport/testsupport.h"
#include "tavro/pkg/translator/translator.h"

extern char** environ;

namespace tavro::gui {
namespace {

namespace fs = std::filesystem;
namespace resources = lib::helpers::resources;
using lib::testsupport::WaitFor;
using lib::testsupport::WaitUntil;

// A line of a translation file as the program writes them.
std::string line(std::string_view key, std::string_view text) {
    return "2026-05-01 10:00:00\tanna\t" + std::string(key) + "\t" + std::string(text) + "\r\n";
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(LogFileName, NamedFromExecutableAndPort) {
    struct Case {
        const char* exe;
        int port;
        const char* want;
    };
    for (const Case& c : std::vector<Case>{
             {"/opt/bin/tavro", 0, "/d/tavro.log"},
             {"/opt/bin/tavro", 80, "/d/tavro.log"},
             {"/opt/bin/tavro", 4881, "/d/tavro_4881.log"},
             {"C/TAVRO.exe", 0, "/d/TAVRO.log"},
             {"/opt/bin/tavro.v2", 8080, "/d/tavro_8080.log"},
             {"/opt/bin/tv", 4880, "/d/tv_4880.log"},
         }) {
        EXPECT_EQ(LogFileNameFor(c.exe, "/d", c.port), c.want) << c.exe << " " << c.port;
    }
}

TEST(Version, BetaBeforeStableBeforeDefault) {
    lib::testsupport::TempDir dir("release");
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> versions;  // channel, tag; none: no file
        const char* want;
    };
    for (const Case& c : std::vector<Case>{
             {"no file", {}, "0.0.0 (dev) dev"},
             {"only stable", {{"stable", "2.1.3"}}, "2.1.3 stable"},
             {"stable and beta", {{"stable", "2.1.3"}, {"beta", "2.2.0"}}, "2.2.0 beta"},
             {"other product only", {{"nightly", "9.9.9"}}, "0.0.0 (dev) dev"},
         }) {
        const std::string path = dir.File(std::string(c.name) + ".dat");
        if (!c.versions.empty()) {
            lib::version::ReleaseInfo info;
            for (auto [channel, tag] : c.versions)
                info.Add("ra-zodaveduv", channel, tag, "2026-01-01", std::string(tag) + ".7", "linux", "amd64", "f");
            ASSERT_TRUE(info.Save(path, true));
        }
        const auto v = loadVersionInfoFrom(path);
        std::string got = v.Tag.String();
        if (!v.Hash.empty()) got += " (" + v.Hash + ")";
        got += " " + v.Channel;
        EXPECT_EQ(got, c.want) << c.name;
    }
    EXPECT_EQ(demoFileFor("de"), "Demo3de.qel");
    EXPECT_EQ(demoFileFor("fr"), "Demo3fr.qel");
    EXPECT_EQ(demoFileFor("en-fr"), "Demo3en.qel");
    EXPECT_EQ(demoFileFor(""), "Demo3en.qel");
}

// Dialogs answered from a script; every call is recorded.
class FakeDialogs final : public Dialogs {
public:
    std::vector<std::string> calls;
    bool answer = false;
    std::function<void()> onQuestion;
    void Error(const std::string&, const std::string& m) override { add("error: " + m); }
    void Info(const std::string&, const std::string& m) override { add("info: " + m); }
    bool Question(const std::string&, const std::string& m) override {
        if (onQuestion) onQuestion();
        add("question: " + m);
        return answer;
    }
    std::vector<std::string> Calls() {
        std::lock_guard l(mu_);
        return calls;
    }

private:
    void add(std::string s) {
        std::lock_guard l(mu_);
        calls.push_back(std::move(s));
    }
    std::mutex mu_;
};

// A process started as the auto-start starts the event server, with its pidfd.
std::shared_ptr<lib::qelbase::qelconn::Child> startSleeper() {
    char a0[] = "/bin/sleep", a1[] = "60";
    char* argv[] = {a0, a1, nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) return nullptr;
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    return std::make_shared<lib::qelbase::qelconn::Child>(pid, fd);
}

// A working folder with translations and the demo files, a data folder, and a window on them.
class Window : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (home_.Path() / "data").c_str(), 1);
        fs::create_directories(home_.Path() / "work" / "lang");
        ASSERT_TRUE(resources::Init((home_.Path() / "work").string(), "TAVRO"));
        for (const char* lang : {"de", "en"}) {
            ASSERT_TRUE(home_.Write(std::string("work/lang/") + lang + ".translation",
                                    line("YVK_MAIN_CAPTION", std::string("tavro ") + lang) +
                                        line("YVK_MSGDEMOb", "Demo?") + line("YVK_MAIN_SUREQUIT", "Quit?")));
        }
        for (const char* demo : {"Demo3de.qel", "Demo3en.qel", "Demo3fr.qel"})
            ASSERT_TRUE(home_.Write(std::string("work/") + demo, demo));
        old_ = fs::current_path();
        fs::current_path(home_.Path() / "work");
        translator::Options o;
        o.translationsDir = (home_.Path() / "work" / "lang").string();
        o.dataPath = resources::DynamicDir();
        tr_ = std::make_unique<translator::Translator>(o);
    }
    void TearDown() override { fs::current_path(old_); }

    std::unique_ptr<tavroWindow> make(std::vector<std::string> files = {}) {
        WindowOptions o;
        o.files = std::move(files);
        o.dialogs = dialogs_;
        o.headless = true;
        o.sleep = [this](std::chrono::milliseconds d) { slept_ += d; };
        o.openFile = [this](const std::string& path) -> Result<void> {
            opened_.push_back(path);
            if (path.ends_with("bad.qel")) return std::unexpected(lib::log::errors::New("file not found"));
            return {};
        };
        o.openDemo = [this](const std::string& path) -> Result<void> {
            demo_.push_back(path);
            return {};
        };
        o.eventServer = [this] { return child_; };
        auto w = std::make_unique<tavroWindow>(std::move(o));
        (void)w->InitWith("tavro 1", 4880, nullptr, tr_.get(), [this] { return busy_; });
        return w;
    }
    // Runs act beside the window-less loop and waits for the tasks it started; returns whether the
    // window then quits (else a signal ends the loop).
    bool runUntilQuit(tavroWindow& w, const std::function<void()>& act) {
        lib::helpers::channel::Channel<int> signals(1);
        std::promise<void> ended;
        auto done = ended.get_future();
        std::jthread loop([&] {
            w.RunGUI(signals);
            ended.set_value();
        });
        act();
        EXPECT_TRUE(WaitUntil([&] { return !w.Closing(); }, "the close sequence ending"));
        const bool quit = w.Quitting();
        if (!quit) (void)signals.TrySend(15);
        EXPECT_TRUE(WaitFor(done, "RunGUI returning"));
        return quit;
    }

    lib::testsupport::TempDir home_{"window"};
    fs::path old_;
    std::unique_ptr<translator::Translator> tr_;
    std::shared_ptr<FakeDialogs> dialogs_ = std::make_shared<FakeDialogs>();
    std::chrono::milliseconds slept_{0};
    std::vector<std::string> opened_, demo_;
    std::shared_ptr<lib::qelbase::qelconn::Child> child_;
    bool busy_ = false;
};

TEST_F(Window, CloseSequence) {
    struct Case {
        const char* name;
        bool busy, yes, withChild;
        bool wantQuit, wantSignal;
        std::size_t wantQuestions;
    };
    for (const Case& c : std::vector<Case>{
             {"nothing open: at once", false, false, true, true, true, 0},
             {"open, answered No: stays", true, false, true, false, false, 1},
             {"open, answered Yes", true, true, true, true, true, 1},
             {"no started event server", true, true, false, true, false, 1},
         }) {
        dialogs_ = std::make_shared<FakeDialogs>();
        dialogs_->answer = c.yes;
        busy_ = c.busy;
        child_ = c.withChild ? startSleeper() : nullptr;
        auto settings = lib::helpers::resources::Write("settings.json", R"({"FirstStartDone":true})");
        ASSERT_TRUE(settings);
        auto w = make();
        EXPECT_EQ(runUntilQuit(*w, [&] { w->UserClose(); }), c.wantQuit) << c.name;
        w->JoinTasks();
        std::size_t questions = 0;
        for (const auto& call : dialogs_->Calls()) questions += call.starts_with("question: Quit?");
        EXPECT_EQ(questions, c.wantQuestions) << c.name;
        if (child_) {
            EXPECT_EQ(child_->WaitEnded(c.wantSignal ? lib::testsupport::kWaitLimit : std::chrono::milliseconds(0)),
                      c.wantSignal)
                << c.name;
            if (child_->Alive()) {
                ::kill(child_->PID(), SIGKILL);
                EXPECT_TRUE(child_->WaitEnded(lib::testsupport::kWaitLimit));
            }
            EXPECT_FALSE(child_->Quit()) << "an ended child is never signalled";
        }
    }
}

TEST_F(Window, CloseAndSignalsNeverSignalTheEventServer) {
    ASSERT_TRUE(lib::helpers::resources::Write("settings.json", R"({"FirstStartDone":true})"));
    child_ = startSleeper();
    busy_ = true;
    auto w = make();
    EXPECT_TRUE(runUntilQuit(*w, [&] { w->Close(); }));
    EXPECT_TRUE(dialogs_->Calls().empty());
    EXPECT_TRUE(child_->Alive());
    ::kill(child_->PID(), SIGKILL);
    EXPECT_TRUE(child_->WaitEnded(lib::testsupport::kWaitLimit));
}

TEST_F(Window, FirstStart) {
    struct Case {
        const char* name;
        const char* settings;  // nullptr: no file
        std::vector<std::string> files;
        bool yes;
        std::vector<std::string> wantCalls;
        std::vector<std::string> wantDemo;  // file names in the data folder
    };
    for (const Case& c : std::vector<Case>{
             {"first start, No", nullptr, {}, false, {"question: Demo?"}, {}},
             {"first start, Yes in German", R"({"Language":"de"})", {}, true, {"question: Demo?"}, {"Demo3de.qel"}},
             {"first start, Yes in English", R"({"Language":"en"})", {}, true, {"question: Demo?"}, {"Demo3en.qel"}},
             {"done before", R"({"FirstStartDone":true})", {}, true, {}, {}},
             {"a file opened", nullptr, {"/ev/a.qel"}, true, {}, {}},
             {"a file failed to open", nullptr, {"/ev/bad.qel"}, true, {"error: file not found"}, {}},
         }) {
        std::error_code ec;
        fs::remove(fs::path(resources::DynamicDir()) / "settings.json", ec);
        for (const char* d : {"Demo3de.qel", "Demo3en.qel"}) fs::remove(fs::path(resources::DynamicDir()) / d, ec);
        if (c.settings) {
            ASSERT_TRUE(resources::Write("settings.json", c.settings));
        }
        dialogs_ = std::make_shared<FakeDialogs>();
        dialogs_->answer = c.yes;
        bool doneBeforeQuestion = false;
        dialogs_->onQuestion = [&] {
            settingsstore::Store fromFile;
            fromFile.load();
            doneBeforeQuestion = fromFile.Get().FirstStartDone;
        };
        slept_ = {};
        demo_.clear();
        auto w = make(c.files);
        w->startHandling(true);
        EXPECT_EQ(dialogs_->Calls(), c.wantCalls) << c.name;
        std::vector<std::string> demos;
        for (const auto& d : demo_) demos.push_back(fs::path(d).filename().string());
        EXPECT_EQ(demos, c.wantDemo) << c.name;
        for (const auto& d : demo_) EXPECT_EQ(slurp(d), fs::path(d).filename().string());
        if (!c.wantCalls.empty() && c.wantCalls[0].starts_with("question")) {
            EXPECT_TRUE(doneBeforeQuestion) << c.name;
            EXPECT_EQ(slept_, std::chrono::milliseconds(400)) << c.name;
        }
        settingsstore::Store after;
        after.load();
        EXPECT_EQ(after.Get().FirstStartDone, c.files.empty() || c.files[0].ends_with("bad.qel") || c.settings)
            << c.name;
    }
}

// A start without a display neither asks nor answers the demo question: the next start with one asks.
TEST_F(Window, TheDemoQuestionWaitsForADisplay) {
    std::error_code ec;
    fs::remove(fs::path(resources::DynamicDir()) / "settings.json", ec);
    dialogs_->answer = true;
    {
        auto w = make();
        EXPECT_FALSE(runUntilQuit(*w, [] {}));  // window-less: a signal ends it
        EXPECT_TRUE(dialogs_->Calls().empty());
        settingsstore::Store after;
        after.load();
        EXPECT_FALSE(after.Get().FirstStartDone);
    }
    auto w = make();
    w->startHandling(true);
    EXPECT_EQ(dialogs_->Calls(), std::vector<std::string>{"question: Demo?"});
    ASSERT_EQ(demo_.size(), 1u);
    EXPECT_EQ(fs::path(demo_[0]).filename(), "Demo3en.qel");
    settingsstore::Store after;
    after.load();
    EXPECT_TRUE(after.Get().FirstStartDone);
}

TEST_F(Window, LanguageIsStoredAndCurrent) {
    auto w = make();
    EXPECT_EQ(w->Text("YVK_MAIN_CAPTION"), "tavro en");  // the first start: the translator's default
    w->SelectLang("de", false);
    EXPECT_EQ(w->Text("yvk_main_caption"), "tavro de");
    EXPECT_EQ(tr_->GetDefaultLang(), "de");
    w->SelectLang("en-dk", false);  // no files of its own: still stored
    settingsstore::Store after;
    after.load();
    EXPECT_EQ(after.Get().Language, "en-dk");
    EXPECT_TRUE(after.Get().DHCP);
}

TEST_F(Window, HeadlessFrame) {
    auto w = make();
    lib::desktop::Screen screen;
    lib::desktop::SetTheme(std::make_shared<tavroTheme>());
    auto root = w->makeUI();
    EXPECT_GT(screen.Frame({800, 420}, *root, [&] { w->drawOverlay(); }), 0u);
    EXPECT_EQ(lib::desktop::CurrentTheme().SizeOf("text"), 12);
    EXPECT_EQ(lib::desktop::CurrentTheme().SizeOf("padding"), 0);
    EXPECT_EQ(lib::desktop::CurrentTheme().ColourOf("background"), (lib::desktop::Colour{251, 251, 251, 255}));
    EXPECT_EQ(lib::desktop::CurrentTheme().SizeOf("SizeNameSmallText"), 10);
    lib::desktop::SetTheme(nullptr);
}

// Runs in a child on the virtual display: the real window, its screenshot, and the modal fallback.
TEST_F(Window, DISABLED_OnTheDisplay) {
    ASSERT_TRUE(resources::Write("settings.json", R"({"Language":"de"})"));
    WindowOptions o;
    o.dialogs = std::make_shared<ModalDialogs>();  // the first-start question waits as a modal
    o.openFile = [](const std::string&) -> Result<void> { return {}; };
    // The question comes once the screenshot is taken: on a slow machine its dimmed modal could
    // otherwise be what the screenshot shows.
    std::promise<void> shotTaken;
    o.sleep = [taken = shotTaken.get_future().share()](std::chrono::milliseconds) { taken.wait(); };
    // The local timing links' refusal causes, as the updater polls them.
    std::mutex linksMu;
    std::vector<std::string> links{"", ""};
    o.refused = [&] {
        std::lock_guard l(linksMu);
        return links;
    };
    tavroWindow w(std::move(o));
    (void)w.InitWith("tavro 1", 4880, nullptr, tr_.get(), [] { return false; });
    lib::helpers::channel::Channel<int> signals(1);
    const char* shot = std::getenv("TAVRO_SCREENSHOT");
    std::jthread driver([&] {
        struct Release {
            std::promise<void>& p;
            bool done = false;
            void now() {
                if (!std::exchange(done, true)) p.set_value();
            }
            ~Release() { now(); }
        } release{shotTaken};  // also when a check below fails
        ASSERT_TRUE(WaitUntil([&] { return w.Frames() >= 3; }, "frames drawn", lib::testsupport::kChildLimit));
        auto written = w.Screenshot(shot);
        ASSERT_TRUE(WaitFor(written, "the screenshot"));
        EXPECT_TRUE(written.get());
        release.now();
        // The title follows the chosen language.
        const auto titled = [](const std::string& title) {
            return !lib::testsupport::CommandOutput("xdotool search --name '^" + title + "$'").value_or("").empty();
        };
        EXPECT_TRUE(titled("tavro de"));
        w.SelectLang("en", false);
        EXPECT_TRUE(WaitUntil([&] { return titled("tavro en"); }, "the English title"));
        // A held link shows in the status bar of the running window, and goes when it reads again.
        const auto shown = [&] {
            std::string text;
            (void)w.UI().PostAndWait([&] { text = w.Status().RefusedShown(); });
            return text;
        };
        EXPECT_EQ(shown(), "");
        {
            std::lock_guard l(linksMu);
            links[1] = "disk full";
        }
        EXPECT_TRUE(WaitUntil([&] { return shown() == "disk full"; }, "the cause shown"));
        {
            std::lock_guard l(linksMu);
            links[1] = "";
        }
        EXPECT_TRUE(WaitUntil([&] { return shown().empty(); }, "the cause gone"));
        w.UserClose();  // nothing open: closes at once
    });
    w.RunGUI(signals);
    driver.join();
    EXPECT_TRUE(w.Windowed() == false);
}

// Runs in a child on the virtual display: the new-event dialog drawn over the window.
TEST_F(Window, DISABLED_NewEventDialogOnTheDisplay) {
    ASSERT_TRUE(resources::Write("settings.json", R"({"Language":"de","FirstStartDone":true})"));
    WindowOptions o;
    o.dialogs = std::make_shared<ModalDialogs>();
    tavroWindow w(std::move(o));
    (void)w.InitWith("tavro 1", 4880, nullptr, tr_.get(), [] { return false; });
    lib::helpers::channel::Channel<int> signals(1);
    auto dialog = std::make_shared<newfilewnd::Dialog>(
        newfilewnd::Options{.text = [](std::string_view k) { return std::string(k); }, .lang = "de-AT", .today = {}});
    w.ShowModal([dialog] {
        dialog->Draw();
        return dialog->Open();
    });
    std::jthread driver([&] {
        ASSERT_TRUE(WaitUntil([&] { return w.Frames() >= 5; }, "frames drawn", lib::testsupport::kChildLimit));
        auto written = w.Screenshot(std::getenv("TAVRO_SCREENSHOT"));
        ASSERT_TRUE(WaitFor(written, "the screenshot"));
        EXPECT_TRUE(written.get());
        dialog->Cancel();
        EXPECT_FALSE(dialog->Wait().ok);
        w.UserClose();
    });
    w.RunGUI(signals);
    driver.join();
}

// Run in a child of its own (ZenityDialogs.EndWhenTheWindowQuits): ignores Ctrl-C as a script's
// background start leaves it and blocks the quit signals as the program does, then asks through the
// stand-in zenity of ZV_ZENITY_DIR/bin, which writes its process number to "pid" and waits.
TEST(ZenityDialogs, DISABLED_InTheChild) {
    const fs::path dir = std::getenv("ZV_ZENITY_DIR");
    ::signal(SIGINT, SIG_IGN);
    sigset_t quit;
    sigemptyset(&quit);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&quit, sig);
    pthread_sigmask(SIG_BLOCK, &quit, nullptr);
    auto dialogs = NewZenityDialogs();
    ASSERT_NE(dialogs, nullptr);
    auto asked = std::async(std::launch::async, [&] { return dialogs->Question("Zelvar Web Server", "Open?"); });
    pid_t pid = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            pid = std::atoi(slurp((dir / "pid").string()).c_str());
            return pid > 0 && slurp("/proc/" + std::to_string(pid) + "/cmdline").starts_with("sleep");
        },
        "the dialog on screen"));
    // A Ctrl-C at the terminal reaches the dialog: nothing blocked, nothing ignored of the quit signals.
    EXPECT_EQ(lib::testsupport::ProcSignals(pid, "SigBlk"), 0u);
    EXPECT_EQ(lib::testsupport::ProcSignals(pid, "SigIgn").value_or(~0ULL) & (1ULL << (SIGINT - 1)), 0u);
    dialogs->Close();
    ASSERT_EQ(asked.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the question still waits";
    EXPECT_FALSE(asked.get());
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "the dialog is still there";
    // Later dialogs answer No at once, without a window.
    fs::remove(dir / "pid");
    EXPECT_FALSE(dialogs->Question("Zelvar Web Server", "Quit?"));
    dialogs->Info("Zelvar Web Server", "Saved.");
    EXPECT_FALSE(fs::exists(dir / "pid"));
    EXPECT_FALSE(zenityFileDialog(false, "Open", "", "Events").ok);
}

TEST(ZenityDialogs, EndWhenTheWindowQuits) {
    lib::testsupport::TempDir dir("zenity");
    fs::create_directories(dir.Path() / "bin");
    const fs::path zenity = dir.Path() / "bin" / "zenity";
    ASSERT_TRUE(dir.Write("bin/zenity", "#!/bin/sh\necho $$ > '" + dir.File("pid") + "'\nexec sleep 60\n"));
    fs::permissions(zenity, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    EXPECT_TRUE(lib::testsupport::RunTestInChild(
        "ZenityDialogs.DISABLED_InTheChild",
        {{"PATH", (dir.Path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
         {"ZV_ZENITY_DIR", dir.Path().string()}}));
}

TEST(Display, NewEventDialogUnderXvfb) {
    ZV_REQUIRE_OR_SKIP(lib::testsupport::VirtualDisplay::Available(), "Xvfb is not installed");
    lib::testsupport::VirtualDisplay x;
    ASSERT_TRUE(x.Started()) << x.Error();
    lib::testsupport::TempDir dir("shot");
    const std::string shot = dir.File("newevent.png");
    ASSERT_TRUE(lib::testsupport::RunTestInChild("Window.DISABLED_NewEventDialogOnTheDisplay",
                                                 {{"DISPLAY", x.Display()}, {"TAVRO_SCREENSHOT", shot}}));
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr) << "no PNG written";
    // The modal dims the window around it; the plain window is mostly its background colour.
    std::size_t background = 0;
    for (int i = 0; i < w * h; ++i) background += px[4 * i] == 251 && px[4 * i + 1] == 251 && px[4 * i + 2] == 251;
    stbi_image_free(px);
    EXPECT_LT(background, std::size_t(w * h / 4));
    if (const char* keep = std::getenv("TAVRO_KEEP_NEWEVENT_SCREENSHOT")) {
        std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
    }
}

TEST(Display, WindowUnderXvfb) {
    ZV_REQUIRE_OR_SKIP(lib::testsupport::VirtualDisplay::Available(), "Xvfb is not installed");
    lib::testsupport::VirtualDisplay x;
    ASSERT_TRUE(x.Started()) << x.Error();
    lib::testsupport::TempDir dir("shot");
    const std::string shot = dir.File("window.png");
    ASSERT_TRUE(lib::testsupport::RunTestInChild("Window.DISABLED_OnTheDisplay",
                                                 {{"DISPLAY", x.Display()}, {"TAVRO_SCREENSHOT", shot}}));
    int w = 0, h = 0, n = 0;
    ASSERT_TRUE(stbi_info(shot.c_str(), &w, &h, &n)) << "no PNG written";
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 420);
    // The background of the theme fills what the placeholders leave.
    unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr);
    std::size_t background = 0;
    for (int i = 0; i < w * h; ++i) background += px[4 * i] == 251 && px[4 * i + 1] == 251 && px[4 * i + 2] == 251;
    stbi_image_free(px);
    EXPECT_GT(background, std::size_t(w * h / 4));
    if (const char* keep = std::getenv("TAVRO_KEEP_SCREENSHOT"))
        std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace tavro::gui
