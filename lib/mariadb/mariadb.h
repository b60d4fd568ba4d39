// mariadb: a MariaDB/MySQL connection pool with a retrying Exec and statement builders driven by a
// record's field table (eventmodel/record, with its "db" column tags).
//
// Column rules, field by field in table order: tag "-" takes no part; no tag names the column after the
// field; a tag ending in ",nested" expands the record member one level, its columns named the text before
// ",nested" followed by the inner field's tag or name; any other tag is the column name. The top-level
// field named "ID" is the key, whatever its tag. Values always travel as bound arguments; date-times
// are read and written in the zone the pool was opened with (UTC, or the computer's zone when the
// server has no UTC). Table, filter and order texts are statement text written by the calling code.
//
//   auto db = mariadb::New("127.0.0.1:3306", "tavro", password, "tavro", false);
//   if (!db) return std::unexpected(db.error());
//   Job job;
//   std::vector<Job> jobs;
//   auto read = db->AutoQueryWithMaxRows(job, "jobs", "Running=?", {true}, "ID", 0, 0, [&] { jobs.push_back(job); });
//   auto id = db->AutoInsert(job, "jobs");                 // INSERT INTO jobs (Name,...) VALUES (?,...)
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/record/record.h"
#include "eventmodel/sqlvalue/sqlvalue.h"
#include "lib/log/errors/errors.h"

namespace lib::mariadb {

using lib::log::errors::Error;
using lib::log::errors::Result;
using Value = eventmodel::sqlvalue::Value;
using Args = std::vector<Value>;
using eventmodel::record::Record;
using eventmodel::record::Table;

namespace internal {
class Pool;
class Cursor;
class Lease;
struct Bound;
}  // namespace internal

// What a statement did.
struct ExecResult {
    std::int64_t rowsAffected = 0;
    std::int64_t lastInsertID = 0;
    // Returns the rows the statement changed.
    std::int64_t RowsAffected() const { return rowsAffected; }
    // Returns the ID the statement's insert made (0 when none).
    std::int64_t LastInsertId() const { return lastInsertID; }
};

// Returns the server's (or the client library's) error number carried by err, 0 when it carries none.
// Errors of the server read "Error <number>: <message>".
unsigned ErrorNumber(const Error& err);
// The error of QueryRow when the query gave no row: "sql: no rows in result set".
const Error& ErrNoRows();

// The rows of a query, read one after the other while the query's connection stays taken.
class Rows {
public:
    Rows(Rows&&) noexcept;
    Rows& operator=(Rows&&) noexcept;
    ~Rows();

    // Returns the column names as the server reports them.
    const std::vector<std::string>& Columns() const;
    // Moves to the next row; false after the last one or on an error (see Err).
    bool Next();
    // Returns the value of column i of the current row (valid until the next call of Next).
    const Value& At(std::size_t i) const;
    // Returns the error that ended the rows, if any.
    Result<void> Err() const;
    // Ends the query and gives its connection back (also done by the destructor).
    void Close();

private:
    friend class DB;
    friend class Tx;
    friend class Conn;
    friend class Stmt;
    explicit Rows(std::unique_ptr<internal::Cursor> c);
    std::unique_ptr<internal::Cursor> c_;
};

// The pool's counters.
struct Stats {
    int maxOpenConnections = 0;  // 0: no limit
    int openConnections = 0;
    int inUse = 0;
    int idle = 0;
    std::int64_t waitCount = 0;
    std::chrono::nanoseconds waitDuration{0};
    std::int64_t maxIdleClosed = 0;
    std::int64_t maxIdleTimeClosed = 0;
    std::int64_t maxLifetimeClosed = 0;
};

class Tx;
class Conn;

// A statement prepared once for the pool: each connection that runs it prepares it the first time and
// keeps it; bound to a transaction or a dedicated connection it runs there (and fails once that is
// over). Statements run once (no retry); the stop token of ExecContext stops one that is running.
class Stmt {
public:
    Result<ExecResult> Exec(const Args& args = {}) const;
    Result<ExecResult> ExecContext(std::stop_token stop, const Args& args = {}) const;
    Result<Rows> Query(const Args& args = {}) const;
    // Returns the first row's values, or ErrNoRows().
    Result<std::vector<Value>> QueryRow(const Args& args = {}) const;
    // Returns the statement text.
    const std::string& Text() const { return sql_; }

private:
    friend class DB;
    friend class Tx;
    friend class Conn;
    Stmt(std::shared_ptr<internal::Pool> pool, std::weak_ptr<internal::Bound> bound, bool isBound, std::string sql)
        : pool_(std::move(pool)), bound_(std::move(bound)), isBound_(isBound), sql_(std::move(sql)) {}

