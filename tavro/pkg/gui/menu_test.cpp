#include "tavro/pkg/gui/menu.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "lib/desktop/desktop.h"
#include "lib/helpers/resources/resources.h"
#include "lib/testsupport/testsupport.h"
#include "tavro/pkg/event/event.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::gui {
namespace {

namespace resources = lib::helpers::resources;

// A menu on a settings file of a temporary data folder, with texts from a table and every window
// command recorded by name.
class MenuBar : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (home_.Path() / "data").c_str(), 1);
        ASSERT_TRUE(resources::Init(home_.Path().string(), "TAVRO"));
    }

    menu& make(const char* settingsFile = nullptr) {
        if (settingsFile) {
            EXPECT_TRUE(resources::Write("settings.json", settingsFile));
        }
        store_.load();
        const auto rec = [this](std::string name) { return [this, name] { calls_.push_back(name); }; };
        menu::Commands c{
            .FileNew = rec("FileNew"),
            .FileOpen = rec("FileOpen"),
            .FileCopy = rec("FileCopy"),
            .FileExplorer = rec("FileExplorer"),
            .FileClose = rec("FileClose"),
            .LiveBackupStartLocal = rec("LiveBackupStartLocal"),
            .LiveBackupStartExtern = rec("LiveBackupStartExtern"),
            .LiveBackupStop = rec("LiveBackupStop"),
            .OnlineCheckoutFile = rec("OnlineCheckoutFile"),
            .OnlineCheckinFile = rec("OnlineCheckinFile"),
            .OnlineForwardingStart = rec("OnlineForwardingStart"),
            .OnlineForwardingStop = rec("OnlineForwardingStop"),
            .UploadCopy = rec("UploadCopy"),
            .RemoveOnlineLink = rec("RemoveOnlineLink"),
            .HelpAbout = rec("HelpAbout"),
            .HelpCheckUpdate = rec("HelpCheckUpdate"),
            .HelpOpenWebsite = rec("HelpOpenWebsite"),
            .SettingsNewAccessKey = rec("SettingsNewAccessKey"),
            .FileOpenByName = [this](const std::string& p,
                                     bool clear) { calls_.push_back("FileOpenByName " + p + (clear ? " clear" : "")); },
            .SelectLang =
                [this](const std::string& code, bool initial) {
                    calls_.push_back("SelectLang " + code + (initial ? " initial" : ""));
                    lang_ = code;
                },
        };
        menu_ = std::make_unique<menu>(menu::Options{
            .text =
                [this](std::string_view key) {
                    auto it = texts_.find(std::string(key));
                    return it == texts_.end() ? std::string() : it->second;
                },
            .lang = [this] { return lang_; },
            .settings = &store_,
            .commands = std::move(c),
            .refresh = {},
        });
        menu_->create();
        menu_->lastFilesFill();
        return *menu_;
    }

    // Returns the items of the submenu of that holder.
    std::vector<menuItem> submenu(std::string_view id) const {
        for (const auto& m : menu_->Menus()) {
            for (const auto& it : m.items) {
                if (it.id == id) return it.submenu;
            }
        }
        return {};
    }

    // Returns the labels of the File menu after its fixed items ("-" for a separator).
    std::vector<std::string> fileTail() const {
        std::vector<std::string> out;
        const auto file = menu_->Menus().at(0).items;
        for (std::size_t i = 9; i < file.size(); ++i) out.push_back(file[i].separator ? "-" : file[i].label);
        return out;
    }

    lib::testsupport::TempDir home_{"menu"};
    settingsstore::Store store_;
    std::map<std::string, std::string> texts_{{"YVK_MNUFILE", "&File"}, {"YVK_FILE_COMMAND2", "&Open..."}};
    std::string lang_ = "en";
    std::vector<std::string> calls_;
    std::unique_ptr<menu> menu_;
};

