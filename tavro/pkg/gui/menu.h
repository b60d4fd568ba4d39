// menu: the main window's menu bar — File, Online, Settings and Help — drawn as ImGui's main menu bar
// every frame from a model that keeps each item's label, check mark and disabled flag, so other tasks
// relabel, check and enable items between frames. The File menu ends with the last files opened (at
// most four shown). Every label is a translation's text with each "&" dropped; its ImGui ID is "##"
// and the item's ID, so an empty label (a missing translation) still has an ID of its own.
//
//   gui::menu m({.text = text, .lang = lang, .settings = &store, .commands = {.FileNew = ...}});
//   m.create();
//   m.lastFilesFill();
//   m.enableControls(table.Selected());      // any task
//   m.Draw();                                // inside a frame, on the UI thread
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/pkg/gui/settingsstore/settingsstore.h"

namespace tavro::event {
class EventConn;
}

namespace tavro::gui {

// One language of the Settings menu: its code and its own name (the label, never translated).
struct language {
    std::string key, name;
};
// Returns the five languages in menu order: de, en, en-fr, en-es, en-dk.
const std::vector<language>& menuLanguages();

// Returns the label of a translation's text: every "&" removed.
std::string menuLabel(std::string_view text);

// One item of a menu as the model keeps it.
struct menuItem {
    std::string id;     // the label key; "lang-<code>", "last-<n>" or "sep" for the others
    std::string label;  // as shown
    bool separator = false;
    bool checkable = false, checked = false;
    bool disabled = false;
    std::function<void()> action;  // none for separators and submenu holders
    std::vector<menuItem> submenu;
};
// One menu of the bar.
struct menuList {
    std::string id, label;
    std::vector<menuItem> items;
};

class menu {
public:
    // The window operations the items call, each without arguments unless said.
    struct Commands {
        std::function<void()> FileNew, FileOpen, FileCopy, FileExplorer, FileClose;
        std::function<void()> LiveBackupStartLocal, LiveBackupStartExtern, LiveBackupStop;
        std::function<void()> OnlineCheckoutFile, OnlineCheckinFile, OnlineForwardingStart, OnlineForwardingStop;
        std::function<void()> UploadCopy, RemoveOnlineLink;
        std::function<void()> HelpAbout, HelpCheckUpdate, HelpOpenWebsite;
        std::function<void()> SettingsNewAccessKey;
        std::function<void(const std::string& path, bool clearCheckedIn)> FileOpenByName;
        std::function<void(const std::string& code, bool initial)> SelectLang;
    };
    struct Options {
        std::function<std::string(std::string_view key)> text;  // the current translation's text
        std::function<std::string()> lang;                      // the current translation's code
        settingsstore::Store* settings = nullptr;
        Commands commands{};
        std::function<void()> refresh{};  // asks for a new frame after a change from another task
    };

    // newMenu: the language list, no items yet.
    explicit menu(Options options);
    menu(const menu&) = delete;
    menu& operator=(const menu&) = delete;

    // Makes every menu and item; check items follow the settings, the language items the current code.
    void create();
    // Rebuilds the File menu's last-files block from the settings (the first four; none: unchanged).
    void lastFilesFill();
    // Puts the path first in the last files (no duplicates, at most four), rebuilds the block, saves.
    void lastFilesAdd(const std::string& path);
    // Disables the items that need a selected file (null: none), a running forwarding or live backup,
    // or neither. Any task; only the flags change.
    void enableControls(const std::shared_ptr<event::EventConn>& selected);
    // enableControls by what is known of the selection: whether there is one, and what runs for it.
    void enableFor(bool selected, bool forwarding, bool backup);
    // Relabels the menus and every item but the language and last-files items.
    void setLabels();

    // Draws the bar with ImGui's main menu bar and runs a chosen item's action after it; UI thread.
    void Draw();
    // Chooses the item of that ID as a click does (the tests' and the draw's one way in); returns
    // false when there is none or it is disabled.
    bool Activate(std::string_view id);

    // Returns a copy of the bar as it is now.
    std::vector<menuList> Menus() const;
    // Returns a copy of the item of that ID, searching submenus; nullopt without one.
    std::optional<menuItem> Item(std::string_view id) const;

private:
    menuItem* find(std::string_view id);
    void rebuildFileMenu();  // under mu_
    void refresh();
    std::string label(std::string_view key) const;
    void toggleForwardingReconnect();
    void toggleDHCP();
    void chooseLanguage(const std::string& code);

    Options o_;
    const std::vector<language>& languages_;
    mutable std::mutex mu_;  // everything below
    std::vector<menuList> main_;
    std::vector<menuItem> fileFixed_;  // New to the third live-backup item
    std::vector<menuItem> lastFiles_;  // the separator and one item per entry
    std::string drawID_;               // Draw's buffer for the ImGui IDs
};

}  // namespace tavro::gui
