#include "tavro/pkg/gui/files.h"

#include <stb/stb_image.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "lib/helpers/resources/resources.h"
#include "lib/testsupport/desktop.h"
#include "lib/testsupport/require.h"
#include "lib/testsupport/testsupport.h"
#include "tavro/pkg/gui/gui.h"
#include "tavro/pkg/translator/translator.h"

#include "eventmodel/datetime/datetime.h"
#include "eventmodel/record/record.h"
#include "lib/zvbase/auth/auth.h"
#include "tavro/pkg/event/event.h"
#include "tavro/pkg/event/eventtest/eventtest.h"

namespace tavro::gui {
namespace {

namespace variant = eventmodel::variant;
using lib::qelbase::qelclient::Token;
using Clock = std::chrono::system_clock;

constexpr std::string_view kNBSP = "\u00a0";

// The test clock: the system's, moved on by hand. The authentication tokens' expiry reads it too.
std::atomic<int> gShift{0};
Clock::time_point testNow() { return Clock::now() + std::chrono::seconds(gShift.load()); }
eventmodel::record::Timestamp authNow() {
    return eventmodel::record::Timestamp::FromSysTime(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(testNow()));
}

const std::map<std::string, std::string> kTexts{
    {"YVK_LBLLABEL1", "Open events"},
    {"YVK_GRDFILESHEAD0", "Event"},
    {"YVK_GRDFILESHEAD5", "wrong key"},
    {"YVK_GRDFILESHEAD6", "Folder"},
    {"GEN_DATEFORMAT", "dd.mm.yyyy"},
    {"YVK_MSG_FORWARDINGSTOPPED", "stopped"},
    {"YVK_MSG_FORWARDINGDISCONNECTED", "disconnected"},
};

// Opened events on fake event servers (127.0.0.1) and the file table over them.
class FileTable : public ::testing::Test {
protected:
    void SetAuthClock() { previous_ = lib::zvbase::auth::SetTimeNow(authNow); }
    void TearDown() override {
        if (previous_) lib::zvbase::auth::SetTimeNow(previous_);
        gShift = 0;
    }

