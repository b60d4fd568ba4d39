#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include <libpq-fe.h>
#include <sybdb.h>
#include <sybfront.h>

#include "lib/mariadb/mariadb.h"
#include "timing/pkg/events/event/exporters/exporter/types/sql/internal/internal.h"

namespace timing::events::event::exporters::exporter::types::sql::internal {

namespace errors = ::lib::log::errors;

namespace {

std::string trimmed(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// Up to kMaxConns connections of a client library, taken one per statement.
template <class Conn>
class Pool {
public:
    using Connect = std::function<Result<Conn*>()>;
    using Finish = std::function<void(Conn*)>;
    Pool(Connect connect, Finish finish) : connect_(std::move(connect)), finish_(std::move(finish)) {}
    ~Pool() { Close(); }

    Result<Conn*> Take() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return closed_ || !idle_.empty() || open_ < kMaxConns; });
        if (closed_) return std::unexpected(errors::New("sql: database is closed"));
        if (!idle_.empty()) {
            Conn* c = idle_.back();
            idle_.pop_back();
            return c;
        }
        ++open_;
        lock.unlock();
        auto c = connect_();
        if (!c) {
            lock.lock();
            --open_;
            cv_.notify_one();
        }
        return c;
    }

    void Give(Conn* c, bool healthy) {
        std::unique_lock lock(mu_);
        if (healthy && !closed_) {
            idle_.push_back(c);
        } else {
            --open_;
            lock.unlock();
            finish_(c);
            lock.lock();
        }
        cv_.notify_one();
    }

    void Close() {
        std::vector<Conn*> idle;
        {
            std::lock_guard lock(mu_);
            closed_ = true;
            idle.swap(idle_);
            open_ -= int(idle.size());
        }
        cv_.notify_all();
        for (Conn* c : idle) finish_(c);
    }

private:
    Connect connect_;
    Finish finish_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Conn*> idle_;
    int open_ = 0;
    bool closed_ = false;
};

// ---- MariaDB / MySQL ----

class MySQLHandle final : public Handle {
public:
    explicit MySQLHandle(::lib::mariadb::DB db) : db_(std::move(db)) { db_.SetMaxOpenConns(kMaxConns); }
    Error Exec(std::string_view statement) override { return errors::ErrorOf(db_.Exec(statement)); }
    Error Ping() override { return errors::ErrorOf(db_.Ping()); }
    Error Close() override {
        db_.Close();
        return {};
    }

private:
    ::lib::mariadb::DB db_;
};

Result<std::unique_ptr<Handle>> openMySQL(std::string_view dsn) {
    auto t = ParseMySQL(dsn);
    if (!t) return std::unexpected(t.error());
    const std::string host =
        (t->host.find(':') != std::string::npos ? "[" + t->host + "]" : t->host) + ":" + std::to_string(t->port);
    // One statement a message: the pool is opened without multiple statements. A dead host must not
    // hold the exporter for minutes.
    auto db = ::lib::mariadb::New(host, t->user, t->password, t->database, false, {.connectTimeout = kPingTimeout});
    if (!db) return std::unexpected(db.error());
    return std::make_unique<MySQLHandle>(std::move(*db));
}

// ---- PostgreSQL ----

class PostgresHandle final : public Handle {
public:
    explicit PostgresHandle(std::string conninfo)
        : conninfo_(std::move(conninfo)), pool_([this] { return connect(); }, [](PGconn* c) { PQfinish(c); }) {}

    Error Exec(std::string_view statement) override { return run(std::string(statement)); }
    Error Ping() override { return run("SELECT 1"); }
    Error Close() override {
        pool_.Close();
        return {};
    }

private:
    Result<PGconn*> connect() {
        // Stored strings were written for a client whose default was "require"; the string's own
        // settings come after these and win.
        const char* keywords[] = {"sslmode", "connect_timeout", "dbname", nullptr};
        const std::string timeout = std::to_string(kPingTimeout.count());
        const char* values[] = {"require", timeout.c_str(), conninfo_.c_str(), nullptr};
        PGconn* c = PQconnectdbParams(keywords, values, 1);
        if (c == nullptr) return std::unexpected(errors::New("postgres: out of memory"));
        if (PQstatus(c) != CONNECTION_OK) {
            Error err = errors::New(trimmed(PQerrorMessage(c)));
            PQfinish(c);
            return std::unexpected(err);
        }
        PQsetNoticeProcessor(
            c, [](void*, const char*) {}, nullptr);  // the server's notices are no errors
        return c;
    }