    std::shared_ptr<internal::Pool> pool_;
    std::weak_ptr<internal::Bound> bound_;
    bool isBound_ = false;
    std::string sql_;
};

// Options of a transaction: its isolation level and whether it only reads.
struct TxOptions {
    enum class Isolation { kDefault, kReadUncommitted, kReadCommitted, kRepeatableRead, kSerializable };
    Isolation isolation = Isolation::kDefault;
    bool readOnly = false;
};

// One transaction on one connection of the pool; rolled back when dropped without Commit. Its
// statements run once (no retry).
class Tx {
public:
    Tx(Tx&&) noexcept;
    Tx& operator=(Tx&&) noexcept;
    ~Tx();

    // Commits; the transaction is over either way.
    Result<void> Commit();
    // Rolls back; the transaction is over either way.
    Result<void> Rollback();
    // Runs the statement once inside the transaction.
    Result<ExecResult> Exec(std::string_view sql, const Args& args = {});
    // Returns the rows of the query, read on the transaction's connection: close them before the
    // transaction's next statement, and before it ends.
    Result<Rows> Query(std::string_view sql, const Args& args = {});
    // Returns the first row's values, or ErrNoRows().
    Result<std::vector<Value>> QueryRow(std::string_view sql, const Args& args = {});
    // Returns the statement prepared on the transaction's connection.
    Result<Stmt> Prepare(std::string_view sql);
    // Returns the pool's prepared statement bound to this transaction.
    Stmt BindStmt(const Stmt& stmt) const;

    // The builders of DB, run once inside the transaction.
    template <Record T>
    Result<std::int64_t> AutoInsert(T& record, std::string_view table) {
        return Insert(JSONTable(&record), &record, table);
    }
    template <Record T>
    Result<void> AutoUpdate(const T& record, std::string_view table) {
        return Update(JSONTable(&record), &record, table);
    }
    template <Record T>
    Result<void> AutoSet(const T& record, std::string_view table) {
        return Set(JSONTable(&record), &record, table);
    }
    Result<void> AutoDelete(std::int64_t id, std::string_view table);

private:
    friend class DB;
    friend class Conn;
    Tx(std::shared_ptr<internal::Pool> pool, std::shared_ptr<internal::Bound> bound);
    Result<std::int64_t> Insert(const Table& t, void* record, std::string_view table);
    Result<void> Update(const Table& t, const void* record, std::string_view table);
    Result<void> Set(const Table& t, const void* record, std::string_view table);
    Result<void> Live();
    Result<void> End(const char* statement);

    std::shared_ptr<internal::Pool> pool_;
    std::shared_ptr<internal::Bound> bound_;  // the connection, until the transaction ends
};

// One connection of the pool kept for the caller alone (session variables, locks, temporary tables),
// given back by Close or when dropped. Statements run once; a stop token stops a running one.
class Conn {
public:
    Conn(Conn&&) noexcept;
    Conn& operator=(Conn&&) noexcept;
    ~Conn();

    Result<ExecResult> Exec(std::string_view sql, const Args& args = {});
    Result<ExecResult> ExecContext(std::stop_token stop, std::string_view sql, const Args& args = {});
    // Returns the rows of the query: close them before the connection's next statement.
    Result<Rows> Query(std::string_view sql, const Args& args = {});
    // Returns the first row's values, or ErrNoRows().
    Result<std::vector<Value>> QueryRow(std::string_view sql, const Args& args = {});
    // Returns the statement prepared on this connection.
    Result<Stmt> Prepare(std::string_view sql);
    // Returns the error of reaching the server.
    Result<void> Ping();
    // Calls fn with the driver's handle of the connection, a libmariadb MYSQL*; returns fn's result.
    Result<void> Raw(const std::function<Result<void>(void* driverConn)>& fn);
    // Gives the connection back to the pool; later calls fail.
    void Close();

private:
    friend class DB;
    Conn(std::shared_ptr<internal::Pool> pool, std::shared_ptr<internal::Bound> bound);
    Result<void> Live() const;

    std::shared_ptr<internal::Pool> pool_;
    std::shared_ptr<internal::Bound> bound_;
};

// How the pool's connections reach the server.
struct ConnectOptions {
    // The limit of making a connection, its greeting and login included; zero: the client library's.
    std::chrono::seconds connectTimeout{0};
};

// A handle of one connection pool; copies share the pool, which closes with the last of them (or Close).
class DB {
public:
    // Runs the statement; deadlocks (1213) and lock wait timeouts (1205) are tried again, at most 5
    // attempts with waits of 300, 600, 900 and 1,200 ms. Without arguments it may carry several
    // statements when the pool was opened with multiple statements.
    Result<ExecResult> Exec(std::string_view sql, const Args& args = {}) const;

