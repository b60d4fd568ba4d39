// event: the web server's connection to one event: the event's ID, the file it was opened from (local
// files), the typed client of the event server (absent while not connected), the use counter that keeps
// the connection from expiring while a request works with it, the time of last use, and the event's
// features. A connection of a user is made unconnected (NewEventConn) and connected by Open: to the
// online event server, logged in with the user's token, the event opened by ID. A connection of a local
// file is made connected (NewEventConnFromFile) on the event server of this computer, and Open opens
// the file again after that server went away.
//
//   auto conn = event::NewEventConn("1234", dataPath, "TAVRO");
//   if (auto err = conn->Open("vqel.example", 1023, "1234", "Bearer eyJ…")) return err;
//   auto client = conn->QELClient();              // null again once the event server went away
//   if (conn->IsExpired(30s)) conn->Close();      // the pool's sweep
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/qelclient.h"

namespace tavro::event {

using lib::log::errors::Error;
using lib::log::errors::Result;
using QELClientPtr = std::shared_ptr<lib::qelbase::qelclient::QELClient>;

// The wall clock of connections and sessions; tests pass one they move by hand.
using Clock = std::function<std::chrono::system_clock::time_point()>;
// Returns the system's wall clock, read coarsely (a few milliseconds behind at most).
const Clock& SystemClock();

// The connection name of the web server's own requests and of local files.
inline constexpr std::string_view kConnName = "TAVRO";

// Makes a typed client connected to server:port and logged in with the Authorization value and the
// language; the disconnect operation is called when the event server goes away.
using Dialer = std::function<Result<QELClientPtr>(const std::string& server, int port, const std::string& authorization,
                                                  const std::string& lang, std::function<void()> onDisconnect)>;

// Returns a client connected and logged in (job 1/14); a failed login closes it and is returned with
// the prefix "login failed". The default Dialer.
Result<QELClientPtr> NewQELClientWithLogin(const std::string& server, int port, const std::string& authorization,
                                           const std::string& lang, std::function<void()> onDisconnect);

// What opening an event file gives: the event's ID, its connected client and the PID of an
// event-server program started for it (0 when one was answering already).
struct OpenedFile {
    std::string eventID;
    QELClientPtr client;
    int pid = 0;
    std::shared_ptr<lib::qelbase::qelconn::Child> process{};  // the started program; null when none
};
// Opens (newFile: creates) an event file through an event server on this computer.
using FileOpener = std::function<Result<OpenedFile>(const std::string& path, bool newFile)>;
// Returns the opener that uses the event server on this computer, starting one when none answers.
FileOpener LocalEventServerOpener();

// The features of an event, each a Command of its own package.
namespace registrations {
class Command;
}
namespace kiosks {
class Command;
}
namespace presenters {
class Command;
}
namespace emailtemplates {
class Command;
}
namespace certificates {
class Command;
}
namespace pictures {
class Command;
}
namespace invoices {
class Command;
}
namespace websites {
class Command;
}
namespace newfile {
class Command;
}

// Aligned to cache lines: the counter that every request changes sits apart from what they only read.
class alignas(64) EventConn : public std::enable_shared_from_this<EventConn> {
public:
    // Use NewEventConn or NewEventConnFromFile.
    EventConn(std::string eventID, std::string dataPath, std::string connName, std::string fileName, Clock clock,
              Dialer dialer, FileOpener opener);
    ~EventConn();
    EventConn(const EventConn&) = delete;
    EventConn& operator=(const EventConn&) = delete;

    // Returns the event's ID.
    const std::string& EventID() const { return eventID_; }
    // Returns the path of the event file the connection was opened from ("" for connections by ID).
    const std::string& FileName() const { return fileName_; }
    // Returns the connection name the client sends with its jobs.
    const std::string& ConnName() const { return connName_; }
    // Returns the PID of an event-server program this connection started; 0 when none.
    int QELProcessID() const { return qelProcessID_; }
    // Returns the event-server program this connection started (signalled only while it runs); null
    // when none.
    const std::shared_ptr<lib::qelbase::qelconn::Child>& QELProcess() const { return qelProcess_; }
    // Returns whether the typed client is present and connected.
    bool Connected() const;
    // Returns whether there is a typed client (connected or not); no lock.
    bool HasClient() const { return hasClient_.load(std::memory_order_acquire); }
    // Returns the typed client; null while there is none.
    QELClientPtr QELClient() const;