    // PQexecParams sends the text as one statement: the server refuses several.
    Error run(const std::string& statement) {
        auto c = pool_.Take();
        if (!c) return c.error();
        PGresult* r = PQexecParams(*c, statement.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
        const ExecStatusType status = PQresultStatus(r);
        Error err;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
            err = errors::New(trimmed(r ? PQresultErrorMessage(r) : PQerrorMessage(*c)));
        }
        PQclear(r);
        pool_.Give(*c, PQstatus(*c) == CONNECTION_OK);
        return err;
    }

    const std::string conninfo_;
    Pool<PGconn> pool_;
};

// ---- SQL Server (FreeTDS db-lib) ----

// db-lib reports errors to process-wide handlers; they keep the last text of the calling task.
thread_local std::string tdsLastError;

int onTDSError(DBPROCESS*, int, int, int, char* dberrstr, char* oserrstr) {
    tdsLastError = trimmed(dberrstr);
    if (oserrstr != nullptr && *oserrstr != 0) tdsLastError += ": " + trimmed(oserrstr);
    return INT_CANCEL;
}

int onTDSMessage(DBPROCESS*, DBINT, int, int severity, char* msgtext, char*, char*, int) {
    if (severity > 10) tdsLastError = trimmed(msgtext);
    return 0;
}

bool tdsReady() {
    static const bool ready = [] {
        if (dbinit() == FAIL) return false;
        dberrhandle(onTDSError);
        dbmsghandle(onTDSMessage);
        dbsetlogintime(int(kPingTimeout.count()));
        return true;
    }();
    return ready;
}

Error tdsError(std::string_view what) {
    return errors::New("mssql: " + std::string(what) + (tdsLastError.empty() ? "" : ": " + tdsLastError));
}

class MsSQLHandle final : public Handle {
public:
    explicit MsSQLHandle(Target t)
        : t_(std::move(t)), pool_([this] { return connect(); }, [](DBPROCESS* p) { dbclose(p); }) {}

    Result<DBPROCESS*> connect() {
        tdsLastError.clear();
        LOGINREC* login = dblogin();
        if (login == nullptr) return std::unexpected(tdsError("login record"));
        DBSETLUSER(login, t_.user.c_str());
        DBSETLPWD(login, t_.password.c_str());
        DBSETLAPP(login, "tavro");
        const std::string server = t_.host + ":" + std::to_string(t_.port == 0 ? 1433 : t_.port);
        DBPROCESS* p = dbopen(login, server.c_str());
        dbloginfree(login);
        if (p == nullptr) return std::unexpected(tdsError("connecting to " + server));
        if (!t_.database.empty() && dbuse(p, t_.database.c_str()) == FAIL) {
            Error err = tdsError("using database " + t_.database);
            dbclose(p);
            return std::unexpected(err);
        }
        return p;
    }

    Error Exec(std::string_view statement) override { return run(std::string(statement)); }
    Error Ping() override { return run("SELECT 1"); }
    Error Close() override {
        pool_.Close();
        return {};
    }

private:
    Error run(const std::string& statement) {
        auto p = pool_.Take();
        if (!p) return p.error();
        tdsLastError.clear();
        Error err;
        if (dbcmd(*p, statement.c_str()) == FAIL || dbsqlexec(*p) == FAIL) {
            err = tdsError("statement failed");
        } else {
            RETCODE rc;
            while ((rc = dbresults(*p)) != NO_MORE_RESULTS) {
                if (rc == FAIL) {
                    err = tdsError("statement failed");
                    break;
                }
                dbcanquery(*p);
            }
        }
        pool_.Give(*p, !dbdead(*p));
        return err;
    }

    const Target t_;
    Pool<DBPROCESS> pool_;
};

Result<std::unique_ptr<Handle>> openMsSQL(std::string_view connString) {
    auto t = ParseMsSQL(connString);
    if (!t) return std::unexpected(t.error());
    if (!tdsReady()) return std::unexpected(errors::New("mssql: the client library could not start"));
    return std::make_unique<MsSQLHandle>(std::move(*t));
}

}  // namespace

Result<std::unique_ptr<Handle>> Open(std::string_view kind, std::string_view connString) {
    if (kind == "mysql") return openMySQL(connString);
    if (kind == "postgres") {
        if (auto ok = CheckPostgres(connString); !ok) return std::unexpected(ok.error());
        return std::make_unique<PostgresHandle>(std::string(connString));
    }
    if (kind == "mssql") return openMsSQL(connString);
    return std::unexpected(errors::New("sql: unknown driver \"" + std::string(kind) + "\""));
}

}  // namespace timing::events::event::exporters::exporter::types::sql::internal
