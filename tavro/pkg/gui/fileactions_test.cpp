#include "tavro/pkg/gui/fileactions.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

#include "lib/helpers/resources/resources.h"
#include "lib/testsupport/testsupport.h"
#include "tavro/pkg/event/event.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/newfile/newfile.h"
#include "tavro/pkg/gui/gui.h"

namespace tavro::gui {
namespace {

namespace fs = std::filesystem;
namespace variant = eventmodel::variant;
using Clock = std::chrono::system_clock;

Clock::time_point localTime(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&tm));
}

TEST(FileNames, PagesProposalsExtensionsAndBackupTargets) {
    EXPECT_EQ(eventURL(80, "12", "de"), "http://localhost/_12/?lang=de");
    EXPECT_EQ(eventURL(8080, "12", "en"), "http://localhost:8080/_12/?lang=en");

    EXPECT_EQ(proposedFileName(std::string(150, 'a')), std::string(100, 'a') + ".qel");
    EXPECT_EQ(proposedFileName("***"), ".qel");
    EXPECT_EQ(proposedFileName(""), ".qel");
    // Accents fold before the cut, so the proposal is whole characters.
    EXPECT_EQ(proposedFileName(std::string(99, 'a') + "\u00e9b"), std::string(99, 'a') + "e.qel");

    struct Ext {
        const char* typed;
        const char* want;
    };
    for (const Ext& c :
         {Ext{"Event.QEL", "Event.QEL"}, Ext{"Event", "Event.qel"}, Ext{"Event.qel.bak", "Event.qel.bak.qel"}}) {
        EXPECT_EQ(withQelExtension(c.typed), c.want) << c.typed;
    }

    const auto at = localTime(2025, 1, 31, 17, 45, 2);
    EXPECT_EQ(backupTarget("/races/My Race.qel", at), "C:\\zv_Backup\\My Race_Backup_20250131_174502.qel");
    EXPECT_EQ(backupTarget("/races/Race.QEL", at), "C:\\zv_Backup\\Race.QEL_Backup_20250131_174502.qel");
    // A local name may hold what would leave the backup folder on the server.
    const std::string odd = backupTarget("/races/..\\..\\Windows:x\x01.qel", at);
    const std::string base = odd.substr(std::string("C:\\zv_Backup\\").size());
    for (const char* bad : {"\\", "/", ":", "\x01"}) EXPECT_EQ(base.find(bad), std::string::npos) << odd;
}

TEST(FileNames, SameFileSeesThroughLinksAndSpellings) {
    lib::testsupport::TempDir dir("same");
    ASSERT_TRUE(dir.Write("event.qel", "x"));
    fs::create_symlink(dir.File("event.qel"), dir.File("link.qel"));
    EXPECT_TRUE(sameFile(dir.File("event.qel"), dir.File("link.qel")));
    EXPECT_TRUE(sameFile(dir.File("event.qel"), dir.Path().string() + "//./event.qel"));
    EXPECT_FALSE(sameFile(dir.File("event.qel"), dir.File("other.qel")));
}

// Dialogs that record what they show and answer questions as told.
class Recorder final : public Dialogs {
public:
    void Error(const std::string&, const std::string& m) override { errors.push_back(m); }
    void Info(const std::string&, const std::string& m) override { infos.push_back(m); }
    bool Question(const std::string&, const std::string& m) override {
        questions.push_back(m);
        return yes;
    }
    std::vector<std::string> errors, infos, questions;
    bool yes = false;
};