    // Notes the use; when there is no client, connects (user connections: to server:port, logged in
    // with the Authorization value under the user name, the event opened by ID; local files: the file
    // opened again) and wires the client. A failure leaves the connection unconnected and is returned.
    Error Open(const std::string& server, int port, const std::string& userName, const std::string& authorization);
    // Returns 2 when the event server answers the check job (16/4) with result 1, else 1 (also
    // without client).
    int CheckEvent();
    // Closes the typed client and forgets it; nothing without one. Returns its closing error.
    Error Close();
    // Returns whether the connection may be closed: nobody uses it, it was idle at least maxIdle, it
    // keeps no trigger subscriptions (when maxIdle is above 0) and no job of its client is running.
    bool IsExpired(std::chrono::nanoseconds maxIdle) const;

    // Raise and lower the use counter; a connection in use never expires.
    void Acquire() { inUse_.fetch_add(1, std::memory_order_acq_rel); }
    void Release() { inUse_.fetch_sub(1, std::memory_order_acq_rel); }
    // Returns the callers working with the connection now.
    int InUse() const { return inUse_.load(std::memory_order_acquire); }
    // Returns when the connection was last used.
    std::chrono::system_clock::time_point LastUse() const;

    // The features, set when the connection is wired, before it is shared; absent ones are null.
    std::shared_ptr<registrations::Command> Registrations;
    std::shared_ptr<kiosks::Command> Kiosks;
    std::shared_ptr<presenters::Command> Presenters;
    std::shared_ptr<emailtemplates::Command> EmailTemplates;
    std::shared_ptr<certificates::Command> Certificates;
    std::shared_ptr<pictures::Command> Pictures;
    std::shared_ptr<invoices::Command> Invoices;
    std::shared_ptr<websites::Command> Websites;
    std::shared_ptr<newfile::Command> NewFile;

private:
    friend Result<std::shared_ptr<EventConn>> NewEventConnFromFile(const std::string&, const std::string&, bool,
                                                                   const FileOpener&, Clock);
    void touch();
    // Takes the client as the connection's own (under mu_).
    void adopt(QELClientPtr client);
    void disconnected(const lib::qelbase::qelclient::QELClient* which);

    // What every request reads, together.
    std::atomic<bool> hasClient_{false};
    std::atomic<std::int64_t> lastUse_;  // nanoseconds of the clock's epoch
    const Clock clock_;
    const std::string eventID_;
    const std::string dataPath_;
    const std::string connName_;
    const std::string fileName_;
    const Dialer dialer_;
    const FileOpener opener_;
    int qelProcessID_ = 0;
    std::shared_ptr<lib::qelbase::qelconn::Child> qelProcess_;
    mutable std::mutex mu_;  // client_, and one connect at a time
    QELClientPtr client_;
    std::chrono::system_clock::time_point openTime_;
    alignas(64) std::atomic<std::int32_t> inUse_{0};
};

// Returns an unconnected connection of the event; logs "Creating new eventConn for <event ID>".
std::shared_ptr<EventConn> NewEventConn(std::string eventID, std::string dataPath, std::string connName,
                                        Clock clock = SystemClock(), Dialer dialer = NewQELClientWithLogin);

// Returns the connection of the file, opened (createNew: created) by the opener, named "TAVRO"; the
// event's ID is the one the event server reports. The opener's error otherwise.
Result<std::shared_ptr<EventConn>> NewEventConnFromFile(const std::string& fileName, const std::string& dataPath, bool createNew,
                                                        const FileOpener& opener = LocalEventServerOpener(),
                                                        Clock clock = SystemClock());

}  // namespace tavro::event
