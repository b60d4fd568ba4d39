#include <stb/stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "lib/testsupport/desktop.h"
#include "tavro/pkg/gui/aboutwnd/aboutwnd.h"

#include "lib/helpers/resources/resources.h"
#include "lib/helpers/testserver/testserver.h"
#include "lib/testsupport/require.h"
#include "lib/testsupport/testsupport.h"
#include "lib/version/version.h"
#include "tavro/pkg/gui/gui.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::gui {
namespace {

namespace fs = std::filesystem;
namespace testserver = lib::helpers::testserver;
using lib::version::ProductInfo;
using lib::version::Tag;

constexpr const char* kProduct = "ra-zodaveduv";

// A release list with one build of each (channel, version, build tag).
std::string releaseList(std::initializer_list<std::tuple<const char*, const char*, const char*>> builds) {
    lib::version::ReleaseInfo info;
    for (auto [channel, version, build] : builds)
        info.Add(kProduct, channel, version, "2026-01-01", build, "linux", "amd64", "f");
    return lib::version::ToJSON(info);
}

// Serves the body as the release list; counts what it was asked.
struct ReleaseSite {
    std::mutex mu;
    std::string body;
    std::vector<std::string> paths;
    testserver::LoopbackHTTPServer server{[this](const testserver::Request& r) {
        std::lock_guard l(mu);
        paths.push_back(r.target);
        return testserver::Response(200, "application/json", body);
    }};
    std::string host() const { return server.URL(""); }
};

TEST(UpdateCheck, AgainstTheServedReleaseList) {
    struct Case {
        const char* name;
        ProductInfo installed;
        std::string list;
        bool wantNewer, wantErr;
        const char* wantVersion;
    };
    const ProductInfo stable{kProduct, "stable", Tag{14, 0, 24, 5}, "abc"};
    const ProductInfo beta{kProduct, "beta", Tag{14, 1, 0, 1}, "abc"};
    for (const Case& c : std::vector<Case>{
             {"only the build is newer", stable, releaseList({{"stable", "14.0.24", "14.0.24.6"}}), true, false,
              "14.0.24"},
             {"equal", stable, releaseList({{"stable", "14.0.24", "14.0.24.5"}}), false, false, "14.0.24"},
             {"older on the list", stable, releaseList({{"stable", "14.0.23", "14.0.23.9"}}), false, false, "14.0.24"},
             {"beta, newer stable wins", beta,
              releaseList({{"beta", "14.1.0", "14.1.0.1"}, {"stable", "14.2.0", "14.2.0.1"}}), true, false, "14.2.0"},
             {"beta, no stable", beta, releaseList({{"beta", "14.1.1", "14.1.1.1"}}), true, false, "14.1.1"},
             {"no release on the channel",
              {kProduct, "dev", Tag{}, "dev"},
              releaseList({{"stable", "14.0.24", "14.0.24.6"}}),
              false,
              true,
              ""},
         }) {
        ReleaseSite site;
        site.body = c.list;
        auto list = lib::version::RequestReleaseInfo(lib::version::ReleasesURL(site.host()));
        ASSERT_TRUE(list) << c.name;
        const UpdateCheck r = canBeUpdated(c.installed, *list);
        EXPECT_EQ(r.newer, c.wantNewer) << c.name;
        EXPECT_EQ(bool(r.err), c.wantErr) << c.name;
        EXPECT_EQ(r.version, c.wantVersion) << c.name;
        EXPECT_EQ(site.paths, (std::vector<std::string>{"/downloads/zelvar12/releases.json"})) << c.name;
    }
}

// Answers from a script; every call recorded.
class ScriptedDialogs final : public Dialogs {
public:
    bool yes = false;
    void Error(const std::string&, const std::string& m) override { add("error: " + m); }
    void Info(const std::string&, const std::string& m) override { add("info: " + m); }
    bool Question(const std::string&, const std::string& m) override {
        add("question: " + m);
        return yes;
    }
    std::vector<std::string> Calls() {
        std::lock_guard l(mu_);
        return calls_;
    }

private:
    void add(std::string s) {
        std::lock_guard l(mu_);
        calls_.push_back(std::move(s));
    }
    std::mutex mu_;
    std::vector<std::string> calls_;
};

// A working folder with translations and, unless on "dev", the installed release; a window on it whose
// web site is the loopback release site.
class HelpMenu : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (home_.Path() / "data").c_str(), 1);
        fs::create_directories(home_.Path() / "work" / "lang");
        fs::create_directories(home_.Path() / "Resources");
        ASSERT_TRUE(lib::helpers::resources::Init((home_.Path() / "work").string(), "TAVRO"));
        ASSERT_TRUE(lib::helpers::resources::Write("settings.json", R"({"FirstStartDone":true,"Language":"en"})"));
        std::string lines;
        for (auto [key, text] :
             std::vector<std::pair<const char*, const char*>>{{"YVK_MAIN_CAPTION", "tavro"},
                                                              {"YVK_MSG_UPDATE", "Install [v]? ([v])"},
                                                              {"YVK_MSG_UPDATE2", "Version [v] is out"},
                                                              {"YVK_MSG_NOUPDATE", "Up to date"},
                                                              {"YVK_MSG_CHECKUPDATEFAILED", "Check failed"},
                                                              {"GEN_ABOUT_CAPTION", "About tavro"},
                                                              {"GEN_ABOUT_VERSION", "Version"},
                                                              {"GEN_ABOUT_LABEL2", "(c) 2001-[year] the authors"},
                                                              {"YVK_FRAFRAME0", "Browser"},
                                                              {"YVK_LBLCOMMAND0", "Open event"}}) {
            lines += std::string("2026-05-01 10:00:00\tanna\t") + key + "\t" + text + "\r\n";
        }
        ASSERT_TRUE(home_.Write("work/lang/en.translation", lines));
        old_ = fs::current_path();
        fs::current_path(home_.Path() / "work");
        translator::Options o;
        o.translationsDir = (home_.Path() / "work" / "lang").string();
        o.dataPath = lib::helpers::resources::DynamicDir();
        tr_ = std::make_unique<translator::Translator>(o);
    }
    void TearDown() override { fs::current_path(old_); }

    void install(const char* channel, const char* version, const char* build) {
        lib::version::ReleaseInfo info;
        info.Add(kProduct, channel, version, "2026-01-01", build, "linux", "amd64", "f");
        ASSERT_TRUE(info.Save((home_.Path() / "Resources" / "release.dat").string(), true));
    }
    std::unique_ptr<tavroWindow> make() {
        WindowOptions o;
        o.dialogs = dialogs_;
        o.headless = true;
        o.siteHost = site_.host();
        o.openURL = [this](const std::string& url) -> Error {
            opened_.push_back(url);
            return openFails_ ? lib::log::errors::New("no browser") : Error();
        };
        o.eventServer = [this] {
            ++signalled_;
            return std::shared_ptr<lib::qelbase::qelconn::Child>();
        };
        auto w = std::make_unique<tavroWindow>(std::move(o));
        (void)w->InitWith("tavro 1", 4880, nullptr, tr_.get(), [this] {
            ++confirmed_;
            return true;
        });
        w->JoinTasks();  // the check at start
        return w;
    }

    lib::testsupport::TempDir home_{"help"};
    fs::path old_;
    std::unique_ptr<translator::Translator> tr_;
    std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
    ReleaseSite site_;
    std::vector<std::string> opened_;
    bool openFails_ = false;
    int signalled_ = 0, confirmed_ = 0;
};