// Events on fake event servers opened through a stand-in local session, the file table over them.
class Actions : public ::testing::Test {
protected:
    // The window's settings go to a data folder of the test, never into the working folder (the
    // source tree, where ctest runs the tests).
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (dir_.Path() / "data").c_str(), 1);
        ASSERT_TRUE(lib::helpers::resources::Init((dir_.Path() / "work").string(), "TAVRO"));
    }
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }
    event::eventtest::Event& serve(const std::string& path) {
        auto& ev = servers_[path];
        if (!ev) ev = std::make_unique<event::eventtest::Event>();
        return *ev;
    }
    lib::log::errors::Result<fileActions::Conn> open(const std::string& path, bool newFile) {
        opened_.push_back({path, newFile});
        for (const auto& c : conns_) {
            if (c->FileName() == path) return c;
        }
        auto* ev = &serve(path);
        auto opener = [ev](const std::string&, bool) -> event::Result<event::OpenedFile> {
            return event::OpenedFile{.eventID = "5", .client = ev->Client()};
        };
        auto conn = event::NewEventConnFromFile(path, "/data", newFile, opener, [] { return Clock::now(); });
        if (!conn) return std::unexpected(conn.error());
        conns_.push_back(*conn);
        return *conn;
    }
    fileActions& act() {
        if (!act_) {
            table_ = std::make_unique<files>(files::Options{.connections = [this] { return conns_; },
                                                            .text = [](std::string_view) { return std::string(); },
                                                            .lang = [] { return std::string("en"); },
                                                            .reconnect = [] { return false; },
                                                            .showError = [](const std::string&) {},
                                                            .now = {},
                                                            .refresh = {},
                                                            .ui = &ui_});
            table_->create();
            act_ = std::make_unique<fileActions>(fileActions::Options{
                .table = table_.get(),
                .text = [](std::string_view k) { return std::string(k); },
                .lang = [] { return std::string("en"); },
                .port = 8080,
                .open = [this](const std::string& p, bool n) { return open(p, n); },
                .close =
                    [this](const std::string& f) {
                        std::erase_if(conns_, [&](const auto& c) { return c->FileName() == f; });
                        return lib::log::errors::Error();
                    },
                .dialogs = dialogs_,
                .fileDialog =
                    [this](bool save, const std::string&, const std::string& proposed) {
                        proposals_.push_back(proposed);
                        (void)save;
                        return choice_;
                    },
                .eventsDir = dir_.File("data/Events"),
                .openURL =
                    [this](const std::string& u) {
                        urls_.push_back(u);
                        return lib::log::errors::Error();
                    },
                .settings = &store_,
                .newFileSettings =
                    [] {
                        return std::pair{newfilewnd::NewEventSettings{.Template = 1, .EventName = "City Run"}, true};
                    },
                .configure =
                    [this](const fileActions::Conn& c, const newfilewnd::NewEventSettings& s) {
                        configured_.push_back(s.EventName);
                        return c->NewFile->Configure(s.Template, s.EventName, s.EventDate, s.Country, s.Mode, s.Laps,
                                                     *lang_);
                    },
                .showInput = [this](inputbox::Options o) { input_ = ShowStringInput(std::move(o)); },
                .enableControls = {},
                .lastFilesAdd = [this](const std::string& p) { lastFiles_.push_back(p); },
                .now = [] { return localTime(2025, 1, 31, 17, 45, 2); },
            });
        }
        return *act_;
    }
    // Opens the file and selects it.
    void openSelected(const std::string& path) {
        act().FileOpenByName(path, false);
        ASSERT_EQ(table_->SelectIndex(), static_cast<int>(conns_.size()) - 1);
    }

    lib::testsupport::TempDir dir_{"actions"};
    lib::desktop::UIThread ui_;
    std::map<std::string, std::unique_ptr<event::eventtest::Event>> servers_;
    files::Conns conns_;
    std::vector<std::pair<std::string, bool>> opened_;
    std::shared_ptr<Recorder> dialogs_ = std::make_shared<Recorder>();
    std::unique_ptr<files> table_;
    std::unique_ptr<fileActions> act_;
    FileChoice choice_;
    std::vector<std::string> proposals_, urls_, lastFiles_;
    std::shared_ptr<inputbox::InputBox> input_;
    settingsstore::Store store_;
    std::vector<std::string> configured_;
    std::shared_ptr<const translator::Translation> lang_ =
        event::eventtest::NewTranslation("en", {{"YVK_NEW_UFNAME", "Name"}});
};

