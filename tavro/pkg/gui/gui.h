// gui: the desktop window of the web server. tavroWindow keeps its settings, language and version,
// runs its run loop on the main thread (GLFW + Dear ImGui; without a display it stays window-less and
// ends on the first quit signal), opens the files named on the command line, offers the demo event at
// the first start, and on the user's close asks first when events are open and sends the event-server
// program it started the quit signal. Questions and messages go through Dialogs (zenity, else ImGui
// modals, or a scripted fake in tests), always asked off the main thread. The file table is files.h,
// the link bar linkbar.h, the menu bar menu.h, the status bar statusbar.h; an updater task refreshes
// the status bar every second and the table, the enable rules and the link bar every tenth second. At
// start it checks once for a newer release and shows a link to it (the Help menu's check asks).
//
//   gui::tavroWindow window({.files = parsed->positional});
//   (void)window.Init(version, port, localSession, *ws, [&] { return busy(); });
//   window.RunGUI(signals);   // returns when the application quits
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/desktop/desktop.h"
#include "lib/helpers/channel/channel.h"
#include "lib/log/errors/errors.h"
#include "lib/version/version.h"
#include "tavro/pkg/gui/fileactions.h"
#include "tavro/pkg/gui/files.h"
#include "tavro/pkg/gui/linkbar.h"
#include "tavro/pkg/gui/menu.h"
#include "tavro/pkg/gui/online.h"
#include "tavro/pkg/gui/settingsstore/settingsstore.h"
#include "tavro/pkg/gui/statusbar.h"

namespace lib::qelbase::qelconn {
class Child;
}
namespace tavro::sessions {
class Session;
}
namespace tavro::translator {
class Translator;
class Translation;
}  // namespace tavro::translator
namespace tavro::webserver {
class WebServer;
}

namespace tavro::gui {

using lib::log::errors::Error;
using lib::log::errors::Result;

namespace aboutwnd {
class AboutWindow;
}

// Returns the product family's web site of the setting ZV_WEBSITE_HOST; "" when it is not given.
std::string DefaultSiteHost();
// What the web site's features (update check, download page, the help menu's link) answer when there
// is none.
inline constexpr std::string_view kSiteNotConfigured = "web site not configured (ZV_WEBSITE_HOST)";

// What an update check found: whether a newer version exists and its text (else the installed
// version's), or why it could not tell.
struct UpdateCheck {
    bool newer = false;
    std::string version;
    Error err;
};
// Returns whether the release list offers a version newer than the installed one: the newest of the
// installed channel, and on "beta" also the newest stable, which wins when newer. No release for the
// installed channel is an error.
UpdateCheck canBeUpdated(const lib::version::ProductInfo& installed, const std::vector<lib::version::Product>& list);

// Returns the log file's path: the per-user data folder, the executable's base name without its
// extension (only one it really has), "_" and the port unless it is 0 or 80, then ".log".
std::string LogFileName(int port);
// LogFileName for a given executable path and folder (what LogFileName fills in).
std::string LogFileNameFor(const std::string& executable, const std::string& dataDir, int port);

// A development build's version: 0.0.0 on "dev" with hash "dev".
inline const lib::version::ProductInfo kDevProduct{.Name = "ra-zodaveduv", .Channel = "dev", .Tag = {}, .Hash = "dev"};
// Returns the installed product's version from "../Resources/release.dat" of the working folder: the
// beta channel's newest, else the stable one's, else the build's own (fallback).
lib::version::ProductInfo loadVersionInfo(const lib::version::ProductInfo& fallback = kDevProduct);
// loadVersionInfo for the release file at path.
lib::version::ProductInfo loadVersionInfoFrom(const std::string& path,
                                              const lib::version::ProductInfo& fallback = kDevProduct);

// Returns the demo event's file for the language code: "Demo3de.qel" for exactly "de",
// "Demo3fr.qel" for exactly "fr", else "Demo3en.qel".
std::string demoFileFor(std::string_view lang);

// ---- Dialogs -------------------------------------------------------------------------------------------

// The platform's alert dialogs. Each call blocks until answered; never call on the main thread.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void Error(const std::string& title, const std::string& message) = 0;
    virtual void Info(const std::string& title, const std::string& message) = 0;
    // Returns true for Yes.
    virtual bool Question(const std::string& title, const std::string& message) = 0;
    // Ends the dialogs on screen, answered No, and answers every later one No at once: the window calls
    // it when it quits, so that no open dialog holds the program.
    virtual void Close() {}
};