TEST_F(HelpMenu, CheckUpdate) {
    struct Case {
        const char* name;
        bool installed;  // else on "dev"
        std::string list;
        bool yes, openFails;
        std::vector<std::string> wantCalls, wantOpened;
        bool wantQuit;
    };
    const std::string newer = releaseList({{"stable", "14.1.0", "14.1.0.1"}});
    const std::string site = site_.host();
    for (const Case& c : std::vector<Case>{
             {"dev",
              false,
              newer,
              true,
              false,
              {"info: You're on dev channel. Manual update check will be skipped."},
              {},
              false},
             {"list does not decode", true, "<html>", true, false, {"error: Check failed"}, {}, false},
             {"no update",
              true,
              releaseList({{"stable", "14.0.24", "14.0.24.5"}}),
              true,
              false,
              {"info: Up to date"},
              {},
              false},
             {"newer, No", true, newer, false, false, {"question: Install 14.1.0? (14.1.0)"}, {}, false},
             {"newer, Yes: download page, closed",
              true,
              newer,
              true,
              false,
              {"question: Install 14.1.0? (14.1.0)"},
              {site + "/fw/software/download"},
              true},
             {"newer, Yes, no browser",
              true,
              newer,
              true,
              true,
              {"question: Install 14.1.0? (14.1.0)", "error: no browser"},
              {site + "/fw/software/download"},
              false},
         }) {
        std::error_code ec;
        fs::remove(home_.Path() / "Resources" / "release.dat", ec);
        if (c.installed) install("stable", "14.0.24", "14.0.24.5");
        site_.body = c.list;
        dialogs_ = std::make_shared<ScriptedDialogs>();
        dialogs_->yes = c.yes;
        openFails_ = c.openFails;
        opened_.clear();
        auto w = make();
        w->HelpCheckUpdate();
        w->JoinTasks();
        EXPECT_EQ(dialogs_->Calls(), c.wantCalls) << c.name;
        EXPECT_EQ(opened_, c.wantOpened) << c.name;
        EXPECT_EQ(w->Quitting(), c.wantQuit) << c.name;
        EXPECT_EQ(confirmed_ + signalled_, 0) << c.name << ": no close sequence";
    }
}