TEST_F(Actions, CheckedInFilesAskUnlessCleared) {
    struct Case {
        const char* name;
        bool checkedIn, clear, yes;
        bool question, open, stillCheckedIn;
    };
    const Case cases[] = {
        {"not checked in", false, false, false, false, true, false},
        {"answered no", true, false, false, true, false, true},
        {"answered yes", true, false, true, true, true, false},
        {"cleared silently", true, true, false, false, true, false},
    };
    for (const auto& c : cases) {
        const std::string path = dir_.File(std::string(c.name) + ".qel");
        auto& ev = serve(path);
        ev.SetSetting("CheckedIn", variant::RBool(c.checkedIn));
        ev.SetSetting("PortalID", variant::RString("777"));
        dialogs_->questions.clear();
        dialogs_->yes = c.yes;
        lastFiles_.clear();
        act().FileOpenByName(path, c.clear);
        EXPECT_EQ(!dialogs_->questions.empty(), c.question) << c.name;
        if (c.question) {
            EXPECT_EQ(dialogs_->questions[0], "YVK_MSG_OPENCHECKEDIN") << c.name;
        }
        const bool isOpen = std::ranges::any_of(conns_, [&](const auto& k) { return k->FileName() == path; });
        EXPECT_EQ(isOpen, c.open) << c.name;
        EXPECT_EQ(lastFiles_.size(), c.open ? 1u : 0u) << c.name;
        EXPECT_EQ(variant::ToBool(ev.Setting("CheckedIn").value_or(variant::RBool(false))), c.stillCheckedIn) << c.name;
    }
}

TEST_F(Actions, NothingHappensWithoutASelection) {
    act().OpenCurrentEvent();
    act().FileClose();
    act().FileCopy();
    act().LiveBackupStartLocal();
    act().LiveBackupStop();
    EXPECT_TRUE(urls_.empty());
    EXPECT_TRUE(proposals_.empty());
    EXPECT_TRUE(dialogs_->errors.empty());
}