    // Reads the rows of table into record, calling each after filling the record with a row. limit alone
    // is a row count; with maxRows, limit is the rows skipped and maxRows the row count (0: not set).
    // The function may use the DB: the query holds a connection of its own.
    template <Record T>
    Result<void> AutoQueryWithMaxRows(T& record, std::string_view table, std::string_view filter, const Args& args,
                                      std::string_view order, std::int64_t limit, std::int64_t maxRows,
                                      const std::function<void()>& each) const {
        return Query(JSONTable(&record), &record, table, filter, args, order, limit, maxRows, each);
    }
    // AutoQueryWithMaxRows with maxRows 0.
    template <Record T>
    Result<void> AutoQuery(T& record, std::string_view table, std::string_view filter, const Args& args,
                           std::string_view order, std::int64_t limit, const std::function<void()>& each) const {
        return Query(JSONTable(&record), &record, table, filter, args, order, limit, 0, each);
    }
    // Returns the number of rows of table that match the filter (all rows for an empty one).
    Result<std::int64_t> AutoCount(std::string_view table, std::string_view filter, const Args& args) const;
    // Inserts the record without its key column; returns the new ID.
    template <Record T>
    Result<std::int64_t> AutoInsert(T& record, std::string_view table) const {
        return Insert(JSONTable(&record), &record, table);
    }
    // Writes every column of the record to the row of its ID; "no ID found" without key field.
    template <Record T>
    Result<void> AutoUpdate(const T& record, std::string_view table) const {
        return Update(JSONTable(&record), &record, table);
    }
    // Writes the columns of the named fields to the row of the record's ID; sends nothing when no field
    // is named.
    template <Record T>
    Result<void> AutoPartialUpdate(const T& record, std::string_view table,
                                   const std::vector<std::string>& fields) const {
        return PartialUpdate(JSONTable(&record), &record, table, fields);
    }
    // Inserts the record, or updates every column of the row its unique keys find.
    template <Record T>
    Result<void> AutoSet(const T& record, std::string_view table) const {
        return Set(JSONTable(&record), &record, table);
    }
    // Deletes the row of the ID.
    Result<void> AutoDelete(std::int64_t id, std::string_view table) const;

    // Starts a transaction with the server's default options.
    Result<Tx> Begin() const;
    // Starts a transaction with the options; once stop is requested its next statement rolls it back.
    Result<Tx> BeginTx(std::stop_token stop, const TxOptions* options = nullptr) const;

    // The pool's own operations, run once.
    // Runs the statement once; a stop requested while it runs stops it on the server (KILL QUERY from
    // a second connection) and it fails with "context canceled".
    Result<ExecResult> ExecContext(std::stop_token stop, std::string_view sql, const Args& args = {}) const;
    // Returns the rows of the query.
    Result<Rows> Query(std::string_view sql, const Args& args = {}) const;
    // Returns the rows of the query; a stop requested while the query runs stops it as ExecContext.
    Result<Rows> QueryContext(std::stop_token stop, std::string_view sql, const Args& args = {}) const;
    // Returns the statement, prepared once to check it.
    Result<Stmt> Prepare(std::string_view sql) const;
    // Returns a connection of the pool for the caller alone.
    Result<Conn> GetConn() const;
    // Returns the name and version of the client library that speaks to the server.
    std::string Driver() const;
    // Returns the first row's values, or ErrNoRows().
    Result<std::vector<Value>> QueryRow(std::string_view sql, const Args& args = {}) const;
    // Returns the error of reaching the server.
    Result<void> Ping() const;
    // Closes the idle connections and refuses new work; taken connections close when given back.
    void Close() const;
    // Connection limits and lifetimes (0: none; maxIdle default 2).
    void SetMaxOpenConns(int n) const;
    void SetMaxIdleConns(int n) const;
    void SetConnMaxLifetime(std::chrono::nanoseconds d) const;
    void SetConnMaxIdleTime(std::chrono::nanoseconds d) const;
    // Returns the pool's counters.
    Stats GetStats() const;
    // Returns true when the pool works in the computer's zone (the server had no UTC).
    bool LocalZone() const;

private:
    friend Result<DB> New(std::string_view, std::string_view, std::string_view, std::string_view, bool, ConnectOptions);
    friend struct DBAccess;
    explicit DB(std::shared_ptr<internal::Pool> pool) : pool_(std::move(pool)) {}
    Result<void> Query(const Table& t, void* record, std::string_view table, std::string_view filter, const Args& args,
                       std::string_view order, std::int64_t limit, std::int64_t maxRows,
                       const std::function<void()>& each) const;
    Result<std::int64_t> Insert(const Table& t, void* record, std::string_view table) const;
    Result<void> Update(const Table& t, const void* record, std::string_view table) const;
    Result<void> PartialUpdate(const Table& t, const void* record, std::string_view table,
                               const std::vector<std::string>& fields) const;
    Result<void> Set(const Table& t, const void* record, std::string_view table) const;

    std::shared_ptr<internal::Pool> pool_;
};

// Opens a pool on the server (host, or "host:port", over TCP) with the character set utf8mb4, collation
// utf8mb4_unicode_ci and session zone UTC, and pings it. When the server knows no zone UTC (error 1298)
// it warns "database does not support UTC timezone" and opens again in the computer's zone without a
// session zone. multiStatements lets one Exec without arguments carry several statements.
Result<DB> New(std::string_view host, std::string_view user, std::string_view password, std::string_view database,
               bool multiStatements, ConnectOptions connect = {});

}  // namespace lib::mariadb
