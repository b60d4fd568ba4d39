// sessions: who is behind each request of the web server, and the event connections they work with.
//
// ConnectionPool: the event connections of one user key ("1234", "1234-5"; the local pool has the empty
// key), keyed "<event ID>_<connection name>", and for users the login connection to the online event
// server. The local pool holds only files opened by name; a user pool connects on demand.
// Session: the local session "0" (no user), a registered session of a user who logged in (kept in
// memory and, with the web server's database, in its table), or a token session built for one request.
// WithEventConn pins a connection of the session's pool while a handler works with it.
// Sessions: the registry: finds the session of a request (Authorization header, cookie "at", query
// "sessid"/"pw"), logs users in and out, sets the token cookies, and sweeps idle connections and
// sessions every 5 s.
//
//   auto sessions = sessions::NewSessions("vqel.example", 1023, dataPath, db, false);
//   auto s = sessions->GetSessionFromWR(req, {eventID});          // 401/440 errors as they are
//   if (!s) return s.error();
//   return (*s)->WithEventConn(eventID, "TAVRO", [&](event::EventConn& conn) { return work(conn); });
//
// The local session is given to callers on this computer only (socket peer on loopback); session IDs
// and tokens never reach a log line.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/helpers/readmostly.h"
#include "lib/log/errors/errors.h"
#include "lib/zvbase/auth/auth.h"
#include "lib/zvweb/request/request.h"
#include "tavro/pkg/event/event.h"
#include "tavro/pkg/tavrodb/tavrodb.h"
#include "websites/base/customer/customer.h"

namespace tavro::sessions {

namespace internal {
class Registry;
}

using event::Clock;
using event::FileOpener;
using event::LocalEventServerOpener;
using event::OpenedFile;
using event::QELClientPtr;
using lib::log::errors::Error;
using lib::log::errors::Result;
using lib::zvbase::auth::Token;
using Row = tavrodb::Session;

// The error of a connection the local pool does not hold: "file not open" (code 400). Tell it with
// errors::Is: other failures (an event server restarting) are passing.
const Error& ErrFileNotOpen();

// Returns the user key of a pool: the user ID, and "-" with the sub-user ID when that is not 0.
std::string UserKey(std::int64_t userID, std::int64_t subUserID);

// What a pool needs besides its user key.
struct PoolOptions {
    std::string user{};      // the user key; empty: the local pool
    std::string vqelName{};  // the online event server of user pools
    int vqelPort = 0;
    std::string dataPath{};
    FileOpener opener{};             // local files; empty: LocalEventServerOpener
    event::FileReopener reopener{};  // local files after their event server went away; empty: LocalEventServerReopener
                                     // with the default opener, else none (ErrEventServerNotReachable)
    event::Dialer dialer{};          // user connections and the login connection; empty: NewQELClientWithLogin
    Clock clock{};                   // empty: the system clock
};

class ConnectionPool {
public:
    using Fn = std::function<Error(event::EventConn&)>;

    // The local pool, opening files with the opener (empty: LocalEventServerOpener).
    explicit ConnectionPool(FileOpener opener);
    explicit ConnectionPool(PoolOptions options);
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Runs fn with the connection of the event and name, pinned by its use counter from the lookup
    // until fn returns (also when it throws). The local pool answers ErrFileNotOpen for an event it has
    // not opened; a user pool makes the connection and opens it with the token. Returns the error of
    // opening or fn's.
    Error WithEventConn(std::string_view eventID, std::string_view connName, const Token* token, const Fn& fn);
    // Returns the connection's CheckEvent; without a connection 1 in a user pool, 0 in the local pool.
    int CheckEvent(std::string_view eventID, std::string_view connName);
    // Returns the number of connections held.
    int CountEventConns() const;
    // Returns the login connection, made with the token (none: "no token given") and the language.
    Result<QELClientPtr> GetLoginConn(const Token* token, const std::string& lang);
    // Returns the connection of the local event file, opened (newFile: created) when the pool has none;
    // stored under the event ID the event server reports and the name. Returns the opener's error.
    Result<std::shared_ptr<event::EventConn>> GetEventConnFileName(const std::string& fileName,
                                                                   std::string_view connName, bool newFile);
    // Closes and removes every connection of the file; returns the last closing error.
    Error CloseFilename(const std::string& fileName);
    // Returns every connection; the local pool first drops those that lost their event server.
    std::vector<std::shared_ptr<event::EventConn>> GetEventConns();
    // Closes every connection not in use and the login connection; returns the latter's error.
    Result<void> Close();

    // The sweep's steps: the login connection idle at least maxIdle (its closing error), and every
    // expired event connection (closing errors ignored).
    Error closeExpiredLoginConn(std::chrono::nanoseconds maxIdle);
    void closeExpiredEventConns(std::chrono::nanoseconds maxIdle);