TEST_F(Actions, PageCopyAndClose) {
    const std::string path = dir_.File("race.qel");
    serve(path).SetSetting("CheckedIn", variant::RBool(true));
    dialogs_->yes = true;
    openSelected(path);
    act().OpenCurrentEvent();
    EXPECT_EQ(urls_, (std::vector<std::string>{"http://localhost:8080/_5/?lang=en"}));

    serve(path).Server().AnswerJob(1, 7, {.Code = 0, .Body = "SGVsbG8sIFFFTA=="});
    choice_ = {.path = dir_.File("copy"), .ok = true};
    serve(dir_.File("copy.qel")).SetSetting("CheckedIn", variant::RBool(true));
    dialogs_->questions.clear();
    act().FileCopy();
    EXPECT_TRUE(dialogs_->errors.empty()) << dialogs_->errors.front();
    EXPECT_EQ(dir_.Read("copy.qel"), "Hello, QEL");
    struct stat st {};
    ASSERT_EQ(::stat(dir_.File("copy.qel").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(dialogs_->questions.empty()) << "a copy opens without the question";
    EXPECT_FALSE(variant::ToBool(*serve(dir_.File("copy.qel")).Setting("CheckedIn")));
    EXPECT_EQ(conns_.size(), 2u);

    act().FileClose();
    EXPECT_EQ(conns_.size(), 1u);
}

TEST_F(Actions, LocalBackupRefusesTheEventItselfAndReplacesAnOldFile) {
    const std::string path = dir_.File("race.qel");
    ASSERT_TRUE(dir_.Write("race.qel", "live"));
    fs::create_symlink(path, dir_.File("alias.qel"));
    openSelected(path);
    choice_ = {.path = dir_.File("alias.qel"), .ok = true};
    act().LiveBackupStartLocal();
    EXPECT_EQ(dialogs_->errors, (std::vector<std::string>{"You cannot use the same file as source and as backup!"}));
    EXPECT_EQ(dir_.Read("race.qel"), "live");
    EXPECT_EQ(serve(path).Count("backup/start"), 0);

    ASSERT_TRUE(dir_.Write("old.qel", "old backup"));
    choice_ = {.path = dir_.File("old.qel"), .ok = true};
    serve(path).AnswerData("backup/start", "", {.Code = 0, .Body = ""});
    act().LiveBackupStartLocal();
    EXPECT_FALSE(fs::exists(dir_.File("old.qel")));
    EXPECT_EQ(serve(path).Count("backup/start"), 1);
    EXPECT_EQ(dialogs_->infos, (std::vector<std::string>{"YVK_MSG_BACKUPSTARTED"}));
}

TEST_F(Actions, BackupOnAServerRemembersItAndNamesTheTarget) {
    const std::string path = dir_.File("My Race.qel");
    openSelected(path);
    serve(path).AnswerData("backup/start", "", {.Code = 0, .Body = ""});
    act().LiveBackupStartExtern();
    ASSERT_TRUE(input_);
    input_->SetValue("10.0.0.5");
    input_->Submit();
    EXPECT_EQ(store_.Get().LiveBackupServer, "10.0.0.5");
    const auto log = serve(path).Log();
    const auto start = std::ranges::find_if(log, [](const auto& r) { return r.Path == "backup/start"; });
    ASSERT_NE(start, log.end());
    EXPECT_EQ(start->Query.at("hostname"), "10.0.0.5");
    EXPECT_EQ(start->Query.at("filename"), "C:\\zv_Backup\\My Race_Backup_20250131_174502.qel");
    EXPECT_EQ(dialogs_->infos.back(), "YVK_MSG_BACKUPSTARTED (C:\\zv_Backup\\My Race_Backup_20250131_174502.qel)");
}

TEST_F(Actions, NewEventNeverLandsOnAnOpenOrExistingFile) {
    const std::string path = dir_.File("race.qel");
    ASSERT_TRUE(dir_.Write("race.qel", "live"));
    openSelected(path);
    for (const std::string& chosen : {path, dir_.File("alias")}) {
        if (chosen != path) fs::create_symlink(path, chosen + ".qel");
        choice_ = {.path = chosen, .ok = true};
        opened_.clear();
        dialogs_->errors.clear();
        EXPECT_FALSE(act().FileNew().second) << chosen;
        EXPECT_TRUE(opened_.empty()) << chosen;
        EXPECT_EQ(dialogs_->errors.size(), 1u) << chosen;
    }
    choice_ = {.path = dir_.File("fresh"), .ok = true};
    const auto [settings, ok] = act().FileNew();
    EXPECT_TRUE(ok);
    EXPECT_EQ(settings.EventName, "City Run");
    EXPECT_EQ(proposals_.back(), dir_.File("data/Events/City Run.qel")) << "new events go to the event folder";
    EXPECT_TRUE(fs::is_directory(dir_.File("data/Events")));
    ASSERT_FALSE(opened_.empty());
    EXPECT_EQ(opened_.back(), (std::pair<std::string, bool>{dir_.File("fresh.qel"), true}));
    EXPECT_EQ(configured_, std::vector<std::string>{"City Run"}) << "the defaults go only into the file made";
}

TEST_F(Actions, NewEventWhoseDefaultsFailStaysListed) {
    choice_ = {.path = dir_.File("half"), .ok = true};
    const std::string path = dir_.File("half.qel");
    // The fake event server keeps the settings but knows no user-defined fields: the second step fails.
    const auto [settings, ok] = act().FileNew();
    EXPECT_TRUE(ok);
    ASSERT_EQ(dialogs_->errors.size(), 1u);
    EXPECT_NE(dialogs_->errors[0].find("command unknown"), std::string::npos) << dialogs_->errors[0];
    EXPECT_EQ(serve(path).Setting("EventName")->toString(), "City Run");
    EXPECT_EQ(lastFiles_, std::vector<std::string>{path});
    ASSERT_EQ(conns_.size(), 1u);
    EXPECT_EQ(conns_[0]->FileName(), path);
}

}  // namespace
}  // namespace tavro::gui