// Returns dialogs run by zenity of the search path (argument lists, no shell); null without one. Their
// Close also ends a file selection of zenityFileDialog on screen.
std::shared_ptr<Dialogs> NewZenityDialogs();

// Dialogs drawn as ImGui modals by the run loop (Draw every frame); a question unanswered when the
// loop ends answers No.
class ModalDialogs final : public Dialogs {
public:
    void Error(const std::string& title, const std::string& message) override;
    void Info(const std::string& title, const std::string& message) override;
    bool Question(const std::string& title, const std::string& message) override;
    // Draws the first waiting dialog; on the main thread inside a frame.
    void Draw();
    // Answers every waiting dialog No and every later one at once.
    void Close() override;

private:
    struct Ask {
        std::string title, message;
        bool yesNo = false;
        std::promise<bool> answer;
        bool opened = false;
    };
    bool ask(std::string title, std::string message, bool yesNo);
    std::mutex mu_;
    std::deque<std::shared_ptr<Ask>> waiting_;
    bool closed_ = false;
};

// ---- Theme ---------------------------------------------------------------------------------------------

// The window's theme over the built-in light one: its colours and sizes (text 12, padding 0, ...).
class tavroTheme final : public lib::desktop::Theme {
public:
    float SizeOf(std::string_view name) const override;
    lib::desktop::Colour ColourOf(std::string_view name) const override;
};

// ---- Window --------------------------------------------------------------------------------------------

struct WindowOptions {
    std::vector<std::string> files{};    // event files named on the command line
    std::shared_ptr<Dialogs> dialogs{};  // null: zenity, else ImGui modals
    // Waits before the first-start question (400 ms); tests pass their clock.
    std::function<void(std::chrono::milliseconds)> sleep{};
    // Opens an existing event file in the local session; null: the session's GetEventConnFileName.
    std::function<Result<void>(const std::string& path)> openFile{};
    // Opens the copied demo event; null: as the File menu does (FileOpenByName).
    std::function<Result<void>(const std::string& path)> openDemo{};
    // The event-server program the local session started; null: the session's.
    std::function<std::shared_ptr<lib::qelbase::qelconn::Child>()> eventServer{};
    // The event connections the file table lists; null: the local session's.
    std::function<files::Conns()> connections{};
    std::string listen = "127.0.0.1";  // where the web server serves HTTP (the start-up's option)
    // The organiser's access key for the links of other computers, and the making of a new one (which
    // ends the old one's sessions); null: none, and the menu's command does nothing.
    std::function<std::string()> accessKey{};
    std::function<Result<void>()> renewAccessKey{};
    std::string siteHost{};  // the product family's web site; "": no update check
    // The build's own version, shown and checked against when there is no release information.
    lib::version::ProductInfo product = kDevProduct;
    // Opens an address in the browser; null: xdg-open.
    std::function<Error(const std::string& url)> openURL{};
    bool headless = false;  // never open a window, even with a display
    // The native file dialog for event files; null: zenity's file selection.
    std::function<FileChoice(bool save, const std::string& title, const std::string& proposed)> fileDialog{};
    // The online event server (port 10024); "": DefaultOnlineHost(). Tests add trusted roots.
    std::string onlineServer{};
    int onlinePort = kOnlinePort;
    std::string onlineRootsPEM{};
    // The updater's pause between two passes (1 s); false ends the updater. Null: waits for the stop.
    std::function<bool(std::stop_token, std::chrono::milliseconds)> updaterSleep{};
    // The refusal cause of each local timing link ("" while it reads), for the status bar; null: none.
    std::function<std::vector<std::string>()> refused{};
};

