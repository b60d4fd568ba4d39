// gui: the desktop window of the web server. This build has no window yet: Init keeps what the window
// will need and RunGUI blocks until the first value of the signal channel (the quit signals), which is
// where the window's run loop will sit. LogFileName names the program's log file.
//
//   gui::tavroWindow window;
//   (void)window.Init(version, port, localSession, *ws, [&] { return busy(); });
//   window.RunGUI(signals);   // returns on the first signal
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/helpers/channel/channel.h"
#include "lib/log/errors/errors.h"

namespace tavro::sessions {
class Session;
}
namespace tavro::webserver {
class WebServer;
}

namespace tavro::gui {

using lib::log::errors::Result;

// Returns the log file's path: the per-user data folder, the executable's base name without its
// extension (only one it really has), "_" and the port unless it is 0 or 80, then ".log".
std::string LogFileName(int port);
// LogFileName for a given executable path and folder (what LogFileName fills in).
std::string LogFileNameFor(const std::string& executable, const std::string& dataDir, int port);

class tavroWindow {
public:
    // Keeps the window's inputs; the busy check says whether closing must be confirmed first.
    Result<void> Init(std::string version, int port, std::shared_ptr<sessions::Session> localSession,
                      webserver::WebServer& ws, std::function<bool()> busy);
    // Runs until the application quits: here, until the first value arrives on the channel (or it
    // closes). Later values are left to the channel, which drops what it has no room for.
    void RunGUI(lib::helpers::channel::Channel<int>& signals);
    // Returns the busy check given to Init (false without one).
    bool Busy() const { return busy_ && busy_(); }

private:
    std::string version_;
    int port_ = 0;
    std::shared_ptr<sessions::Session> localSession_;
    webserver::WebServer* ws_ = nullptr;
    std::function<bool()> busy_;
};

}  // namespace tavro::gui