TEST_F(MenuBar, LastFiles) {
    using Files = std::vector<std::string>;
    struct Case {
        const char* name;
        const char* settings;
        std::vector<std::string> add;  // paths added in order
        Files wantShown;               // the File menu after its fixed items
        std::optional<Files> wantStored;
    };
    for (const Case& c : std::vector<Case>{
             {"none: no separator", R"({})", {}, {}, std::nullopt},
             {"a hand-edited fifth is kept but not shown",
              R"({"LastFiles":["/a","/b","/c","/d","/e"]})",
              {},
              {"-", "/a", "/b", "/c", "/d"},
              Files{"/a", "/b", "/c", "/d", "/e"}},
             {"the next addition cuts to four",
              R"({"LastFiles":["/a","/b","/c","/d","/e"]})",
              {"/n"},
              {"-", "/n", "/a", "/b", "/c"},
              Files{"/n", "/a", "/b", "/c"}},
             {"a known path moves to the top",
              R"({"LastFiles":["/a","/b","/c"]})",
              {"/c"},
              {"-", "/c", "/a", "/b"},
              Files{"/c", "/a", "/b"}},
             {"a fifth distinct drops the oldest",
              R"({})",
              {"/1", "/2", "/3", "/4", "/5"},
              {"-", "/5", "/4", "/3", "/2"},
              Files{"/5", "/4", "/3", "/2"}},
             {"duplicates in the file keep the first",
              R"({"LastFiles":["/a","/b","/a"]})",
              {"/b"},
              {"-", "/b", "/a"},
              Files{"/b", "/a"}},
         }) {
        SCOPED_TRACE(c.name);
        make(c.settings);
        for (const auto& p : c.add) menu_->lastFilesAdd(p);
        EXPECT_EQ(fileTail(), c.wantShown);
        EXPECT_EQ(store_.Get().LastFiles, c.wantStored);
        settingsstore::Store saved;
        saved.load();
        EXPECT_EQ(saved.Get().LastFiles, c.wantStored) << "saved with the addition";
    }
}

TEST_F(MenuBar, LastFileItemsOpenTheirFileAndAnEmptyListKeepsTheBlock) {
    make(R"({"LastFiles":["/races/city.qel","/races/x.qel"]})");
    EXPECT_TRUE(menu_->Activate("last-1"));
    EXPECT_EQ(calls_, std::vector<std::string>{"FileOpenByName /races/x.qel"});
    (void)store_.Change([](settingsstore::Settings& s) { s.LastFiles = std::vector<std::string>{}; });
    menu_->lastFilesFill();
    EXPECT_EQ(fileTail(), (std::vector<std::string>{"-", "/races/city.qel", "/races/x.qel"}));
}

TEST_F(MenuBar, EveryItemCallsItsOwnCommand) {
    make();
    for (const auto& [id, want] : std::vector<std::pair<std::string, std::string>>{
             {"YVK_FILE_COMMAND1", "FileNew"},
             {"YVK_FILE_COMMAND2", "FileOpen"},
             {"YVK_FILE_COMMAND3", "FileCopy"},
             {"YVK_FILE_COMMAND5", "FileExplorer"},
             {"GEN_MNU_FILE_CLOSE", "FileClose"},
             {"YVK_MNUFILE_LIVEBACKUP0", "LiveBackupStartLocal"},
             {"YVK_MNUFILE_LIVEBACKUP1", "LiveBackupStartExtern"},
             {"YVK_MNUFILE_LIVEBACKUP2", "LiveBackupStop"},
             {"YVK_MNUONLINE_COMMAND1", "OnlineCheckoutFile"},
             {"YVK_MNUONLINE_COMMAND2", "OnlineCheckinFile"},
             {"YVK_MNUONLINE_EXTENDED1", "OnlineForwardingStart"},
             {"YVK_MNUONLINE_EXTENDED2", "OnlineForwardingStop"},
             {"YVK_MNUONLINE_EXTENDED5", "UploadCopy"},
             {"YVK_MNUONLINE_EXTENDED6", "RemoveOnlineLink"},
             {"GEN_MNU_HELP_ABOUT", "HelpAbout"},
             {"YVK_MNUHELP_CHECKUPDATE", "HelpCheckUpdate"},
             {"YVK_MNUHELP_WEBSITE", "HelpOpenWebsite"},
             {"YVK_MNUSETTINGS_NEWACCESSKEY", "SettingsNewAccessKey"},
             {"lang-en-es", "SelectLang en-es"},
         }) {
        calls_.clear();
        EXPECT_TRUE(menu_->Activate(id)) << id;
        EXPECT_EQ(calls_, std::vector<std::string>{want}) << id;
    }
    // Submenu holders open their submenu and do nothing else.
    EXPECT_FALSE(menu_->Activate("YVK_MNUONLINE_COMMAND4"));
    EXPECT_FALSE(menu_->Activate("YVK_MNUSETTINGS_LANGUAGE"));
    std::vector<std::string> bar;
    for (const auto& m : menu_->Menus()) bar.push_back(m.id);
    EXPECT_EQ(bar, (std::vector<std::string>{"YVK_MNUFILE", "YVK_MNUONLINE", "YVK_MNUSETTINGS", "YVK_MNU_INFO_HELP"}));
}

