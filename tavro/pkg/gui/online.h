// online: what the window does with the online event server (TLS, port 10024): check an online event
// out into a new local file, check the selected file in (creating its online event first when it has
// none), upload a copy of it, start and stop its forwarding, and forget its online link. Every
// operation asks the user to log in, opens a connection of its own, logs in there with the user's
// token and closes the connection when it ends. The link is the event setting "PortalID", the local
// check-in mark "CheckedIn". The operations that talk to the server run in tasks of their own and wait
// there for the dialogs' answers; the dialogs are drawn on the UI thread.
//
//   gui::onlineActions online({.table = &window.Files(), .actions = &window.Actions(), .server = "online.example",
//   ...}); online.OnlineCheckoutFile();   // returns at once; the check-out runs in a task online.UploadCopy();
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/log/errors/errors.h"
#include "lib/zvbase/auth/auth.h"
#include "tavro/pkg/gui/loginwnd/loginwnd.h"
#include "tavro/pkg/gui/selecteventwnd/selecteventwnd.h"
#include "tavro/pkg/gui/settingsstore/settingsstore.h"

namespace lib::qelbase::qelclient {
class QELClient;
}
namespace tavro::event {
class EventConn;
}

namespace tavro::gui {

class Dialogs;
class fileActions;
class files;
struct UpdateCheck;

// The port of the online event server.
inline constexpr int kOnlinePort = 10024;

// Returns the online event server of the setting ZV_ONLINE_HOST; "" when it is not given.
std::string DefaultOnlineHost();
// What the online operations answer, without asking or sending anything, when there is no server.
inline constexpr std::string_view kOnlineNotConfigured = "online event server not configured (ZV_ONLINE_HOST)";

// Returns the percentage of an upload of size bytes after sent bytes went out: 0 to 100, none (-1)
// below 100 bytes. sent is the difference of two 32-bit counters, taken modulo 2^32.
int uploadPercent(std::uint64_t size, std::uint32_t sent);

// Returns the login name's owner filter: the part after the first "@@" when it stands after the first
// character, else the name whole.
std::string onlineUserFilter(const std::string& user);
// Returns the events the user may check out: the list walked backwards, checked-out events left out,
// kept where the owner's ID in decimal equals the filter or the owner's name equals it in any case.
std::vector<selecteventwnd::Event> pickList(const std::vector<selecteventwnd::Event>& list, const std::string& user);

// Sends the compressed event file as an upload copy (16/1) or check-in (16/2) in a task of its own and
// waits for the answer (60 s once sent); meanwhile every 250 ms it logs the bytes left and reports the
// percentage sent. Returns the job's result code (0: stored).
lib::log::errors::Result<std::int64_t> sendUpload(lib::qelbase::qelclient::QELClient& qel, bool copy,
                                                  std::string_view body,
                                                  const std::function<void(int percent)>& progress);

// One running online operation: the user's token, the online event (0 until known) and the client
// connected to the online event server.
struct onlineEvent {
    lib::zvbase::auth::Token authToken{};
    std::int64_t eventID = 0;
    std::shared_ptr<lib::qelbase::qelclient::QELClient> qel{};
};

class onlineActions {
public:
    using Conn = std::shared_ptr<event::EventConn>;
    struct Options {
        files* table = nullptr;
        fileActions* actions = nullptr;  // closes and opens local files, the save dialog
        std::function<std::string(std::string_view key)> text{};
        std::function<std::string()> lang{};
        std::shared_ptr<Dialogs> dialogs{};
        settingsstore::Store* settings = nullptr;
        std::string server{};  // host of the online event server
        int port = kOnlinePort;
        std::string trustedRootsPEM{};  // tests: extra roots for the server's certificate
        // Show the login dialog and the event picker (drawn on the UI thread).
        std::function<void(loginwnd::Options)> showLogin{};
        std::function<void(selecteventwnd::Options)> selectEvent{};
        // Runs a long operation in a task of its own.
        std::function<void(std::function<void()>)> run{};
        // The update check before a check-out, the download page it opens and the window's close.
        std::function<UpdateCheck()> newVersion{};
        std::function<lib::log::errors::Error()> openDownload{};
        std::function<void()> closeWindow{};
    };
    explicit onlineActions(Options o);

    // The Online menu's operations on the selected event (check-out needs none).
    void OnlineCheckoutFile();
    void OnlineCheckinFile();
    void UploadCopy();
    void OnlineForwardingStart();
    void OnlineForwardingStop();
    void RemoveOnlineLink();

    // The steps the operations are made of, in the operation's task. getOnlineClient: no client and
    // no error when the user cancelled the login.
    lib::log::errors::Result<std::shared_ptr<onlineEvent>> getOnlineClient();
    // Returns whether the online event was created now, and the online event (none: declined).
    lib::log::errors::Result<std::pair<bool, std::shared_ptr<onlineEvent>>> getEventOnline(const Conn& local);
    // Uploads the selected event; returns whether it was done and the online event's ID.
    lib::log::errors::Result<std::pair<bool, std::int64_t>> uploadFile(bool copy);
    void onlineCheckoutFile();
    void onlineForwardingStart();
    // Returns the online event server's host ("": not configured).
    const std::string& Server() const { return o_.server; }

private:
    // What the login dialog answered: the account signed in as (else the login name) and the token.
    struct loginData {
        std::string user{};
        lib::zvbase::auth::Token authToken{};
        bool ok = false;
    };
    loginData askLogin();
    // Returns a client connected to the online event server, else null and the error to show.
    std::shared_ptr<lib::qelbase::qelclient::QELClient> connect(lib::log::errors::Error& err);
    lib::log::errors::Error login(lib::qelbase::qelclient::QELClient& qel, const lib::zvbase::auth::Token& token);
    void upload(bool copy);
    Conn selected() const;
    void error(const lib::log::errors::Error& err);
    void info(const std::string& message);
    bool question(const std::string& message);
    Options o_;
};

}  // namespace tavro::gui