    // Opens an event at path whose connection was made at the second.
    event::eventtest::Event& open(std::string path, int second) {
        events_.push_back(std::make_unique<event::eventtest::Event>());
        auto& ev = *events_.back();
        auto opener = [&ev](const std::string&, bool) -> event::Result<event::OpenedFile> {
            return event::OpenedFile{.eventID = "1", .client = ev.Client()};
        };
        auto clock = [second] { return Clock::time_point(std::chrono::seconds(1'700'000'000 + second)); };
        auto conn = event::NewEventConnFromFile(path, "/data", false, opener, clock);
        EXPECT_TRUE(conn);
        conns_.push_back(*conn);
        return ev;
    }

    files& table() {
        if (!files_) {
            files_ = std::make_unique<files>(files::Options{
                .connections = [this] { return conns_; },
                .text =
                    [](std::string_view key) {
                        auto it = kTexts.find(std::string(key));
                        return it == kTexts.end() ? std::string() : it->second;
                    },
                .lang = [] { return std::string("en"); },
                .reconnect = [this] { return reconnect_; },
                .showError = [this](const std::string& m) { errors_.push_back(m); },
                .now = testNow,
                .refresh = [this](const std::string& refreshToken) -> lib::log::errors::Result<Token> {
                    refreshed_.push_back(refreshToken);
                    if (refreshFails_) return std::unexpected(lib::log::errors::New("refresh refused"));
                    return Token{.AccessToken = "fresh", .TokenType = "Bearer", .RefreshToken = "r2", .Expiry = {}};
                },
                .ui = &ui_,
            });
            files_->create();
        }
        return *files_;
    }

    // Starts the event's forwarding with the token; the server then says whether it is active.
    static void startForwarding(event::eventtest::Event& ev, const Token& token, bool active) {
        ev.AnswerData("forwarding/start", "", {.Code = 0, .Body = ""});
        ASSERT_FALSE(ev.Client()->Forwarding().Start("mirror", 7, token));
        ev.AnswerData("forwarding/active", "", {.Code = 0, .Body = active ? "true" : "false"});
    }

    lib::desktop::UIThread ui_;  // this thread: posted refreshes run at once
    std::vector<std::unique_ptr<event::eventtest::Event>> events_;
    files::Conns conns_;
    std::unique_ptr<files> files_;
    bool reconnect_ = false;
    bool refreshFails_ = false;
    std::vector<std::string> errors_, refreshed_;
    lib::zvbase::auth::Clock previous_ = nullptr;
};

TEST(FileTableTexts, CellsHeadersAndSizes) {
    const fileModel row{"City\u00a0Run\nSpring", "17.05.2026", "-", "500 KB", "a.qel", "/races"};
    EXPECT_EQ(cellText(row, 0), "City\u00a0Run Spring");
    EXPECT_EQ(cellText(row, 5), "/races");
    EXPECT_EQ(cellText(row, 6), "");
    EXPECT_EQ(cellText(row, -1), "");
    EXPECT_EQ(headerKey(4), "YVK_GRDFILESHEAD4");
    EXPECT_EQ(headerKey(5), "YVK_GRDFILESHEAD6");
    EXPECT_EQ(headerKey(6), "");
    struct Case {
        std::int64_t bytes;
        const char* want;
    };
    for (const Case& c : std::vector<Case>{{0, "0 KB"},
                                           {1023, "0 KB"},
                                           {512000, "500 KB"},
                                           {1048575, "1023 KB"},
                                           {1048576, "1.0 MB"},
                                           {1572864, "1.5 MB"},
                                           {10 * 1048576 + 1, "10.0 MB"}}) {
        EXPECT_EQ(sentText(c.bytes), c.want) << c.bytes;
    }
}

TEST_F(FileTable, RowsOldestFirstWithTheirTexts) {
    auto& later = open("/races/b.qel", 20);
    auto& first = open("/races/My Events/city run.qel", 10);
    open("/races/c.qel", 30);  // no settings: the server answers each as ""
    auto& odd = open("/races/d.qel", 40);
    odd.AnswerData("settings/getsettings", "", {.Code = 1, .Body = "{}"});  // an answer without them
    auto& typed = open("/races/e.qel", 50);
    typed.SetSetting("EventName", variant::RInt(42));
    typed.SetSetting("EventDate", variant::RString("soon"));
    first.SetSetting("EventName", variant::RString("City Run\nSpring"));
    first.SetSetting("EventDate", variant::RDateTimeAsIs(eventmodel::datetime::New(2026, 5, 17, 0, 0, 0)));
    first.SetSetting("PortalID", variant::RString("0"));
    later.SetSetting("EventName", variant::RString("{de:Lauf|en:Night Run}"));
    later.SetSetting("EventDate", variant::RDateTimeAsIs(eventmodel::datetime::DateTime()));
    later.SetSetting("PortalID", variant::RInt(12345));

    EXPECT_EQ(table().SelectIndex(), -1);
    table().update(false);
    const std::string nb(kNBSP);
    EXPECT_EQ(
        table().Rows(),
        (std::vector<fileModel>{
            {"City" + nb + "Run\nSpring", "17.05.2026", "-", "-", "city" + nb + "run.qel", "/races/My" + nb + "Events"},
            {"Night" + nb + "Run", "01.01.0001", "12345", "-", "b.qel", "/races"},
            {"", "01.01.0001", "-", "-", "c.qel", "/races"},
            {"", "", "-", "-", "d.qel", "/races"},
            {"42", "01.01.0001", "-", "-", "e.qel", "/races"},
        }));
    EXPECT_EQ(table().SelectIndex(), 0) << "row 0 for the actions, no visible selection";
    EXPECT_FALSE(table().Table()->Selected());
    EXPECT_EQ(table().Selected(), conns_[1]);

    // One settings request per event; the next round comes from the clients' caches.
    table().update(false);
    EXPECT_EQ(first.Count("settings/getsettings"), 1);
}

TEST_F(FileTable, SelectionFollowsTheRowsShown) {
    open("/races/a.qel", 10);
    auto& broken = open("/races/broken.qel", 15);
    open("/races/b.qel", 20);
    // No client: no row, and no place in the list the actions index.
    conns_.push_back(event::NewEventConn("9", "/data", "TAVRO",
                                         [] { return Clock::time_point(std::chrono::seconds(1'700'000'012)); }));
    broken.AnswerData("settings/getsettings", "", {.Code = -500, .Body = R"({"error":"broken"})"});

    table().update(true);
    ASSERT_EQ(table().EventList().size(), 2u);
    EXPECT_EQ(table().EventList()[0], conns_[0]);
    EXPECT_EQ(table().EventList()[1], conns_[2]);
    EXPECT_EQ(table().SelectIndex(), 1) << "the newest row";
    EXPECT_EQ(table().Table()->Selected(), (widgets::TableCellID{1, 0}));
    EXPECT_EQ(table().Selected(), conns_[2]);

    table().Table()->Select({0, 3});  // the user chooses the first row
    EXPECT_EQ(table().Selected(), conns_[0]);

    // Fewer rows than the selected row: none; the next round chooses row 0 again.
    conns_.erase(conns_.begin() + 1, conns_.end());
    table().update(false);
    table().update(false);
    EXPECT_EQ(table().SelectIndex(), 0);
    conns_.clear();
    table().update(false);
    EXPECT_EQ(table().SelectIndex(), -1);
    EXPECT_EQ(table().Selected(), nullptr);
}

TEST_F(FileTable, ForwardingStates) {
    auto& sending = open("/races/a.qel", 1);
    auto& failing = open("/races/b.qel", 2);
    open("/races/c.qel", 3);
    startForwarding(sending, {.AccessToken = "t", .TokenType = "Bearer"}, true);
    sending.AnswerData("forwarding/info", "", {.Code = 0, .Body = R"({"BytesSent":512000,"BytesReceived":9})"});
    startForwarding(failing, {.AccessToken = "t", .TokenType = "Bearer"}, true);
    failing.AnswerData("forwarding/active", "", {.Code = -500, .Body = R"({"error":"gone"})"});
    table().update(false);
    std::vector<std::string> got;
    for (const auto& r : table().Rows()) got.push_back(r.Forwarding);
    EXPECT_EQ(got, (std::vector<std::string>{"500 KB", "ERROR", "-"}));

    sending.AnswerData("forwarding/info", "", {.Code = -500, .Body = R"({"error":"gone"})"});
    table().update(false);
    EXPECT_EQ(table().Rows()[0].Forwarding, "ERROR");
}

TEST_F(FileTable, DroppedForwardingRestartsAtMostEvery30s) {
    SetAuthClock();
    reconnect_ = true;
    auto& ev = open("/races/a.qel", 1);
    ev.AnswerData("forwarding/restart", "", {.Code = 0, .Body = ""});
    startForwarding(ev, {.AccessToken = "live", .TokenType = "Bearer", .RefreshToken = "r1", .Expiry = {}}, false);

    table().update(false);
    EXPECT_EQ(table().Rows()[0].Forwarding, "disconnected");
    EXPECT_EQ(ev.Count("forwarding/restart"), 1) << "never restarted: long ago";
    gShift = 20;
    table().update(false);
    EXPECT_EQ(ev.Count("forwarding/restart"), 1);
    gShift = 31;
    table().update(false);
    EXPECT_EQ(ev.Count("forwarding/restart"), 2);
    EXPECT_TRUE(refreshed_.empty());

    // The kept token runs out (less than 10 s left): refreshed first; a refused refresh waits for the
    // next round.
    ev.AnswerData("forwarding/start", "", {.Code = 0, .Body = ""});
    ASSERT_FALSE(ev.Client()->Forwarding().Start("mirror", 7,
                                                 {.AccessToken = "old",
                                                  .TokenType = "Bearer",
                                                  .RefreshToken = "r1",
                                                  .Expiry = testNow() + std::chrono::seconds(5)}));
    refreshFails_ = true;
    gShift = 70;
    table().update(false);
    EXPECT_EQ(refreshed_, (std::vector<std::string>{"r1"}));
    EXPECT_EQ(ev.Count("forwarding/restart"), 2);
    refreshFails_ = false;
    table().update(false);
    EXPECT_EQ(refreshed_.size(), 2u);
    EXPECT_EQ(ev.Count("forwarding/restart"), 3);
    EXPECT_EQ(ev.Server().Requests().back().Authorization, "Bearer fresh");
    EXPECT_TRUE(errors_.empty());
}

TEST_F(FileTable, DroppedForwardingStoppedAndReportedOnce) {
    auto& ev = open("/races/a.qel", 1);
    startForwarding(ev, {.AccessToken = "t", .TokenType = "Bearer"}, false);
    ev.AnswerData("forwarding/stop", "", {.Code = -500, .Body = R"({"error":"busy"})"});
    table().update(false);
    table().update(false);
    EXPECT_EQ(ev.Count("forwarding/stop"), 2) << "stopped each round until that works";
    EXPECT_EQ(errors_, (std::vector<std::string>{"stopped"}));
    EXPECT_EQ(table().Rows()[0].Forwarding, "");

    ev.AnswerData("forwarding/stop", "", {.Code = 0, .Body = ""});
    table().update(false);
    table().update(false);
    EXPECT_EQ(ev.Count("forwarding/stop"), 3);
    EXPECT_EQ(table().Rows()[0].Forwarding, "-");

    // Started again and dropped again: a new report.
    startForwarding(ev, {.AccessToken = "t", .TokenType = "Bearer"}, false);
    table().update(false);
    EXPECT_EQ(errors_, (std::vector<std::string>{"stopped", "stopped"}));
}

TEST_F(FileTable, HeadingAndHeadersDrawn) {
    auto& ev = open("/races/a.qel", 1);
    ev.SetSetting("EventName", variant::RString("Relay"));
    lib::desktop::Screen screen;
    lib::desktop::SetTheme(nullptr);
    auto root = table().create();  // a second area: the window makes one
    table().update(true);
    EXPECT_GT(screen.Frame({900, 300}, *root), 0u);
    auto text = [&](widgets::TableCellID id) {
        auto* l = dynamic_cast<lib::desktop::Label*>(table().Table()->CellObject(id));
        return l ? l->Text : "<none>";
    };
    EXPECT_EQ(text({-1, 0}), "Event");
    EXPECT_EQ(text({-1, 5}), "Folder");
    EXPECT_EQ(text({0, 0}), "Relay");
    EXPECT_EQ(text({0, 4}), "a.qel");
    EXPECT_EQ(table().Table()->GetColumnWidth(5), 400);

    EXPECT_EQ(table().Heading(), "Open events");
    table().SetSendProgress(0);
    EXPECT_EQ(table().Heading(), "Upload: creating upload file...");
    table().SetSendProgress(42);
    EXPECT_EQ(table().Heading(), "Upload: 42%");
    table().SetSendProgress(-1);
    EXPECT_EQ(table().Heading(), "Open events");
}

// Runs in a child on the virtual display: the window with three open events, the newest selected.
TEST_F(FileTable, DISABLED_ThreeRowsOnTheDisplay) {
    lib::testsupport::TempDir home("filetable");
    ::setenv("XDG_DATA_HOME", (home.Path() / "data").c_str(), 1);
    std::filesystem::create_directories(home.Path() / "lang");
    ASSERT_TRUE(lib::helpers::resources::Init(home.Path().string(), "TAVRO"));
    ASSERT_TRUE(lib::helpers::resources::Write("settings.json", R"({"FirstStartDone":true,"Language":"en"})"));
    std::string lines;
    for (const auto& [key, text] : std::vector<std::pair<const char*, const char*>>{{"YVK_MAIN_CAPTION", "tavro"},
                                                                                    {"YVK_LBLLABEL1", "Open events"},
                                                                                    {"YVK_GRDFILESHEAD0", "Event"},
                                                                                    {"YVK_GRDFILESHEAD1", "Date"},
                                                                                    {"YVK_GRDFILESHEAD2", "Online"},
                                                                                    {"YVK_GRDFILESHEAD3", "Forwarding"},
                                                                                    {"YVK_GRDFILESHEAD4", "File"},
                                                                                    {"YVK_GRDFILESHEAD6", "Folder"},
                                                                                    {"GEN_DATEFORMAT", "dd.mm.yyyy"}}) {
        lines += std::string("2026-05-01 10:00:00\tanna\t") + key + "\t" + text + "\r\n";
    }
    ASSERT_TRUE(home.Write("lang/en.translation", lines));
    translator::Options to;
    to.translationsDir = (home.Path() / "lang").string();
    to.dataPath = lib::helpers::resources::DynamicDir();
    translator::Translator tr(to);

    const char* names[] = {"City Run 2026", "Relay Marathon", "Kids Cup"};
    for (int i = 0; i < 3; ++i) {
        auto& ev = open("/home/anna/Events/" + std::string(names[i]) + ".qel", i);
        ev.SetSetting("EventName", variant::RString(names[i]));
        ev.SetSetting("EventDate", variant::RDateTimeAsIs(eventmodel::datetime::New(2026, 5, 17 + i, 0, 0, 0)));
        ev.SetSetting("PortalID", variant::RString(i == 1 ? "123456" : "0"));
    }
    WindowOptions o;
    o.dialogs = std::make_shared<ModalDialogs>();
    o.connections = [this] { return conns_; };
    tavroWindow w(std::move(o));
    (void)w.InitWith("tavro 1", 4880, nullptr, &tr, [] { return false; });
    lib::helpers::channel::Channel<int> signals(1);
    const char* shot = std::getenv("TAVRO_SCREENSHOT");
    std::jthread driver([&] {
        ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return w.Frames() >= 3; }, "frames drawn",
                                                lib::testsupport::kChildLimit));
        w.Files().update(true);  // from a task of its own, as the updater
        const std::size_t after = w.Frames();
        ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return w.Frames() >= after + 3; }, "frames drawn",
                                                lib::testsupport::kChildLimit));
        EXPECT_EQ(w.Files().SelectIndex(), 2);
        auto written = w.Screenshot(shot);
        ASSERT_TRUE(lib::testsupport::WaitFor(written, "the screenshot"));
        EXPECT_TRUE(written.get());
        w.Close();
    });
    w.RunGUI(signals);
    driver.join();
}

TEST(FileTableDisplay, ThreeRowsUnderXvfb) {
    ZV_REQUIRE_OR_SKIP(lib::testsupport::VirtualDisplay::Available(), "Xvfb is not installed");
    lib::testsupport::VirtualDisplay x;
    ASSERT_TRUE(x.Started()) << x.Error();
    lib::testsupport::TempDir dir("shot");
    const std::string shot = dir.File("filetable.png");
    ASSERT_TRUE(lib::testsupport::RunTestInChild("FileTable.DISABLED_ThreeRowsOnTheDisplay",
                                                 {{"DISPLAY", x.Display()}, {"TAVRO_SCREENSHOT", shot}}));
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr) << "no PNG written";
    // The selected row is one band of the selection colour over the background; the other rows are not.
    std::vector<int> bluePerRow(std::size_t(h), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = px + 4 * (std::size_t(y) * std::size_t(w) + std::size_t(x));
            bluePerRow[std::size_t(y)] += p[2] > p[0] + 20 && p[2] > 200;
        }
    }
    stbi_image_free(px);
    int bandRows = 0;
    for (int count : bluePerRow) bandRows += count > 500;
    EXPECT_GT(bandRows, 10) << "a row-high band wider than 500 pixels";
    EXPECT_LT(bandRows, 40) << "one row, not the table";
    if (const char* keep = std::getenv("TAVRO_KEEP_SCREENSHOT"))
        std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace tavro::gui