TEST_F(MenuBar, EnableRules) {
    const std::set<std::string> needFile{"YVK_FILE_COMMAND3",       "YVK_FILE_COMMAND5",
                                         "GEN_MNU_FILE_CLOSE",      "YVK_MNUONLINE_COMMAND2",
                                         "YVK_MNUONLINE_EXTENDED5", "YVK_MNUONLINE_EXTENDED6"};
    const std::set<std::string> fwdStart{"YVK_MNUONLINE_EXTENDED1"}, fwdStop{"YVK_MNUONLINE_EXTENDED2"};
    const std::set<std::string> bkStart{"YVK_MNUFILE_LIVEBACKUP0", "YVK_MNUFILE_LIVEBACKUP1"},
        bkStop{"YVK_MNUFILE_LIVEBACKUP2"};
    const auto join = [](std::initializer_list<std::set<std::string>> sets) {
        std::set<std::string> out;
        for (const auto& s : sets) out.insert(s.begin(), s.end());
        return out;
    };
    struct Case {
        const char* name;
        bool selected, forwarding, backup;
        std::set<std::string> wantDisabled;
    };
    for (const Case& c : std::vector<Case>{
             {"no file", false, false, false, join({needFile, fwdStart, fwdStop, bkStart, bkStop})},
             {"a file, nothing runs", true, false, false, join({fwdStop, bkStop})},
             {"forwarding runs", true, true, false, join({fwdStart, bkStop})},
             {"live backup runs", true, false, true, join({fwdStop, bkStart})},
             {"both run", true, true, true, join({fwdStart, bkStart})},
         }) {
        make();
        for (const auto& m : menu_->Menus()) {
            for (const auto& it : m.items) EXPECT_FALSE(it.disabled) << "everything is enabled before the first rules";
        }
        menu_->enableFor(c.selected, c.forwarding, c.backup);
        std::set<std::string> disabled;
        std::function<void(const std::vector<menuItem>&)> walk = [&](const std::vector<menuItem>& items) {
            for (const auto& it : items) {
                if (it.disabled) disabled.insert(it.id);
                walk(it.submenu);
            }
        };
        for (const auto& m : menu_->Menus()) walk(m.items);
        EXPECT_EQ(disabled, c.wantDisabled) << c.name;
        if (!c.selected) {
            calls_.clear();
            EXPECT_FALSE(menu_->Activate("GEN_MNU_FILE_CLOSE"));
            EXPECT_TRUE(calls_.empty()) << "a disabled item does nothing";
        }
    }
}

// The started flags come from the selected event's own client.
TEST_F(MenuBar, EnableRulesReadTheSelectedEventsClient) {
    make();
    event::eventtest::Event ev;
    auto opener = [&ev](const std::string&, bool) -> event::Result<event::OpenedFile> {
        return event::OpenedFile{.eventID = "1", .client = ev.Client()};
    };
    auto conn = event::NewEventConnFromFile("/races/city.qel", "/data", false, opener,
                                            [] { return std::chrono::system_clock::now(); });
    ASSERT_TRUE(conn);
    menu_->enableControls(*conn);
    EXPECT_FALSE(menu_->Item("YVK_MNUONLINE_EXTENDED1")->disabled);
    EXPECT_TRUE(menu_->Item("YVK_MNUONLINE_EXTENDED2")->disabled);
    ev.AnswerData("forwarding/start", "", {.Code = 0, .Body = ""});
    ASSERT_FALSE(ev.Client()->Forwarding().Start("mirror", 7, {}));
    ev.AnswerData("backup/start", "", {.Code = 0, .Body = ""});
    ASSERT_FALSE(ev.Client()->Backup().Start("backup.example", "C:\\zv_Backup\\x.qel"));
    menu_->enableControls(*conn);
    EXPECT_TRUE(menu_->Item("YVK_MNUONLINE_EXTENDED1")->disabled);
    EXPECT_FALSE(menu_->Item("YVK_MNUONLINE_EXTENDED2")->disabled);
    EXPECT_TRUE(menu_->Item("YVK_MNUFILE_LIVEBACKUP0")->disabled);
    EXPECT_FALSE(menu_->Item("YVK_MNUFILE_LIVEBACKUP2")->disabled);
    menu_->enableControls(nullptr);
    EXPECT_TRUE(menu_->Item("YVK_MNUFILE_LIVEBACKUP2")->disabled);
}