// Returns what zenity's file selection answered (save: asks before overwriting); the filter is the
// description and "*.qel". Cancel is ok false without error.
FileChoice zenityFileDialog(bool save, const std::string& title, const std::string& proposed,
                            const std::string& filter);

// Makes screen draw as the window: the current theme's ImGui style and DejaVu Sans at its text size.
void prepareScreen(lib::desktop::Screen& screen);

class tavroWindow {
public:
    explicit tavroWindow(WindowOptions options = {});
    ~tavroWindow();
    tavroWindow(const tavroWindow&) = delete;
    tavroWindow& operator=(const tavroWindow&) = delete;

    // Loads the settings, selects the stored language and keeps the start-up's inputs; confirmClose
    // says whether a user's close must be confirmed. Never fails; a crash inside is logged.
    Result<void> Init(std::string version, int port, std::shared_ptr<sessions::Session> localSession,
                      webserver::WebServer& ws, std::function<bool()> confirmClose);
    // Init with the translator alone (what Init takes of the web server); null: no translations.
    Result<void> InitWith(std::string version, int port, std::shared_ptr<sessions::Session> localSession,
                          translator::Translator* translator, std::function<bool()> confirmClose);
    // Runs until the application quits: the user's close sequence, Close, or a value on signals.
    void RunGUI(lib::helpers::channel::Channel<int>& signals);

    // Message boxes with the caption as title; they block, so call them off the main thread.
    void ErrMsgBox(const Error& err);
    void InfoMsgBox(const std::string& text);
    // Closes the main window without asking and without signalling the event server.
    void Close();
    void Wait(bool) {}
    // Selects the language: saves it, makes its translation current and the translator's default;
    // unless initial, retitles the window.
    void SelectLang(const std::string& code, bool initial);
    // Returns its argument: DHCP starts and stops nothing.
    bool DHCPStartStop(bool start) { return start; }

    // The close sequence a click on the window's close button starts, in a task of its own.
    void UserClose();
    // Opens the command-line files and handles the first start (RunGUI calls it). The demo question
    // waits for a start with a display (withDisplay): a window-less start leaves it to the next one.
    void startHandling(bool withDisplay);

    // Returns the text of the key in the current translation ("" when missing).
    std::string Text(std::string_view key) const;
    settingsstore::Store& Settings() { return settings_; }
    // The file table: its rows and the selected event.
    files& Files() { return *files_; }
    // The file operations on the selected event (menu, link bar and online actions call them).
    fileActions& Actions() { return *actions_; }
    void OpenCurrentEvent() { actions_->OpenCurrentEvent(); }
    void OpenUrl(const std::string& url) { actions_->OpenUrl(url); }
    void FileOpenByName(const std::string& path, bool clearCheckedIn) {
        actions_->FileOpenByName(path, clearCheckedIn);
    }
    // The Online menu's operations (online.h); each returns at once and works in a task.
    onlineActions& Online() { return *online_; }
    void OnlineCheckoutFile() { online_->OnlineCheckoutFile(); }
    void OnlineCheckinFile() { online_->OnlineCheckinFile(); }
    void UploadCopy() { online_->UploadCopy(); }
    void OnlineForwardingStart() { online_->OnlineForwardingStart(); }
    void OnlineForwardingStop() { online_->OnlineForwardingStop(); }
    void RemoveOnlineLink() { online_->RemoveOnlineLink(); }
    // Creates a new event file in a task of its own (the new-event dialog, then the save dialog).
    void FileNew();
    // Draws a dialog every frame while draw returns true (on the UI thread).
    void ShowModal(std::function<bool()> draw);
    // The link bar (made by makeUI), the menu bar and the status bar.
    linkBar* Links() { return links_.get(); }
    menu& Menu() { return *menu_; }
    statusBar& Status() { return *status_; }
    // Applies the enable rules of menu and link bar for the file table's selection. Any task.
    void enableControls();
    // Starts the updater task (RunGUI does); it ends with RunGUI.
    void startUpdaters();

