// fileactions: what the window does with local event files: open the selected event's page, open,
// create, copy and close files, reveal one in the file browser, and start or stop a live backup into
// a local file or on another event server. The operations work on the file table's selected row and
// do nothing without one; they block on dialogs, so run them off the UI thread. The helpers below
// hold the naming rules.
//
//   gui::fileActions act({.table = &window.Files(), .open = ..., .close = ..., .dialogs = dlg, ...});
//   act.FileOpenByName("/races/city.qel", false);
//   act.LiveBackupStartLocal();
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "lib/log/errors/errors.h"
#include "tavro/pkg/gui/files.h"
#include "tavro/pkg/gui/inputbox/inputbox.h"
#include "tavro/pkg/gui/newfilewnd/newfilewnd.h"
#include "tavro/pkg/gui/settingsstore/settingsstore.h"

namespace tavro::event {
class EventConn;
}

namespace tavro::gui {

class Dialogs;

// Returns the event's browser page: http://localhost[:port unless 80]/_<eventID>/?lang=<lang>.
std::string eventURL(int port, std::string_view eventID, std::string_view lang);
// Returns the save dialog's proposed name: the file-name-safe form of the name cut to at most 100
// bytes at a character boundary, then ".qel".
std::string proposedFileName(std::string_view defaultName);
// Returns the path with ".qel" appended unless its lower-cased form ends in it.
std::string withQelExtension(std::string path);
// Returns the live-backup file on another server: C:\zv_Backup\, the file's base name made
// file-name-safe less a final ".qel", "_Backup_", the local time as yyyymmdd_hhmmss, ".qel".
std::string backupTarget(std::string_view fileName, std::chrono::system_clock::time_point at);
// Returns whether the two paths name one file (links, "./" and double slashes seen through).
bool sameFile(const std::string& a, const std::string& b);

// What a file dialog answered: a path, a cancellation (ok false, no error) or a failure.
struct FileChoice {
    std::string path{};
    bool ok = false;
    lib::log::errors::Error err{};
};

class fileActions {
public:
    using Conn = std::shared_ptr<event::EventConn>;
    struct Options {
        files* table = nullptr;
        std::function<std::string(std::string_view key)> text{};
        std::function<std::string()> lang{};
        int port = 80;
        // The local session: open (newFile: create) a file, close every connection of a file.
        std::function<lib::log::errors::Result<Conn>(const std::string& path, bool newFile)> open{};
        std::function<lib::log::errors::Error(const std::string& fileName)> close{};
        std::shared_ptr<Dialogs> dialogs{};
        // The native file dialog: save or open, title, proposed name (a path in eventsDir).
        std::function<FileChoice(bool save, const std::string& title, const std::string& proposed)> fileDialog{};
        // The folder save dialogs start in, made when missing; "": the dialog's own (the working folder).
        std::string eventsDir{};
        std::function<lib::log::errors::Error(const std::string& url)> openURL{};
        settingsstore::Store* settings = nullptr;
        // Asks the new event's settings (newfilewnd); shows the input box (inputbox).
        std::function<std::pair<newfilewnd::NewEventSettings, bool>()> newFileSettings{};
        // Writes the defaults of the settings into the new, empty event; its error is shown.
        std::function<lib::log::errors::Error(const Conn& conn, const newfilewnd::NewEventSettings& s)> configure{};
        std::function<void(inputbox::Options)> showInput{};
        std::function<void()> enableControls{};
        std::function<void(const std::string& path)> lastFilesAdd{};
        std::function<std::chrono::system_clock::time_point()> now{};
    };
    explicit fileActions(Options o);
    // Sets the web server's HTTP port (the event page's address); before the first operation.
    void SetPort(int port) { o_.port = port; }

    void OpenCurrentEvent();
    void OpenUrl(const std::string& url);
    void closeEventConn(const Conn& conn);
    FileChoice getFileNameFromDialog(bool save, std::string_view defaultName);
    // Creates a new event file and writes its defaults (a failure is shown; the file stays listed);
    // returns the settings the new-event dialog gave, with ok false when nothing was created.
    std::pair<newfilewnd::NewEventSettings, bool> FileNew();
    void FileOpen();
    void FileOpenByName(const std::string& path, bool clearCheckedIn);
    void FileCopy();
    void FileClose();
    void FileExplorer();
    void LiveBackupStartLocal();
    void LiveBackupStartExtern();
    void LiveBackupStop();

private:
    Conn selected() const;
    void error(const std::string& message);
    void info(const std::string& message);
    Options o_;
};

}  // namespace tavro::gui