TEST_F(MenuBar, Languages) {
    struct Case {
        const char* current;
        std::vector<std::string> wantChecked;
    };
    for (const Case& c : std::vector<Case>{{"en-fr",
                                            {"Fran\xC3\xA7"
                                             "ais"}},
                                           {"de", {"Deutsch"}},
                                           {"fr", {}},
                                           {"EN", {}}}) {
        lang_ = c.current;
        make();
        std::vector<std::string> checked, names;
        for (const auto& it : submenu("YVK_MNUSETTINGS_LANGUAGE")) {
            names.push_back(it.label);
            if (it.checked) checked.push_back(it.label);
        }
        EXPECT_EQ(checked, c.wantChecked) << c.current;
        EXPECT_EQ(names, (std::vector<std::string>{"Deutsch", "English",
                                                   "Fran\xC3\xA7"
                                                   "ais",
                                                   "Espa\xC3\xB1ol", "Dansk"}));
    }
    calls_.clear();
    ASSERT_TRUE(menu_->Activate("lang-en-dk"));
    EXPECT_EQ(calls_, std::vector<std::string>{"SelectLang en-dk"});
    std::vector<std::string> checked;
    for (const auto& it : submenu("YVK_MNUSETTINGS_LANGUAGE")) {
        if (it.checked) checked.push_back(it.id);
    }
    EXPECT_EQ(checked, std::vector<std::string>{"lang-en-dk"});
}

TEST_F(MenuBar, CheckItemsFollowAndSaveTheirSetting) {
    make(R"({"DHCP":false,"ForwardingReconnect":true})");
    EXPECT_FALSE(menu_->Item("YVK_MNUSETTINGS_DHCP")->checked);
    EXPECT_TRUE(menu_->Item("YVK_MNUONLINE_EXTENDED3")->checked);
    ASSERT_TRUE(menu_->Activate("YVK_MNUSETTINGS_DHCP"));
    ASSERT_TRUE(menu_->Activate("YVK_MNUONLINE_EXTENDED3"));
    EXPECT_TRUE(menu_->Item("YVK_MNUSETTINGS_DHCP")->checked);
    EXPECT_FALSE(menu_->Item("YVK_MNUONLINE_EXTENDED3")->checked);
    settingsstore::Store saved;
    saved.load();
    EXPECT_TRUE(saved.Get().DHCP);
    EXPECT_FALSE(saved.Get().ForwardingReconnect);
    EXPECT_TRUE(calls_.empty()) << "DHCP starts and stops nothing";
}

TEST_F(MenuBar, LabelsDropAmpersandsAndMissingKeysStayEmpty) {
    make(R"({"LastFiles":["/a&b.qel"]})");
    EXPECT_EQ(menu_->Menus()[0].label, "File");
    EXPECT_EQ(menu_->Item("YVK_FILE_COMMAND2")->label, "Open...");
    EXPECT_EQ(menu_->Item("YVK_FILE_COMMAND1")->label, "");
    texts_ = {{"YVK_MNUFILE", "&Datei"}, {"YVK_FILE_COMMAND1", "&Neu"}, {"YVK_MNUSETTINGS_LANGUAGE", "Sp&rache"}};
    menu_->setLabels();
    EXPECT_EQ(menu_->Menus()[0].label, "Datei");
    EXPECT_EQ(menu_->Item("YVK_FILE_COMMAND1")->label, "Neu");
    EXPECT_EQ(menu_->Item("YVK_FILE_COMMAND2")->label, "") << "a key the new language lacks";
    EXPECT_EQ(menu_->Item("YVK_MNUSETTINGS_LANGUAGE")->label, "Sprache");
    EXPECT_EQ(menu_->Item("lang-de")->label, "Deutsch");
    EXPECT_EQ(menu_->Item("last-0")->label, "/a&b.qel") << "paths are shown as they are";

    // With every label empty the bar still draws: each item's ID carries its key.
    texts_.clear();
    menu_->setLabels();
    lib::desktop::Screen screen;
    lib::desktop::VBox root({});
    EXPECT_GT(screen.Frame({800, 420}, root, [&] { menu_->Draw(); }), 0u);
}

// The menu's labels come out of the shipped English texts without their "&" (the translator's key test
// checks that every key of the window has a text).
TEST(BuiltInTexts, MenuLabelsOfTheShippedEnglishTexts) {
    translator::Translator tr({.translationsDir = TAVRO_TRANSLATIONS_DIR,
                               .dataPath = "",
                               .build = "",
                               .watchInterval = std::chrono::seconds(5),
                               .now = {}});
    auto en = tr.GetOrLoadTranslation("en", true);
    EXPECT_EQ(menuLabel(en->GetItem("YVK_MNUFILE")), "File");
    EXPECT_EQ(menuLabel(en->GetItem("YVK_MNUHELP_CHECKUPDATE")), "Check for updates");
}

}  // namespace
}  // namespace tavro::gui