    // Fetches the release list from the web site and compares (canBeUpdated of it).
    UpdateCheck newVersionAvailable();
    UpdateCheck canBeUpdated(const std::vector<lib::version::Product>& list) const;
    // The Help menu's commands; each works in a task of its own, never in a frame.
    void HelpCheckUpdate();
    void HelpOpenWebsite();
    // Makes a new organiser access key and shows its links; the old one's sessions end.
    void SettingsNewAccessKey();
    void HelpAbout();
    // Returns the new-version link (shown when the start's check found a newer version) and the about
    // windows open (a closed one goes at the next frame).
    const std::shared_ptr<widgets::TapLabel>& NewVersionLink() const { return newVersion_; }
    std::vector<std::shared_ptr<aboutwnd::AboutWindow>> AboutWindows();
    const lib::version::ProductInfo& Version() const { return zvVersion_; }
    // The UI thread's work queue: RunGUI binds it to the main thread and drains it before each frame.
    lib::desktop::UIThread& UI() { return ui_; }
    // Returns the frames drawn so far and whether the window is open.
    std::size_t Frames() const { return frames_.load(); }
    bool Windowed() const { return windowed_.load(); }
    // Return whether the window is quitting and whether a close sequence runs.
    bool Quitting() const { return quit_.load(); }
    bool Closing() const { return closing_.load(); }
    // Writes the next drawn frame as PNG to path; the result says whether it was written.
    std::future<bool> Screenshot(std::string path);
    // Waits for the tasks the window started (the first start, close sequences).
    void JoinTasks();
    // Builds the window's content (also for headless frames).
    lib::desktop::WidgetPtr makeUI();
    // Draws the menu bar and waiting dialogs; call inside a frame.
    void drawOverlay();
    // Runs one frame of the window on screen as the run loop does: the content of makeUI below the
    // menu bar, then the menu bar and waiting dialogs. Returns the vertices drawn (0 before makeUI).
    std::size_t drawFrame(lib::desktop::Screen& screen, lib::desktop::Size size);

private:
    void closeSequence();
    void makeStatusBar(const lib::version::ProductInfo& version, int port);
    void quit();
    void runTask(std::function<void()> fn);
    bool runWindow(lib::helpers::channel::Channel<int>& signals);

    WindowOptions options_;
    std::shared_ptr<ModalDialogs> modals_;
    settingsstore::Store settings_;
    std::shared_ptr<sessions::Session> localSession_;
    translator::Translator* translator_ = nullptr;
    std::atomic<std::shared_ptr<const translator::Translation>> translation_;
    std::string wsVersion_;
    lib::version::ProductInfo zvVersion_;
    int port_ = 0;
    std::function<bool()> confirmClose_;

    lib::desktop::UIThread ui_{false};
    std::atomic<bool> quit_{false};
    std::atomic<bool> closing_{false};
    std::atomic<std::size_t> frames_{0};
    std::atomic<bool> windowed_{false};
    std::mutex shotMu_;
    std::vector<std::pair<std::string, std::promise<bool>>> shots_;
    std::mutex tasksMu_;
    std::vector<std::jthread> tasks_;
    std::shared_ptr<lib::desktop::Label> title_;
    std::shared_ptr<lib::desktop::PaddedContainer> belowMenu_;  // makeUI's content under the menu bar
    std::function<void()> overlay_;
    std::unique_ptr<files> files_;
    std::unique_ptr<linkBar> links_;
    std::unique_ptr<fileActions> actions_;
    std::unique_ptr<onlineActions> online_;
    std::unique_ptr<menu> menu_;
    std::unique_ptr<statusBar> status_;
    std::jthread updater_;
    std::mutex modalMu_;
    std::vector<std::function<bool()>> shownModals_;
    std::shared_ptr<widgets::TapLabel> newVersion_;
    std::mutex aboutMu_;
    std::vector<std::shared_ptr<aboutwnd::AboutWindow>> abouts_;
    // Makes an ImGui texture of RGBA pixels while the window is open (null without one).
    std::function<std::uintptr_t(int w, int h, const unsigned char* rgba)> texture_;
    std::uintptr_t qelTexture_ = 0, websiteTexture_ = 0;
    std::string siteURL(std::string_view path) const;
};

}  // namespace tavro::gui