TEST_F(HelpMenu, CheckAtStartShowsTheNewVersionLink) {
    install("stable", "14.0.24", "14.0.24.5");
    site_.body = releaseList({{"stable", "14.1.0", "14.1.0.1"}});
    auto w = make();
    EXPECT_EQ(w->NewVersionLink()->Text(), "Version 14.1.0 is out");
    EXPECT_EQ(w->NewVersionLink()->URL(), site_.host() + "/fw/software/download.php");
    EXPECT_TRUE(dialogs_->Calls().empty());

    // On "dev" it still asks the web site, finds no release there and shows nothing.
    fs::remove(home_.Path() / "Resources" / "release.dat");
    const std::size_t asked = site_.paths.size();
    auto dev = make();
    EXPECT_EQ(site_.paths.size(), asked + 1);
    EXPECT_EQ(dev->NewVersionLink()->Text(), "");
    EXPECT_FALSE(dev->NewVersionLink()->Visible);

    w->HelpOpenWebsite();
    w->JoinTasks();
    EXPECT_EQ(opened_, (std::vector<std::string>{site_.host() + "/"}));

    w->HelpAbout();
    w->HelpAbout();
    const auto abouts = w->AboutWindows();
    ASSERT_EQ(abouts.size(), 2u) << "each use makes a window";
    EXPECT_NE(abouts[0], abouts[1]);
    EXPECT_TRUE(abouts[1]->Open());
    EXPECT_EQ(abouts[1]->VersionLines()[1], "Version: 14.0.24 stable");
    EXPECT_EQ(abouts[1]->Title(), "About tavro");
}

// Runs in a child on the virtual display: the window serving other computers with a newer version out,
// then its about window; a screenshot of each.
TEST_F(HelpMenu, DISABLED_BarAndAboutOnTheDisplay) {
    install("stable", "14.0.24", "14.0.24.5");
    site_.body = releaseList({{"stable", "14.1.0", "14.1.0.1"}});
    fs::create_directories(home_.Path() / "work" / "www" / "graphics");
    ASSERT_TRUE(home_.Write(
        "work/www/graphics/zelvar14white.svg",
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="340" height="67"><rect x="20" y="10" width="300" height="47" fill="#fff"/></svg>)"));
    WindowOptions o;
    o.dialogs = std::make_shared<ModalDialogs>();
    o.listen = "0.0.0.0";
    o.siteHost = site_.host();
    o.openURL = [](const std::string&) { return Error(); };
    tavroWindow w(std::move(o));
    (void)w.InitWith("tavro 1", 4880, nullptr, tr_.get(), [] { return false; });
    lib::helpers::channel::Channel<int> signals(1);
    std::jthread driver([&] {
        const auto frames = [&](std::size_t n) {
            const std::size_t now = w.Frames();
            ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return w.Frames() >= now + n; }, "frames drawn",
                                                    lib::testsupport::kChildLimit));
        };
        const auto shot = [&](const char* env) {
            auto written = w.Screenshot(std::getenv(env));
            ASSERT_TRUE(lib::testsupport::WaitFor(written, "the screenshot"));
            EXPECT_TRUE(written.get());
        };
        frames(5);
        shot("TAVRO_SCREENSHOT");
        w.HelpAbout();
        frames(5);
        shot("TAVRO_SCREENSHOT2");
        EXPECT_FALSE(w.AboutWindows().front()->Header().rgba.empty());
        w.Close();
    });
    w.RunGUI(signals);
    driver.join();
}

TEST(HelpDisplay, BarAndAboutUnderXvfb) {
    ZV_REQUIRE_OR_SKIP(lib::testsupport::VirtualDisplay::Available(), "Xvfb is not installed");
    lib::testsupport::VirtualDisplay x;
    ASSERT_TRUE(x.Started()) << x.Error();
    lib::testsupport::TempDir dir("shots");
    const std::string bar = dir.File("bar.png"), about = dir.File("about.png");
    ASSERT_TRUE(lib::testsupport::RunTestInChild(
        "HelpMenu.DISABLED_BarAndAboutOnTheDisplay",
        {{"DISPLAY", x.Display()}, {"TAVRO_SCREENSHOT", bar}, {"TAVRO_SCREENSHOT2", about}}));
    // The about window's header is the red of its rectangle; the main window has none of it.
    const auto red = [](const std::string& path) {
        int w = 0, h = 0, n = 0;
        unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 4);
        if (px == nullptr) return -1;
        int count = 0;
        for (int i = 0; i < w * h; ++i) count += px[4 * i] == 168 && px[4 * i + 1] == 25 && px[4 * i + 2] == 21;
        stbi_image_free(px);
        return count;
    };
    EXPECT_EQ(red(bar), 0);
    EXPECT_GT(red(about), 300 * 50);
    if (const char* keep = std::getenv("TAVRO_KEEP_SCREENSHOT")) {
        std::filesystem::copy_file(bar, std::string(keep) + ".bar.png",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(about, std::string(keep) + ".about.png",
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

}  // namespace
}  // namespace tavro::gui