    // Returns the user key; empty for the local pool.
    const std::string& User() const { return o_.user; }

private:
    friend class Session;
    using AuthFn = Result<std::string> (*)(const void* ctx);
    Error withEventConn(std::string_view eventID, std::string_view connName, AuthFn auth, const void* ctx,
                        const Fn& fn);
    std::shared_ptr<event::EventConn> getEventConn(std::string_view key) const;
    std::shared_ptr<event::EventConn> hasFileName(const std::string& fileName) const;
    void closeDisconnectedEvents();
    Error closeEventConn(const std::string& key);
    bool loginConnIsExpired(std::chrono::nanoseconds maxIdle) const;

    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    PoolOptions o_;
    // Every request of the user reads the map: its lock keeps readers on different cores apart (a few
    // slots, as there is a pool per user).
    mutable lib::helpers::ReadMostlyMutex<4> itemsMux_;
    alignas(64) std::unordered_map<std::string, std::shared_ptr<event::EventConn>, Hash, std::equal_to<>> items_;
    mutable std::shared_mutex loginConnMux_;  // also one local file opened at a time
    std::chrono::system_clock::time_point loginConnLastUse_{};
    QELClientPtr loginConn_;
};

// Aligned to cache lines: a shared session's reference count, which every request changes, stays
// apart from the fields they read.
class alignas(64) Session {
public:
    using Fn = ConnectionPool::Fn;

    // A session of the row on the pool of its user; db and clock may be absent (no database, system
    // clock). The row's LastUse counts as saved now.
    Session(Row row, std::shared_ptr<ConnectionPool> pool, std::shared_ptr<tavrodb::SessionRows> db = nullptr,
            Clock clock = {});

    // Return the row's fields.
    const std::string& SessID() const { return sessID_; }
    const std::string& ID() const { return sessID_; }
    const std::string& User() const { return user_; }
    std::int64_t SubUser() const { return subUser_; }
    const std::string& SessToken() const { return sessToken_; }
    const std::string& IP() const { return ip_; }
    // Returns when the session was last used.
    eventmodel::record::Timestamp LastUse() const;
    // Returns the PID of an event-server program started when this session opened a local file.
    int QELProcessID() const { return qelProcessID_.load(); }
    // Returns the event-server program last started for this session, signalled only while it runs;
    // null when none.
    std::shared_ptr<lib::qelbase::qelconn::Child> QELProcess() const { return qelProcess_.load(); }

    // Runs fn with the pinned connection of the event. A session limited to events refuses others:
    // 403 "access denied: session is limited to event <first>". A session without user uses the name
    // "TAVRO" whatever is passed and no token; one with a user needs AuthToken. Returns the first error.
    Error WithEventConn(std::string_view eventID, std::string_view connName, const Fn& fn);
    // Runs fn as WithEventConn does, also for an event outside the session's limit: an allowance for
    // this one call, the list of events stays as it is.
    Error WithEventConnOnce(std::string_view eventID, std::string_view connName, const Fn& fn);
    // Returns the pool's login connection, made with AuthToken and the language.
    Result<QELClientPtr> GetLoginConn(const std::string& lang);
    // Returns the user's token, refreshed when it has 5 minutes or less left: once for concurrent
    // callers, taking a fresher token another instance wrote to the row. Errors: "this server cannot
    // create tokens" (no database), "no token set", and those of the row and the refresh.
    Result<Token> AuthToken();
    // Returns the user's customer information, asked with AuthToken.
    Result<websites::base::customer::Info> UserInfo();

    // The local-file operations of the pool, under the name "TAVRO"; a started event-server program's
    // PID is kept as the session's.
    Result<std::shared_ptr<event::EventConn>> GetEventConnFileName(const std::string& fileName, bool newFile);
    Error CloseFilename(const std::string& fileName) { return pool_->CloseFilename(fileName); }
    std::vector<std::shared_ptr<event::EventConn>> GetEventConns() { return pool_->GetEventConns(); }
    int CountEventConns() const { return pool_->CountEventConns(); }
    int CheckEvent(std::string_view eventID, std::string_view connName) { return pool_->CheckEvent(eventID, connName); }

    // Adds an event the session may open; returns a copy of the list (empty: not limited).
    void AddAllowedEvent(std::string eventID);
    std::vector<std::string> GetAllowedEvents() const;

    // Marks the session used now; with a database writes the last use when the last write is more
    // than 60 s back. Returns true only when that write matched no row (the row vanished).
    bool used();
    // Deletes the session's row; nothing without a database.
    Error Destroy();

    // Returns the session's connection pool.
    const std::shared_ptr<ConnectionPool>& Pool() const { return pool_; }

private:
    friend class internal::Registry;
    // The fast test of the token: good for use (valid and more than 5 minutes left), no lock.
    bool tokenGood(std::chrono::system_clock::time_point now) const;
    void setToken(std::optional<Token> t);  // under dataMux_ (write)
    Row snapshot() const;
    bool goodForUse(const std::optional<Token>& t) const;
    Error withPool(std::string_view eventID, std::string_view connName, const Fn& fn);

