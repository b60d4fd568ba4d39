// Thin RAII layer over the sqlite3 C API: a database handle, a prepared statement and a small cache of
// prepared statements. Results are sqlite3 result codes; the store turns them into error values with the
// handle's message. Nothing here takes a lock, and the handle is opened without SQLite's own mutex: the
// store serialises every use of one handle.
//
//   internal::Database db;
//   if (int rc = db.Open("/data/event.qel"); rc != SQLITE_OK) return fail(db.ErrorMessage());
//   internal::Statement st;
//   rc = db.Prepare("SELECT ID FROM participants WHERE Bib = ?", st, tail);
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "eventmodel/sqlvalue/sqlvalue.h"
#include "qelserver/pkg/database/sqlite/bind.h"

namespace qelserver::database::sqlite::internal {

class Statement {
public:
    Statement() = default;
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt_); }

    sqlite3_stmt* get() const { return stmt_; }
    explicit operator bool() const { return stmt_ != nullptr; }

    // Number of "?" parameters of the statement.
    int ParameterCount() const { return sqlite3_bind_parameter_count(stmt_); }

    // Binds ParameterCount() values from `args`, starting at `next`, and advances `next`.
    // Returns SQLITE_RANGE when too few values are left; texts and blobs must outlive the step.
    int Bind(std::span<const eventmodel::sqlvalue::Value> args, std::size_t& next);
    // Binds the values of `args` and then those of `more` to every parameter; SQLITE_RANGE (binding
    // nothing) when their number is not ParameterCount(). Texts and blobs must outlive the step.
    int Bind(std::span<const Arg> args, std::span<const Arg> more = {});

    // One step: SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() { return sqlite3_step(stmt_); }

    // Makes the statement ready for its next use. The bound values stay bound: every use binds every
    // parameter again before it steps (a failed bind calls ClearBindings).
    void Reset() { sqlite3_reset(stmt_); }
    // Drops the bound values.
    void ClearBindings() { sqlite3_clear_bindings(stmt_); }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

class Database {
public:
    Database() = default;
    Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Database& operator=(Database&&) = delete;
    Database(const Database&) = delete;
    ~Database() { Close(); }

    // Opens (or creates) the file read-write, without URI parsing, without SQLite's mutex (the caller
    // serialises every use).
    // Returns the sqlite3 code; on failure ErrorMessage() tells why and the handle is closed. vfs: the
    // name of a registered VFS, the default when null.
    int Open(const std::string& path, const char* vfs = nullptr);
    // Opens an existing file read-only, otherwise as Open.
    int OpenReadOnly(const std::string& path);

    // Closes the handle (statements must be finalised first). Returns the sqlite3 code.
    int Close();

    sqlite3* get() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }

    // Runs statement text without parameters (several statements separated by ";").
    int ExecScript(const char* sql);

    // Prepares the first statement of `sql`; `tail` receives the rest of the text.
    // A text without a statement (blank or only ";") yields an empty Statement and SQLITE_OK.
    int Prepare(std::string_view sql, Statement& out, std::string_view& tail, bool persistent = false);

    // Message of the last failure on this handle.
    std::string ErrorMessage() const;

private:
    int open(const std::string& path, int flags, const char* vfs = nullptr);

    sqlite3* db_ = nullptr;
    std::string openError_;
};

// Prepared statements kept by their text, for statements that run over and over. Bounded: when full it
// is emptied, which costs only re-preparing.
class StatementCache {
public:
    explicit StatementCache(std::size_t capacity = 128) : capacity_(capacity) {}

    // The cached statement for `sql`, or null.
    Statement* Find(std::string_view sql);

    // Takes `st` into the cache under `sql` and returns it.
    Statement* Put(std::string_view sql, Statement st);

    // The kept statement of a FixedSQL's number, or null; and taking one in. These are never dropped
    // before Clear().
    Statement* FindFixed(std::size_t id) { return id < fixed_.size() && fixed_[id] ? &fixed_[id] : nullptr; }
    Statement* PutFixed(std::size_t id, Statement st);

    void Clear() {
        byText_.clear();
        fixed_.clear();
    }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::size_t capacity_;
    std::unordered_map<std::string, Statement, Hash, std::equal_to<>> byText_;
    std::vector<Statement> fixed_;
};

}  // namespace qelserver::database::sqlite::internal
