// gui: the event server's window: the open events and the client connections in two tables, the
// program's log and the jobs as they arrive, and a status bar with clock, version, memory, port and
// task count; its tray menu "Show" / "Quit", and the quit question while events are still open, also
// after a quit signal.
//
// On a Linux desktop the tray is a StatusNotifier item on the session D-Bus (internal/sni.h), and the
// window starts hidden. Where no tray host answers, the window starts shown with a small "Show" /
// "Quit" menu, and closing it minimises it so it can be brought back. Without a display (no DISPLAY,
// as in CI) RunGUI runs a loop without window that serves the quit watcher; its question then takes
// the configured answer. The window's icon is the program's logo (logo.png).
//
//   gui::qelWindow window;
//   (void)window.Init(logging.gui, server, registry, build.Version);
//   window.RunGUI(signals);   // returns when the application has quit
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/desktop/desktop.h"
#include "lib/helpers/channel/channel.h"
#include "lib/helpers/logwriter/logwriter.h"
#include "lib/log/errors/errors.h"
#include "qelserver/pkg/events/events.h"
#include "qelserver/pkg/server/connections/connections.h"

namespace qelserver::gui {

// The widgets both desktop windows share.
namespace widgets = lib::desktop;

namespace internal {
struct Image;
}

using lib::log::errors::Result;

inline constexpr std::string_view kTitle = "Quelvane";
inline constexpr std::string_view kQuitQuestion =
    "Connections still open. Are you sure you would like to close Quelvane?";

// A yes/no question with a title.
class MessageBox {
public:
    virtual ~MessageBox() = default;
    // Returns whether the answer was yes; may wait for the person to answer.
    virtual bool AskYesNo(std::string_view title, std::string_view question) = 0;
};

// The system tray entry.
class Tray {
public:
    struct Item {
        std::string Label;
        std::function<void()> OnClick;
        bool IsQuit = false;
    };
    virtual ~Tray() = default;
    // Sets the menu with that title and the items in order.
    virtual void SetMenu(std::string title, std::vector<Item> items) = 0;
    virtual void SetTooltip(std::string tooltip) = 0;
    // Removes the tray entry.
    virtual void Quit() = 0;
};

// Makes the program an accessory application (no Dock icon, no menu bar) where the system has such a
// policy; does nothing on Linux.
void SetActivationPolicy(int policy);

// Returns the theme of the window: the default one with its background and sizes.
std::shared_ptr<const widgets::Theme> NewQelTheme();

struct WindowOptions {
    // Run without window even when a display is there.
    bool headless = false;
    // The answer to the quit question without display.
    bool headlessAnswer = true;
    // Replaces the question (tests); null: a question in the window, or headlessAnswer without one.
    std::shared_ptr<MessageBox> messageBox{};
    // How long the quit watcher waits after a signal before it looks at the open events.
    std::chrono::milliseconds quitDelay = std::chrono::seconds(5);
    // The updaters' first wait, the status step and the lists' gathering time.
    std::chrono::milliseconds startDelay = std::chrono::seconds(1);
    std::chrono::milliseconds statusStep = std::chrono::milliseconds(500);
    std::chrono::milliseconds listTick = std::chrono::milliseconds(100);
};

class qelWindow {
public:
    explicit qelWindow(WindowOptions options = {});
    ~qelWindow();
    qelWindow(const qelWindow&) = delete;
    qelWindow& operator=(const qelWindow&) = delete;

    // Stores the log queue, the job server, the registry and the version text and makes the status bar.
    // A crash inside is logged ("Panic recover in mw.Init:") and Init still returns without error.
    Result<void> Init(std::shared_ptr<lib::helpers::logwriter::ChannelWriter> log,
                      server::connections::Connections& connections, events::Registry& registry, std::string version);
    // Builds and runs the application on the calling thread; returns when it has quit. The queue
    // delivers the quit signals.
    void RunGUI(lib::helpers::channel::Channel<int>& signals);
    // Shows (hides) the main window, on the UI thread.
    void ShowMainWindow();
    void HideMainWindow();
    // Returns whether the main window is shown.
    bool IsVisible() const;
    // The tray's "Quit": asks while events are open, then quits. Returns at once; takes effect once
    // the application runs.
    void Quit();
    // Returns the number of frames drawn so far (0 without window).
    std::uint64_t Frames() const { return frames_.load(); }
    // Returns the list of the log (jobs) pane, null before RunGUI or Frame made the content. Read its
    // lines on the UI thread.
    std::shared_ptr<widgets::MultilineScrollable> LogList() const;
    std::shared_ptr<widgets::MultilineScrollable> JobList() const;
    // Replaces the rows of the events (connections) table on the UI thread and waits for it.
    void RefreshFiles(std::vector<events::FileItem> rows);
    void RefreshConnections(std::vector<server::connections::ConnectionData> rows);
    // Draws one frame of the window's content on the screen (made on first use); call on the UI thread
    // (RunGUI's, or one that called UI().Bind()).
    // Returns the vertices drawn.
    std::size_t Frame(widgets::Screen& screen, widgets::Size size);
    // Returns the UI work queue: other tasks post widget changes to it.
    widgets::UIThread& UI() { return ui_; }

private:
    struct Elements;
    class WindowBox;
    void makeUI();
    void updateTablesAndStatus(std::stop_token stop);
    void updateLists(std::stop_token stop);
    void watchQuit(lib::helpers::channel::Channel<int>& signals, std::stop_token stop);
    bool ask();
    void quitApp();
    void runHeadless();
    bool openWindow(bool shown, const internal::Image& logo);
    void runWindow();

    const WindowOptions options_;
    std::shared_ptr<lib::helpers::logwriter::ChannelWriter> guiLogWriter_;
    server::connections::Connections* connections_ = nullptr;
    events::Registry* registry_ = nullptr;
    std::string version_;

    widgets::UIThread ui_{false};  // RunGUI's thread
    std::unique_ptr<Elements> elements_;
    mutable std::shared_mutex visibleMux_;
    bool visible_ = false;
    std::atomic<bool> running_{false};
    std::atomic<bool> wantShown_{false};
    std::atomic<std::uint64_t> frames_{0};
    void* window_ = nullptr;  // the GLFW window, on the UI thread only
    std::shared_ptr<MessageBox> box_;
    std::shared_ptr<Tray> tray_;
    std::shared_ptr<Tray> desktopTray_;  // the desktop's tray item, when one answered
    std::once_flag trayQuit_;
    std::atomic<bool> asking_{false};
    std::mutex askerMu_;
    std::jthread asker_;
};

}  // namespace qelserver::gui