    // What every request reads first, on as few cache lines as may be.
    const Clock clock_;
    const std::shared_ptr<ConnectionPool> pool_;
    const std::shared_ptr<tavrodb::SessionRows> db_;
    std::atomic<bool> isLimited_{false};
    std::atomic<std::int64_t> goodUntil_;  // clock ticks until which the token is good; min: not good
    std::atomic<std::int64_t> lastUse_;
    std::atomic<std::int64_t> lastSave_;  // stands for lastSave and its mutex: one writer per 60 s
    const std::string user_, sessID_, ip_, sessToken_;
    const std::int64_t subUser_;
    const eventmodel::record::Timestamp created_;
    mutable std::shared_mutex dataMux_;  // authToken_, limited_
    std::optional<Token> authToken_;
    std::vector<std::string> limited_;
    std::mutex tokenMux_;
    std::atomic<int> qelProcessID_{0};
    std::atomic<std::shared_ptr<lib::qelbase::qelconn::Child>> qelProcess_;
};

class Sessions {
public:
    virtual ~Sessions() = default;
    // Returns the registered session "0" and its pool.
    virtual std::shared_ptr<Session> GetLocalSession() const = 0;
    virtual std::shared_ptr<ConnectionPool> GetLocalPool() const = 0;
    // Returns the session of the request: from "Authorization" (longer than 100 characters a bearer
    // token, else a session ID after an optional "Bearer "), else the cookie "at" (refreshed with "rt"
    // when it has 5 minutes or less left), else the query "sessid" or "pw" (after its first "_"), whose
    // session's token must come as the cookie "st_<ID>"; nothing: the local session, for callers on
    // this computer only (and those the options' localCaller admits). Token sessions are limited to
    // the event IDs. Errors: 401, 440, the token's.
    virtual Result<std::shared_ptr<Session>> GetSessionFromWR(lib::zvweb::request::Request& req,
                                                              const std::vector<std::string>& eventIDs) = 0;
    // Returns the registered session of the ID, reloaded from the database when not in memory.
    virtual Result<std::shared_ptr<Session>> GetSession(std::string_view sessID) = 0;
    // Returns a token session for the Authorization value (type, blank, token), limited to the event
    // IDs (none: not limited); not registered, never refreshed.
    virtual Result<std::shared_ptr<Session>> GetSessionFromAuthString(std::string_view auth,
                                                                      const std::vector<std::string>& eventIDs) = 0;
    // Registers a new session of the token's user (row first); withSessionToken: 24-character ID and a
    // 32-character session token, else a 64-character ID. 401 "server does not support logins"
    // without a database.
    virtual Result<std::shared_ptr<Session>> Login(const Token& token, std::string_view remoteAddr,
                                                   bool withSessionToken) = 0;
    // Drops the session and deletes its row; nothing for "0" or a session not in memory.
    virtual Error Logout(std::string_view sessID) = 0;
    // Sets the cookies "at" and "rt" of the token, or clears them without one.
    virtual void SetCookies(lib::zvweb::request::Request& req, const Token* token) = 0;
    // Returns the number of sessions in memory (the local one included).
    virtual int Count() const = 0;
    // Returns the number of event connections over all pools.
    virtual int CountEventConns() const = 0;
    // Stops the sweep and closes every pool; returns the last error met.
    virtual Result<void> Close() = 0;
};

// What the registry needs besides its inputs; tests set these.
struct Options {
    FileOpener opener{};             // local files; empty: LocalEventServerOpener
    event::FileReopener reopener{};  // local files after their event server went away; empty: LocalEventServerReopener
                                     // with the default opener, else none (ErrEventServerNotReachable)
    event::Dialer dialer{};          // online connections; empty: NewQELClientWithLogin
    Clock clock{};                   // empty: the system clock
    std::chrono::milliseconds sweepEvery{5000};  // 0: no sweep task (tests call the pass themselves)
    // Whether a caller without credentials works as the local session; empty: users of this computer
    // only (security::IsLocalCaller). The web server adds the holders of the organiser's access key.
    std::function<bool(const lib::zvweb::request::Request&)> localCaller{};
};

// Returns the registry with the local session "0" and its pool, sweeping every 5 s. online refuses
// requests without credentials.
std::unique_ptr<Sessions> NewSessions(std::string vqel, int vqelPort, std::string dataPath,
                                      std::shared_ptr<tavrodb::SessionRows> db, bool online, FileOpener opener = {});
std::unique_ptr<Sessions> NewSessions(std::string vqel, int vqelPort, std::string dataPath,
                                      std::shared_ptr<tavrodb::SessionRows> db, bool online, Options options);

}  // namespace tavro::sessions
