// tavrodb: the web server's own MariaDB database, shared by every web-server instance that names it:
// the registered sessions, a cache of answers computed per event, and the background e-mail jobs with
// their messages. One operation per statement, none in a transaction; statement texts are fixed and
// values always travel as arguments. The tables come from tavrodb.sql (the program never creates them).
//
//   auto db = tavrodb::NewDB("127.0.0.1:3306", "tavro", password, "tavro");   // Result<shared_ptr<DB>>
//   if (!db) fail(db.error());
//   auto row = (*db)->SessionGet(id);               // 400 "session not found" without a row
//   auto vanished = (*db)->SessionSetLastUse(id, now);  // true: no row matched
//   (*db)->Close();
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/record/record.h"
#include "lib/log/errors/errors.h"
#include "lib/mariadb/mariadb.h"
#include "lib/zvbase/auth/auth.h"

namespace tavro::tavrodb {

using eventmodel::record::Timestamp;
using lib::log::errors::Result;
using lib::zvbase::auth::Token;

// One registered session; LimitedToEventIDs lives in memory only and has no column.
struct Session {
    std::string SessID{};
    std::string User{};  // the user ID in decimal; empty for the local session
    std::int64_t SubUser = 0;
    std::string IP{};
    std::string SessToken{};
    std::optional<Token> AuthToken{};  // stored as its JSON form, empty when absent
    Timestamp Created{};
    Timestamp LastUse{};
    std::vector<std::string> LimitedToEventIDs{};
};

// An answer computed for an event and key (a picture thumbnail, ...), valid for one change counter.
struct CacheItem {
    std::string EventID;
    std::string CacheKey;
    std::int64_t ModJobID = 0;
    std::int64_t ResponseStatus = 0;
    std::string Data;  // the answer body, bytes; empty for a stored failure
};
const eventmodel::record::Table& JSONTable(const CacheItem*);

// One background e-mail job; columns in this order.
struct EmailJob {
    std::string ID;  // random UUID text
    std::string EventID;
    Timestamp Created;
    Timestamp Finished;       // zero while not finished
    std::string ChargeToken;  // the JSON form of the charge token (TokenJSON); empty when none
    std::string Status;
    std::string Error;
    std::int64_t TotalCount = 0;
    std::int64_t ProcessedCount = 0;
    std::int64_t ErrorCount = 0;
    bool Running = false;
    std::string EmailTemplateName;
    std::string Lang;
    std::string Instance;
};
const eventmodel::record::Table& JSONTable(const EmailJob*);

// One built message of an e-mail job.
struct EmailJobMessage {
    std::int64_t ID = 0;  // assigned on insert
    std::string EmailJobID;
    std::int64_t MsgIndex = 0;
    std::int64_t Bib = 0;
    std::int64_t PID = 0;
    std::string Message;  // the built message's JSON
    Timestamp Sent;       // never written: the zero time (NULL)
    std::string Response;
};
const eventmodel::record::Table& JSONTable(const EmailJobMessage*);

// Returns the token's JSON as stored in the tables; empty for none.
std::string TokenJSON(const std::optional<Token>& token);
// Returns the token of a stored JSON text; none for an empty or unreadable text.
std::optional<Token> TokenFromJSON(std::string_view json);

// The session statements, apart so that the session registry can be exercised on a stand-in.
class SessionRows {
public:
    virtual ~SessionRows() = default;
    // Inserts the row, or replaces every column of the row with its SessID.
    virtual Result<void> SessionAdd(const Session& s) = 0;
    // Writes every column of the row with its SessID.
    virtual Result<void> SessionUpdate(const Session& s) = 0;
    // Writes LastUse and raises SaveCount; returns true when no row matched (the row is gone).
    virtual Result<bool> SessionSetLastUse(std::string_view sessID, Timestamp lastUse) = 0;
    // Returns the row; 400 "session not found" without one. An unreadable token reads as none.
    virtual Result<Session> SessionGet(std::string_view sessID) = 0;
    virtual Result<void> SessionDestroy(std::string_view sessID) = 0;
    // Deletes the rows whose LastUse lies more than maxAge before now.
    virtual Result<void> SessionRemoveExpired(std::chrono::seconds maxAge) = 0;
};

// The cache statements, apart so that their callers can be exercised on a stand-in.
class CacheRows {
public:
    virtual ~CacheRows() = default;
    // Returns the item of the event and key; 400 "item not found" without one.
    virtual Result<CacheItem> CacheGet(std::string_view eventID, std::string_view cacheKey) = 0;
    // Inserts the item or replaces the one of its event and key.
    virtual Result<void> CacheSave(const CacheItem& item) = 0;
};

class DB final : public SessionRows, public CacheRows {
public:
    explicit DB(lib::mariadb::DB db) : db_(std::move(db)) {}

    // Closes the connection pool.
    Result<void> Close();

    Result<void> SessionAdd(const Session& s) override;
    Result<void> SessionUpdate(const Session& s) override;
    Result<bool> SessionSetLastUse(std::string_view sessID, Timestamp lastUse) override;
    Result<Session> SessionGet(std::string_view sessID) override;
    Result<void> SessionDestroy(std::string_view sessID) override;
    Result<void> SessionRemoveExpired(std::chrono::seconds maxAge) override;

    Result<CacheItem> CacheGet(std::string_view eventID, std::string_view cacheKey) override;
    Result<void> CacheSave(const CacheItem& item) override;

    // Return the jobs (messages) matching the condition (statement text of the program; values in
    // args), in the order, at most limit rows (0: all).
    Result<std::vector<EmailJob>> EmailJobsGetWithFilter(std::string_view condition, const lib::mariadb::Args& args,
                                                         std::string_view order, std::int64_t limit);
    // Returns the job of the ID; found false when there is none.
    Result<std::pair<EmailJob, bool>> EmailJobsGetByID(std::string_view id);
    Result<void> EmailJobSet(const EmailJob& job);
    Result<void> EmailJobPartialUpdate(const EmailJob& job, const std::vector<std::string>& columns);
    Result<void> EmailJobDelete(std::string_view id);

    Result<std::vector<EmailJobMessage>> EmailJobMessagesGetWithFilter(std::string_view condition,
                                                                       const lib::mariadb::Args& args,
                                                                       std::string_view order, std::int64_t limit);
    // Inserts the message; returns its new row ID.
    Result<std::int64_t> EmailJobMessagesAdd(EmailJobMessage& msg);
    Result<void> EmailJobMessagesUpdate(const EmailJobMessage& msg);
    Result<void> EmailJobMessagesDelete(std::int64_t id);
    Result<void> EmailJobMessagesUpdateResponse(std::string_view jobID, std::int64_t msgIndex,
                                                std::string_view response);
    Result<void> EmailJobMessagesDeleteByJobID(std::string_view jobID);

    // Returns the pool (for tests and tools).
    const lib::mariadb::DB& Handle() const { return db_; }

private:
    lib::mariadb::DB db_;
};

// Returns the database on the server ("host" or "host:port") after a ping, without multiple
// statements; the connect error otherwise.
Result<std::shared_ptr<DB>> NewDB(const std::string& server, const std::string& user, const std::string& password,
                                  const std::string& name);

}  // namespace tavro::tavrodb
