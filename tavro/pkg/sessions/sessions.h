// sessions: the web server's session registry. For now it holds the local session "0" only (no user, no
// event limit) with the connection pool of the user without login; the registry with logins, tokens and
// per-user pools replaces what is behind these calls without changing them.
//
//   auto sessions = sessions::NewSessions("localhost", 1023, dataPath, nullptr, false);
//   std::shared_ptr<sessions::Session> local = sessions->GetLocalSession();
//   auto conn = local->GetEventConnFileName("/data/race.ses", false);       // opened on the event server
//   auto err = local->WithEventConn((*conn)->EventID(), "TAVRO", [](event::EventConn& c) { ...; return Error{}; });
//   (void)sessions->Close();
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"
#include "lib/zvweb/request/request.h"
#include "tavro/pkg/event/event.h"

namespace tavro::tavrodb {
class DB;  // the web server's own database; absent when none is configured
}

namespace tavro::sessions {

using lib::log::errors::Error;
using lib::log::errors::Result;

// The error of a connection the pool does not hold: "file not open" (code 400). Tell it with
// errors::Is: other failures (an event server restarting) are passing.
const Error& ErrFileNotOpen();

// What opening an event file gives: the event's ID, its connected client and the PID of an
// event-server program started for it (0 when one was answering already).
struct OpenedFile {
    std::string eventID;
    std::shared_ptr<lib::qelbase::qelclient::QELClient> client;
    int pid = 0;
};

// Opens (newFile: creates) an event file through an event server on this computer.
using FileOpener = std::function<Result<OpenedFile>(const std::string& path, bool newFile)>;

// Returns the opener that uses the event server on this computer, starting one when none answers.
FileOpener LocalEventServerOpener();

// The event connections of one user, keyed by event ID, "_" and the connection name.
class ConnectionPool {
public:
    explicit ConnectionPool(FileOpener opener);
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Returns the connection of the event file, opening it (newFile: creating it) when the pool has
    // none; stored under the event ID and "_TAVRO". Returns the opener's error.
    Result<std::shared_ptr<event::EventConn>> GetEventConnFileName(const std::string& path, bool newFile);
    // Returns the connection stored under the key, its file opened again when its client is absent or
    // disconnected; ErrFileNotOpen when there is none, the opener's error when opening again fails.
    Result<std::shared_ptr<event::EventConn>> Find(const std::string& key);
    // Closes and removes the connections of the event (its file was closed); returns how many.
    int CloseEvent(const std::string& eventID);
    // Returns the number of connections held.
    int CountEventConns() const;
    // Returns the PIDs of event-server programs started for this pool.
    std::vector<int> StartedPIDs() const;
    // Closes every connection; returns the last error met.
    Result<void> Close();

private:
    FileOpener opener_;
    std::mutex openMu_;  // one file opened at a time, so none is opened twice
    mutable std::shared_mutex mu_;
    std::map<std::string, std::shared_ptr<event::EventConn>, std::less<>> items_;
    std::vector<int> pids_;
};

class Session {
public:
    explicit Session(std::string id, std::shared_ptr<ConnectionPool> pool = nullptr, std::vector<std::string> eventIDs = {})
        : id_(std::move(id)), pool_(std::move(pool)), eventIDs_(std::move(eventIDs)) {}
    const std::string& ID() const { return id_; }
    // Returns the events the session is limited to; empty: not limited.
    const std::vector<std::string>& EventIDs() const { return eventIDs_; }

    // Runs fn with the connection of the event, pinned by its use counter while fn runs (also when fn
    // throws). A session limited to events refuses others with 403 "access denied: session is limited
    // to event <first>". A session without user uses the name "TAVRO" whatever is passed and finds
    // only an open connection (else ErrFileNotOpen). Returns fn's error or the pool's.
    Error WithEventConn(const std::string& eventID, std::string_view connName,
                        const std::function<Error(event::EventConn&)>& fn);
    // Returns the connection of the event file, opened (newFile: created) on the local event server
    // when the pool has none. Returns the error of opening.
    Result<std::shared_ptr<event::EventConn>> GetEventConnFileName(const std::string& path, bool newFile);
    // Returns the session's connection pool; null when it has none.
    const std::shared_ptr<ConnectionPool>& Pool() const { return pool_; }

private:
    std::string id_;
    std::shared_ptr<ConnectionPool> pool_;
    std::vector<std::string> eventIDs_;
};

class Sessions {
public:
    virtual ~Sessions() = default;
    // Returns the registered session "0".
    virtual std::shared_ptr<Session> GetLocalSession() const = 0;
    // Returns a transient session for the Authorization value (token type, blank, token), limited to
    // the event IDs (none: not limited); not registered.
    virtual Result<std::shared_ptr<Session>> GetSessionFromAuthString(std::string_view auth,
                                                                      const std::vector<std::string>& eventIDs) = 0;
    // Returns the caller's session: from "Authorization" (a value of more than 100 characters is an
    // authentication string, else a session ID after an optional "Bearer "), else the cookie "at",
    // else the query "sessid" or "pw"; with none of them the local session. A session made from a
    // token is limited to the event IDs. Errors: 401, 440 "session not found".
    virtual Result<std::shared_ptr<Session>> GetSessionFromWR(lib::zvweb::request::Request& req,
                                                              const std::vector<std::string>& eventIDs) = 0;
    // Returns the number of registered sessions.
    virtual int Count() const = 0;
    // Returns the number of event connections over all connection pools.
    virtual int CountEventConns() const = 0;
    // Stops the expiry sweep and closes every connection pool; returns the last error met.
    virtual Result<void> Close() = 0;
};

// Returns the registry with the local session "0", whose pool opens files with the opener (empty:
// LocalEventServerOpener).
std::unique_ptr<Sessions> NewSessions(std::string vqel, int vqelPort, std::string dataPath,
                                      std::shared_ptr<tavrodb::DB> db, bool online, FileOpener opener = {});

}  // namespace tavro::sessions
