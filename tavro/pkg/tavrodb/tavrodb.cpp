#include "tavro/pkg/tavrodb/tavrodb.h"

#include "eventmodel/record/fields.h"

namespace tavro::tavrodb {

namespace errors = lib::log::errors;
namespace record = eventmodel::record;
using lib::mariadb::Args;
using lib::mariadb::Value;

namespace {

constexpr std::string_view kSessionColumns = "SessID, User, SubUser, IP, SessToken, AuthToken, Created, LastUse";

Result<void> done(Result<lib::mariadb::ExecResult> r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

// Reads column i of a row into the member through its column conversion.
template <class V>
Result<void> scan(const std::vector<Value>& row, std::size_t i, V& into) {
    if (i >= row.size()) return std::unexpected(errors::New("missing column"));
    if (auto ok = eventmodel::sqlvalue::AccessOf<V>()->set(&into, row[i]); !ok)
        return std::unexpected(errors::New(ok.error()));
    return {};
}

Args sessionArgs(const Session& s) {
    return {s.User, s.SubUser, s.IP, s.SessToken, TokenJSON(s.AuthToken), s.Created.Value(), s.LastUse.Value()};
}

template <class T>
Result<std::vector<T>> queryAll(const lib::mariadb::DB& db, std::string_view table, std::string_view condition,
                                const Args& args, std::string_view order, std::int64_t limit) {
    std::vector<T> out;
    T row;
    auto r = db.AutoQueryWithMaxRows(row, table, condition, args, order, limit, 0, [&] {
        out.push_back(row);
        row = T{};
    });
    if (!r) return std::unexpected(r.error());
    return out;
}

}  // namespace

const record::Table& JSONTable(const CacheItem*) {
    static constexpr record::Field kFields[] = {
        record::F<&CacheItem::EventID>("EventID"),   record::F<&CacheItem::CacheKey>("CacheKey"),
        record::F<&CacheItem::ModJobID>("ModJobID"), record::F<&CacheItem::ResponseStatus>("ResponseStatus"),
        record::F<&CacheItem::Data>("Data"),
    };
    static constexpr record::Table kTable{"CacheItem", kFields};
    return kTable;
}

const record::Table& JSONTable(const EmailJob*) {
    static constexpr record::Field kFields[] = {
        record::F<&EmailJob::ID>("ID"),
        record::F<&EmailJob::EventID>("EventID"),
        record::F<&EmailJob::Created>("Created"),
        record::F<&EmailJob::Finished>("Finished"),
        record::F<&EmailJob::ChargeToken>("ChargeToken"),
        record::F<&EmailJob::Status>("Status"),
        record::F<&EmailJob::Error>("Error"),
        record::F<&EmailJob::TotalCount>("TotalCount"),
        record::F<&EmailJob::ProcessedCount>("ProcessedCount"),
        record::F<&EmailJob::ErrorCount>("ErrorCount"),
        record::F<&EmailJob::Running>("Running"),
        record::F<&EmailJob::EmailTemplateName>("EmailTemplateName"),
        record::F<&EmailJob::Lang>("Lang"),
        record::F<&EmailJob::Instance>("Instance"),
    };
    static constexpr record::Table kTable{"EmailJob", kFields};
    return kTable;
}

const record::Table& JSONTable(const EmailJobMessage*) {
    static constexpr record::Field kFields[] = {
        record::F<&EmailJobMessage::ID>("ID"),
        record::F<&EmailJobMessage::EmailJobID>("EmailJobID"),
        record::F<&EmailJobMessage::MsgIndex>("MsgIndex"),
        record::F<&EmailJobMessage::Bib>("Bib"),
        record::F<&EmailJobMessage::PID>("PID"),
        record::F<&EmailJobMessage::Message>("Message"),
        record::F<&EmailJobMessage::Sent>("Sent"),
        record::F<&EmailJobMessage::Response>("Response"),
    };
    static constexpr record::Table kTable{"EmailJobMessage", kFields};
    return kTable;
}

std::string TokenJSON(const std::optional<Token>& token) { return token ? record::ToJSON(*token) : std::string(); }

std::optional<Token> TokenFromJSON(std::string_view json) {
    if (json.empty()) return std::nullopt;
    auto t = record::FromJSON<Token>(json);
    if (!t) return std::nullopt;
    return *t;
}

Result<void> DB::Close() {
    db_.Close();
    return {};
}

Result<void> DB::SessionAdd(const Session& s) {
    Args args = sessionArgs(s);
    args.insert(args.begin(), s.SessID);
    return done(
        db_.Exec("INSERT INTO sessions (SessID, User, SubUser, IP, SessToken, AuthToken, Created, LastUse) "
                 "VALUES(?,?,?,?,?,?,?,?) "
                 "ON DUPLICATE KEY UPDATE User=VALUES(User), SubUser=VALUES(SubUser), IP=VALUES(IP), "
                 "SessToken=VALUES(SessToken), "
                 "AuthToken=VALUES(AuthToken), Created=VALUES(Created), LastUse=VALUES(LastUse)",
                 args));
}

Result<void> DB::SessionUpdate(const Session& s) {
    Args args = sessionArgs(s);
    args.push_back(s.SessID);
    return done(db_.Exec(
        "UPDATE sessions SET User=?, SubUser=?, IP=?, SessToken=?, AuthToken=?, Created=?, LastUse=? WHERE SessID=?",
        args));
}

Result<bool> DB::SessionSetLastUse(std::string_view sessID, Timestamp lastUse) {
    // SaveCount changes on every write, so a row that exists always counts as affected.
    auto r = db_.Exec("UPDATE sessions SET LastUse=?, SaveCount=SaveCount+1 WHERE SessID=?",
                      {lastUse.Value(), std::string(sessID)});
    if (!r) return std::unexpected(r.error());
    return r->RowsAffected() == 0;
}

Result<Session> DB::SessionGet(std::string_view sessID) {
    auto row = db_.QueryRow(std::string("SELECT ").append(kSessionColumns).append(" FROM sessions WHERE SessID=?"),
                            {std::string(sessID)});
    if (!row) {
        if (errors::Is(row.error(), lib::mariadb::ErrNoRows()))
            return std::unexpected(errors::New("session not found", errors::ErrNo{400}));
        return std::unexpected(row.error());
    }
    Session s;
    std::string token;
    for (auto r : {scan(*row, 0, s.SessID), scan(*row, 1, s.User), scan(*row, 2, s.SubUser), scan(*row, 3, s.IP),
                   scan(*row, 4, s.SessToken), scan(*row, 5, token)}) {
        if (!r) return std::unexpected(r.error());
    }
    for (auto [i, t] : {std::pair{6u, &s.Created}, std::pair{7u, &s.LastUse}}) {
        if (auto ok = t->Scan((*row)[i]); !ok) return std::unexpected(errors::New(ok.error()));
    }
    s.AuthToken = TokenFromJSON(token);
    return s;
}

Result<void> DB::SessionDestroy(std::string_view sessID) {
    return done(db_.Exec("DELETE FROM sessions WHERE SessID=?", {std::string(sessID)}));
}

Result<void> DB::SessionRemoveExpired(std::chrono::seconds maxAge) {
    const Timestamp before = Timestamp::FromSysTime(std::chrono::system_clock::now() - maxAge);
    return done(db_.Exec("DELETE FROM sessions WHERE LastUse<?", {before.Value()}));
}

Result<CacheItem> DB::CacheGet(std::string_view eventID, std::string_view cacheKey) {
    auto row = db_.QueryRow(
        "SELECT EventID, CacheKey, ModJobID, ResponseStatus, Data FROM cache WHERE EventID=? AND CacheKey=?",
        {std::string(eventID), std::string(cacheKey)});
    if (!row) {
        if (errors::Is(row.error(), lib::mariadb::ErrNoRows()))
            return std::unexpected(errors::New("item not found", errors::ErrNo{400}));
        return std::unexpected(row.error());
    }
    CacheItem item;
    for (auto r : {scan(*row, 0, item.EventID), scan(*row, 1, item.CacheKey), scan(*row, 2, item.ModJobID),
                   scan(*row, 3, item.ResponseStatus), scan(*row, 4, item.Data)}) {
        if (!r) return std::unexpected(r.error());
    }
    return item;
}

Result<void> DB::CacheSave(const CacheItem& item) { return db_.AutoSet(item, "cache"); }

Result<std::vector<EmailJob>> DB::EmailJobsGetWithFilter(std::string_view condition, const Args& args,
                                                         std::string_view order, std::int64_t limit) {
    return queryAll<EmailJob>(db_, "emailJobs", condition, args, order, limit);
}

Result<std::pair<EmailJob, bool>> DB::EmailJobsGetByID(std::string_view id) {
    auto jobs = EmailJobsGetWithFilter("ID=?", {std::string(id)}, "", 1);
    if (!jobs) return std::unexpected(jobs.error());
    if (jobs->empty()) return std::pair{EmailJob{}, false};
    return std::pair{std::move(jobs->front()), true};
}

Result<void> DB::EmailJobSet(const EmailJob& job) { return db_.AutoSet(job, "emailJobs"); }

Result<void> DB::EmailJobPartialUpdate(const EmailJob& job, const std::vector<std::string>& columns) {
    return db_.AutoPartialUpdate(job, "emailJobs", columns);
}

Result<void> DB::EmailJobDelete(std::string_view id) {
    return done(db_.Exec("DELETE FROM emailJobs WHERE ID=? LIMIT 1", {std::string(id)}));
}

Result<std::vector<EmailJobMessage>> DB::EmailJobMessagesGetWithFilter(std::string_view condition, const Args& args,
                                                                       std::string_view order, std::int64_t limit) {
    return queryAll<EmailJobMessage>(db_, "emailJobMessages", condition, args, order, limit);
}

Result<std::int64_t> DB::EmailJobMessagesAdd(EmailJobMessage& msg) { return db_.AutoInsert(msg, "emailJobMessages"); }

Result<void> DB::EmailJobMessagesUpdate(const EmailJobMessage& msg) { return db_.AutoUpdate(msg, "emailJobMessages"); }

Result<void> DB::EmailJobMessagesDelete(std::int64_t id) { return db_.AutoDelete(id, "emailJobMessages"); }

Result<void> DB::EmailJobMessagesUpdateResponse(std::string_view jobID, std::int64_t msgIndex,
                                                std::string_view response) {
    return done(db_.Exec("UPDATE emailJobMessages SET Response=? WHERE EmailJobID=? AND MsgIndex=?",
                         {std::string(response), std::string(jobID), msgIndex}));
}

Result<void> DB::EmailJobMessagesDeleteByJobID(std::string_view jobID) {
    return done(db_.Exec("DELETE FROM emailJobMessages WHERE EmailJobID=?", {std::string(jobID)}));
}

Result<std::shared_ptr<DB>> NewDB(const std::string& server, const std::string& user, const std::string& password,
                                  const std::string& name) {
    auto db = lib::mariadb::New(server, user, password, name, false);
    if (!db) return std::unexpected(db.error());
    return std::make_shared<DB>(std::move(*db));
}

}  // namespace tavro::tavrodb
