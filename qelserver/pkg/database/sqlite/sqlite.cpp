#include "qelserver/pkg/database/sqlite/sqlite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "lib/log/log.h"
#include "qelserver/pkg/database/sqlite/internal/batchedwrites.h"
#include "qelserver/pkg/database/sqlite/internal/db.h"
#include "qelserver/pkg/database/sqlite/internal/filecopy.h"
#include "qelserver/pkg/database/sqlite/internal/lockfile.h"
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite {

namespace errors = lib::log::errors;

namespace {

// Go's binding wording for a missing row; callers compare against it.
constexpr const char* kNoRows = "sql: no rows in result set";
// What a failed statement's result prints as in messages.
constexpr const char* kNilResult = "<nil>";

std::int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Error fail(std::string msg) { return errors::New(std::move(msg)); }

bool isBlank(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return std::isspace(static_cast<unsigned char>(c)) || c == ';'; });
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

Row::Kind kindOfDeclared(const char* declared) {
    if (declared == nullptr) return Row::Kind::Plain;
    const std::string_view d(declared);
    if (iequals(d, "DATE") || iequals(d, "DATETIME") || iequals(d, "TIMESTAMP")) return Row::Kind::Time;
    if (iequals(d, "BOOL") || iequals(d, "BOOLEAN")) return Row::Kind::Bool;
    return Row::Kind::Plain;
}

bool fileExists(const std::string& path, Error* why = nullptr) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;
    if (why != nullptr) *why = errors::FromErrno(errno, "stat " + path);
    return false;
}

}  // namespace

const Error& ErrFileInUse() {
    static const Error kErr = errors::New("the event file is open in another store");
    return kErr;
}

bool IsEventFile(const std::string& path) {
    // The header first: SQLite would take many a file that is no database for an empty one.
    {
        char magic[16] = {};
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return false;
        const std::size_t n = std::fread(magic, 1, sizeof magic, f);
        std::fclose(f);
        if (n != sizeof magic || std::memcmp(magic, "SQLite format 3", sizeof magic) != 0) return false;
    }
    sqlite3* db = nullptr;
    bool found = false;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(
                db, "SELECT COUNT(*) FROM sqlite_schema WHERE type='table' AND name IN ('settings','participants')", -1,
                &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            found = sqlite3_column_int(st, 0) == 2;
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return found;
}

Result<std::string> LockFilePath(std::string_view filename) {
    if (filename.size() < 4)
        return std::unexpected(fail(fmt::format("event file name [{}] is too short to name a lock file", filename)));
    if (iequals(filename.substr(filename.size() - 3), "ldb"))
        return std::unexpected(
            fail(fmt::format("event file name [{}] ends in \"ldb\" and would be its own lock file", filename)));
    return std::string(filename.substr(0, filename.size() - 3)) + "ldb";
}

bool NeedsCompaction(std::int64_t pages, std::int64_t freePages) {
    return freePages > 100 && pages > 0 && double(freePages) / double(pages) > 0.1;
}

// ---- levels ----

TxLevel::~TxLevel() {
    if (store_ != nullptr) (void)store_->RollbackTransaction();
}

Result<void> TxLevel::Commit() {
    SQLite* store = std::exchange(store_, nullptr);
    if (store == nullptr) return std::unexpected(fail("transaction level already ended"));
    return store->CommitTransaction();
}

Result<void> TxLevel::Rollback() {
    SQLite* store = std::exchange(store_, nullptr);
    if (store == nullptr) return std::unexpected(fail("transaction level already ended"));
    return store->RollbackTransaction();
}

// ---- store ----

SQLite::SQLite(std::string filename, ErrorCallback errorCallback, ErrorCallback panicCallback)
    : filename_(std::move(filename)),
      errorCallback_(std::move(errorCallback)),
      panicCallback_(std::move(panicCallback)) {}

SQLite::~SQLite() { (void)Close(); }

bool SQLite::IsOpen() const {
    std::lock_guard conn(connMux_);
    return db_ != nullptr;
}

bool SQLite::deadlinePassed() const {
    const std::int64_t d = deadline_.load(std::memory_order_relaxed);
    return d != 0 && steadyNanos() > d;
}

Result<void> SQLite::connect() {
    auto db = std::make_unique<internal::Database>();
    if (db->Open(filename_) != SQLITE_OK) {
        lib::log::Msgf("Could not open database %s", filename_);
        return std::unexpected(errors::Wrap(errors::Foreign(db->ErrorMessage())));
    }
    sqlite3_busy_timeout(db->get(), int(timings.busyTimeout.count()));
    sqlite3_limit(db->get(), SQLITE_LIMIT_VARIABLE_NUMBER, int(kMaxBoundValues));
    // Statements of a transaction past its deadline stop; the commit then fails.
    sqlite3_progress_handler(
        db->get(), 1000, [](void* self) { return static_cast<SQLite*>(self)->deadlinePassed() ? 1 : 0; }, this);
    if (db->ExecScript("PRAGMA foreign_keys = ON") != SQLITE_OK)
        return std::unexpected(errors::WithMsg(errors::Wrap(errors::Foreign(db->ErrorMessage())),
                                               std::string("could not set foreign_keys to ON ") + kNilResult));
    // Operations of several statements inside a write job are savepoints, and statements that change
    // several rows keep a statement journal: keep both in memory, not in a temporary file written page
    // by page. Compact switches back for its copy.
    (void)db->ExecScript("PRAGMA temp_store = MEMORY");
    std::lock_guard conn(connMux_);
    db_ = std::move(db);
    cache_ = std::make_unique<internal::StatementCache>();
    return {};
}

Result<void> SQLite::Open() {
    try {
        if (IsOpen()) return std::unexpected(fail("database already open, close before"));
        Error why;
        if (!fileExists(filename_, &why))
            return std::unexpected(
                errors::WithMsg(errors::Wrap(why), fmt::format("file [{}] not found, create before open", filename_)));
        auto lockPath = LockFilePath(filename_);
        if (!lockPath) return std::unexpected(lockPath.error());
        // A file we cannot write would open and then fail at the first commit.
        if (::access(filename_.c_str(), W_OK) != 0)
            return std::unexpected(fail(fmt::format("File \"{}\" is read only.", filename_)));
        if (auto r = connect(); !r) return std::unexpected(errors::WithMsg(r.error(), "could not open file"));
        auto lock = internal::LockFile::Acquire(*lockPath);
        if (!lock) return std::unexpected(errors::WithMsg(lock.error(), "could not create ldb file"));
        lockFile_ = std::make_unique<internal::LockFile>(std::move(*lock));
        // Files of older versions are brought up to date on every open; an error ends the open.
        return convert();
    } catch (const std::exception& ex) {
        return std::unexpected(fail(fmt::format("PANIC: [{}], closing DB queue!", ex.what())));
    }
}

Result<void> SQLite::Create() {
    if (fileExists(filename_))
        return std::unexpected(fail(fmt::format("file {} already exists, will not overwrite", filename_)));
    if (auto lockPath = LockFilePath(filename_); !lockPath) return std::unexpected(lockPath.error());
    if (auto r = connect(); !r) {
        (void)Close();
        ::unlink(filename_.c_str());
        return std::unexpected(errors::WithMsg(r.error(), "could not open file"));
    }
    // All tables in one transaction: a failure leaves no half-made file behind.
    Error failure;
    {
        std::lock_guard conn(connMux_);
        if (db_->ExecScript("BEGIN IMMEDIATE") != SQLITE_OK) {
            failure = errors::Wrap(errors::Foreign(db_->ErrorMessage()));
        } else {
            for (const auto& table : internal::Tables()) {
                const std::string sql(*table.createSQL);
                if (db_->ExecScript(sql.c_str()) != SQLITE_OK) {
                    const Error cause = errors::Wrap(errors::Foreign(db_->ErrorMessage()));
                    lib::log::Error().Err(cause, table.failureMessage);
                    failure = errors::WithMsg(cause, std::string(table.failureMessage));
                    break;
                }
            }
            if (!failure && db_->ExecScript("COMMIT") != SQLITE_OK)
                failure =
                    errors::WithMsg(errors::Wrap(errors::Foreign(db_->ErrorMessage())), "could not commit tables");
            if (failure) db_->ExecScript("ROLLBACK");
        }
    }
    (void)Close();
    if (failure) {
        ::unlink(filename_.c_str());
        return std::unexpected(failure);
    }
    return {};
}

Result<void> SQLite::Close() {
    Error failure;
    {
        std::unique_lock tx(txMux_);
        std::lock_guard conn(connMux_);
        if (db_) {
            cache_->Clear();
            if (db_->Close() != SQLITE_OK)
                failure = errors::WithMsg(errors::Wrap(errors::Foreign(db_->ErrorMessage())), "Error closing DB");
            db_.reset();
            cache_.reset();
        }
        levels_.clear();
        if (txActive_) endTransaction(fail("database closed before the transaction was committed"));
        txActive_ = false;
        broken_ = Error();
        ownerSavepoints_ = 0;
        deadline_ = 0;
        if (lockFile_) {
            lockFile_->Release();
            lockFile_.reset();
        }
    }
    if (failure) return std::unexpected(failure);
    return {};
}

Result<void> SQLite::Compact() {
    std::lock_guard conn(connMux_);
    if (!db_) return {};
    // VACUUM copies the whole file into temporary storage: on disk, not in memory.
    (void)db_->ExecScript("PRAGMA temp_store = FILE");
    const int rc = db_->ExecScript("VACUUM");
    Error err = rc == SQLITE_OK ? Error() : errors::Wrap(errors::Foreign(db_->ErrorMessage()));
    (void)db_->ExecScript("PRAGMA temp_store = MEMORY");
    if (rc != SQLITE_OK) return std::unexpected(err);
    return {};
}

Result<bool> SQLite::ShouldCompact() {
    std::lock_guard conn(connMux_);
    if (!db_) return std::unexpected(fail("database not open"));
    std::int64_t counts[2] = {0, 0};
    const char* pragmas[2] = {"PRAGMA page_count", "PRAGMA freelist_count"};
    for (int i = 0; i < 2; ++i) {
        internal::Statement st;
        std::string_view tail;
        if (db_->Prepare(pragmas[i], st, tail) != SQLITE_OK || st.Step() != SQLITE_ROW)
            return std::unexpected(errors::Wrap(errors::Foreign(db_->ErrorMessage())));
        counts[i] = sqlite3_column_int64(st.get(), 0);
    }
    return NeedsCompaction(counts[0], counts[1]);
}

void SQLite::BulkWrite(bool on) {
    std::lock_guard conn(connMux_);
    if (!db_) return;
    // Negative sizes are KiB. Shrinking keeps the dirty pages of the open transaction until its end.
    (void)db_->ExecScript(on ? "PRAGMA cache_size = -65536" : "PRAGMA cache_size = -2000");
}

Result<std::uint64_t> SQLite::SettingValueTo(std::int64_t id, int fd, std::uint64_t least) {
    // Straight from the pages into the pieces: no copy of the whole value, which may be a picture.
    constexpr int kPiece = 256 << 10;
    std::shared_lock tx(txMux_);
    std::lock_guard conn(connMux_);
    if (!db_) return std::unexpected(fail("database not open"));
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(db_->get(), "main", "settings", "Value", id, 0, &blob) != SQLITE_OK) {
        Error err = errors::Wrap(errors::Foreign(db_->ErrorMessage()));
        sqlite3_blob_close(blob);
        return std::unexpected(errors::WithMsg(std::move(err), "could not read setting"));
    }
    struct Close {
        sqlite3_blob* b;
        ~Close() { sqlite3_blob_close(b); }
    } close{blob};
    const int size = sqlite3_blob_bytes(blob);
    if (std::uint64_t(size) < least) return std::uint64_t(size);
    std::string piece(std::size_t(std::min(size, kPiece)), '\0');
    for (int at = 0; at < size;) {
        const int n = std::min(size - at, kPiece);
        if (sqlite3_blob_read(blob, piece.data(), n, at) != SQLITE_OK)
            return std::unexpected(
                errors::WithMsg(errors::Wrap(errors::Foreign(db_->ErrorMessage())), "could not read setting"));
        for (int done = 0; done < n;) {
            const ssize_t w = ::write(fd, piece.data() + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return std::unexpected(errors::FromErrno(w < 0 ? errno : ENOSPC, "write"));
            done += int(w);
        }
        at += n;
    }
    return std::uint64_t(size);
}

int SQLite::stepsWithoutTransaction(sqlite3* source, const std::function<int()>& step, bool& closed) {
    for (;;) {
        std::shared_future<Error> openTransaction;
        int rc = SQLITE_OK;
        {
            // Held shared, no level begins or ends during the step; a step meets only committed pages.
            std::shared_lock tx(txMux_);
            std::lock_guard conn(connMux_);
            if (!db_ || db_->get() != source) {
                closed = true;
                return SQLITE_MISUSE;
            }
            if (txActive_) {
                openTransaction = txEndFuture_;
            } else {
                rc = step();
            }
        }
        if (openTransaction.valid()) {
            openTransaction.wait();
        } else if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else if (rc != SQLITE_OK) {
            return rc;
        }
    }
}

Result<void> SQLite::Snapshot(const std::string& target) {
    sqlite3* source = nullptr;
    {
        std::lock_guard conn(connMux_);
        if (!db_) return std::unexpected(fail("database not open"));
        source = db_->get();
    }
    bool closed = false;
    {
        // The file as it lies, when no commit comes between its first piece and its last.
        internal::FileCopy copy(target);
        const int rc = stepsWithoutTransaction(
            source, [&] { return copy.Next(source); }, closed);
        if (closed) return std::unexpected(fail("snapshot: the event file was closed"));
        if (rc == SQLITE_DONE) return {};
        if (rc != SQLITE_ABORT)
            return std::unexpected(errors::WithMsg(errors::Wrap(errors::Foreign(sqlite3_errstr(rc))),
                                                   "snapshot of " + filename_ + ": " + copy.Message()));
    }
    // Pages per step: a MiB or so, so that the statements of other tasks wait for one step at most.
    constexpr int kPagesPerStep = 256;
    internal::Database dest;
    // Its pages written 64 KiB at a time: one system call for every 4 KiB page took most of its time.
    if (dest.Open(target, internal::BatchedWritesVFS()) != SQLITE_OK)
        return std::unexpected(
            errors::WithMsg(errors::Wrap(errors::Foreign(dest.ErrorMessage())), "snapshot: open " + target));
    // A throw-away copy: no journal, no waits for the disk, and its pages go to the file as they come
    // rather than wait in memory for the end.
    (void)dest.ExecScript("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -256");
    sqlite3_backup* backup = nullptr;
    {
        std::lock_guard conn(connMux_);
        if (!db_ || db_->get() != source) return std::unexpected(fail("snapshot: the event file was closed"));
        backup = sqlite3_backup_init(dest.get(), "main", source, "main");
    }
    if (backup == nullptr)
        return std::unexpected(errors::WithMsg(errors::Wrap(errors::Foreign(dest.ErrorMessage())), "snapshot: begin"));
    const int rc = stepsWithoutTransaction(
        source, [&] { return sqlite3_backup_step(backup, kPagesPerStep); }, closed);
    int finished = SQLITE_OK;
    {
        // The end of the backup touches the source connection too; one closed meanwhile lingers until it.
        std::lock_guard conn(connMux_);
        finished = sqlite3_backup_finish(backup);
    }
    if (closed) return std::unexpected(fail("snapshot: the event file was closed"));
    if (rc != SQLITE_DONE || finished != SQLITE_OK)
        return std::unexpected(
            errors::WithMsg(errors::Wrap(errors::Foreign(dest.ErrorMessage())), "snapshot of " + filename_));
    if (const int flushed = internal::FlushBatchedWrites(dest.get()); flushed != SQLITE_OK)
        return std::unexpected(
            errors::WithMsg(errors::Wrap(errors::Foreign(sqlite3_errstr(flushed))), "snapshot: write " + target));
    if (dest.Close() != SQLITE_OK)
        return std::unexpected(
            errors::WithMsg(errors::Wrap(errors::Foreign(dest.ErrorMessage())), "snapshot: close " + target));
    return {};
}

// ---- transactions ----

Result<void> SQLite::runLocked(std::string_view sql) {
    internal::Statement* st = cache_->Find(sql);
    if (st == nullptr) {
        internal::Statement fresh;
        std::string_view tail;
        if (db_->Prepare(sql, fresh, tail) != SQLITE_OK)
            return std::unexpected(errors::Wrap(errors::Foreign(db_->ErrorMessage())));
        st = cache_->Put(sql, std::move(fresh));
    }
    const int rc = st->Step();
    Error err;
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) err = errors::Wrap(errors::Foreign(db_->ErrorMessage()));
    st->Reset();
    if (err) return std::unexpected(err);
    return {};
}

Result<void> SQLite::StartTransaction() { return StartTransaction(LevelKind::Operation); }

Result<void> SQLite::StartTransaction(LevelKind kind) {
    Error failure;
    {
        std::unique_lock tx(txMux_);
        std::unique_lock conn(connMux_);
        if (!db_) return std::unexpected(fail("database not open"));
        const auto self = std::this_thread::get_id();
        if (txActive_ || !levels_.empty()) {
            Level level{self, 0, txActive_ ? txEndFuture_ : std::shared_future<Error>()};
            // A statement level needs no savepoint: SQLite undoes a failed statement by itself.
            if (kind == LevelKind::Operation && txActive_ && self == owner_ && !broken_) {
                const int n = ownerSavepoints_ + 1;
                if (auto r = runLocked(fmt::format("SAVEPOINT s{}", n)); !r)
                    return std::unexpected(errors::WithMsg(r.error(), "could not begin transaction level"));
                ownerSavepoints_ = n;
                level.savepoint = n;
            }
            levels_.push_back(level);
            return {};
        }
        Error last;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0) {
                conn.unlock();
                std::this_thread::sleep_for(timings.beginRetryPause);
                conn.lock();
                if (!db_) return std::unexpected(fail("database not open"));
            }
            auto r = runLocked("BEGIN IMMEDIATE");
            if (!r && attempt == 0) lib::log::Warn().Err(r.error(), "SQLite Begin error, retrying 3 times");
            if (r && attempt > 0) lib::log::Warn().Msgf("SQLite Begin error, success at retry #%d", attempt);
            if (r) {
                txActive_ = true;
                txEnd_ = std::promise<Error>();
                txEndFuture_ = txEnd_.get_future().share();
                owner_ = self;
                ownerSavepoints_ = 0;
                broken_ = Error();
                deadline_ = steadyNanos() + std::chrono::nanoseconds(timings.transactionDeadline).count();
                levels_.push_back(Level{self, 0, txEndFuture_});
                return {};
            }
            last = r.error();
        }
        lib::log::Warn().Err(last, "SQLite Begin error, retry failed");
        failure = errors::WithMsg(last, "could not begin transaction");
    }
    // Outside the locks: the owner's handler may call back into the store.
    if (errorCallback_) errorCallback_(failure);
    return std::unexpected(failure);
}

Result<void> SQLite::CommitTransaction() {
    if (Error e = endLevel(true)) return std::unexpected(e);
    return {};
}

Result<std::shared_future<Error>> SQLite::CommitTransactionAwaitable() {
    std::shared_future<Error> awaited;
    if (Error e = endLevel(true, &awaited)) return std::unexpected(e);
    return awaited;
}

void SQLite::endTransaction(Error outcome) {
    txEnd_.set_value(std::move(outcome));
    txEnd_ = std::promise<Error>();
}

Result<void> SQLite::RollbackTransaction() {
    if (Error e = endLevel(false)) return std::unexpected(e);
    return {};
}

Result<TxLevel> SQLite::Begin(LevelKind kind) {
    if (auto r = StartTransaction(kind); !r) return std::unexpected(r.error());
    return TxLevel(this);
}

Error SQLite::endLevel(bool keep, std::shared_future<Error>* awaited) {
    Error failure;
    bool report = false;
    // A holder that keeps another level waits for that level's end, not for this one's.
    const auto awaitEnd = [&](const std::thread::id self, const Level& ended) {
        if (awaited == nullptr) return;
        if (std::any_of(levels_.begin(), levels_.end(), [&](const Level& l) { return l.task == self; })) return;
        if (ended.end.valid()) {
            *awaited = ended.end;
        } else {
            std::promise<Error> done;
            done.set_value(failure);
            *awaited = done.get_future().share();
        }
    };
    {
        std::unique_lock tx(txMux_);
        std::lock_guard conn(connMux_);
        if (levels_.empty()) return fail("no transaction level open");
        const auto self = std::this_thread::get_id();
        auto it = std::find_if(levels_.rbegin(), levels_.rend(), [&](const Level& l) { return l.task == self; });
        const std::size_t at = it == levels_.rend() ? levels_.size() - 1 : std::size_t(levels_.rend() - it - 1);
        const Level level = levels_[at];
        const bool outermost = txActive_ && at == 0 && level.task == owner_ && level.savepoint == 0;
        levels_.erase(levels_.begin() + std::ptrdiff_t(at));

        if (level.savepoint > 0) {
            ownerSavepoints_ = level.savepoint - 1;
            if (txActive_ && !broken_) {
                const std::string name = fmt::format("s{}", level.savepoint);
                Result<void> r;
                if (!keep) r = runLocked("ROLLBACK TO " + name);
                if (r) r = runLocked("RELEASE " + name);
                if (!r) failure = errors::WithMsg(r.error(), "could not end transaction level");
            } else if (keep && broken_) {
                failure = errors::WithMsg(broken_, "transaction was rolled back");
            }
            awaitEnd(self, level);
            return failure;
        }
        if (!txActive_) {
            awaitEnd(self, level);
            return failure;
        }
        if (outermost && !keep) {
            // Undo the whole transaction now; levels of other tasks go on without one.
            deadline_ = 0;
            if (!sqlite3_get_autocommit(db_->get())) (void)runLocked("ROLLBACK");
            endTransaction(fail("transaction was rolled back"));
            txActive_ = false;
            broken_ = Error();
            return failure;
        }
        if (!levels_.empty()) {  // the last level to end commits
            awaitEnd(self, level);
            return failure;
        }

        const bool expired = deadlinePassed();
        deadline_ = 0;
        if (broken_) {
            failure = errors::WithMsg(broken_, "transaction was rolled back");
        } else if (expired) {
            failure = fail(
                fmt::format("transaction ran longer than {} s and was rolled back",
                            std::chrono::duration_cast<std::chrono::seconds>(timings.transactionDeadline).count()));
        } else if (auto r = runLocked("COMMIT"); !r) {
            lib::log::Warn().Err(r.error(), "SQLite commit error");
            failure = errors::WithMsg(r.error(), "could not commit transaction");
        }
        if (failure) {
            if (!sqlite3_get_autocommit(db_->get())) (void)runLocked("ROLLBACK");
            report = true;
        }
        endTransaction(failure);
        txActive_ = false;
        broken_ = Error();
        ownerSavepoints_ = 0;
        awaitEnd(self, level);
    }
    if (report && errorCallback_) errorCallback_(failure);
    return failure;
}

// ---- statements ----

Error SQLite::failedStatement(Error err, LogAs logAs) {
    // A failure that made SQLite drop the transaction leaves it unable to commit.
    if (txActive_ && !broken_ && sqlite3_get_autocommit(db_->get())) broken_ = err;
    if (logAs == LogAs::Query) {
        lib::log::Warn().Err(err, "SQLite Query error");
    } else if (logAs == LogAs::Exec) {
        // Migrations meet existing columns and tables meet unique keys in ordinary work.
        const std::string text = err.Text();
        if (text.find("UNIQUE constraint") == std::string::npos && text.find("duplicate column") == std::string::npos)
            lib::log::Warn().Err(err, "SQLite Exec error");
    }
    return err;
}

Result<void> SQLite::stepRows(sqlite3_stmt* st, RowFn fn, void* ctx, LogAs logAs) {
    std::vector<Row::Kind> kinds;
    for (;;) {
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            if (fn == nullptr) continue;
            if (kinds.empty()) {
                const int n = sqlite3_column_count(st);
                kinds.reserve(std::size_t(n));
                for (int i = 0; i < n; ++i) kinds.push_back(kindOfDeclared(sqlite3_column_decltype(st, i)));
            }
            if (auto r = fn(ctx, Row(st, kinds)); !r) {
                sqlite3_reset(st);
                return std::unexpected(r.error());
            }
            continue;
        }
        if (rc == SQLITE_DONE) break;
        Error err = errors::Wrap(errors::Foreign(db_->ErrorMessage()));
        sqlite3_reset(st);
        return std::unexpected(failedStatement(std::move(err), logAs));
    }
    sqlite3_reset(st);
    return {};
}

Result<ExecResult> SQLite::run(std::string_view sql, std::span<const Value> args, RowFn fn, void* ctx, LogAs logAs) {
    std::shared_lock tx(txMux_);
    std::lock_guard conn(connMux_);
    if (!db_) return std::unexpected(fail("database not open"));
    if (txActive_ && broken_) return std::unexpected(errors::WithMsg(broken_, "transaction was rolled back"));
    if (txActive_ && deadlinePassed()) return std::unexpected(fail("transaction ran past its deadline"));

    std::size_t next = 0;
    std::string_view rest = sql;
    for (bool first = true; !isBlank(rest); first = false) {
        internal::Statement fresh;
        internal::Statement* st = first ? cache_->Find(sql) : nullptr;
        std::string_view tail;
        if (st == nullptr) {
            if (db_->Prepare(rest, fresh, tail) != SQLITE_OK)
                return std::unexpected(failedStatement(errors::Wrap(errors::Foreign(db_->ErrorMessage())), logAs));
            if (!fresh) {
                rest = tail;
                continue;
            }
            // Only single statements are worth keeping: they are the ones that run over and over.
            st = first && isBlank(tail) ? cache_->Put(sql, std::move(fresh)) : &fresh;
        }
        rest = tail;

        if (st->Bind(args, next) != SQLITE_OK) {
            Error err = next + std::size_t(st->ParameterCount()) > args.size()
                            ? fail(fmt::format("{} values given for more placeholders in {}", args.size(), sql))
                            : errors::Wrap(errors::Foreign(db_->ErrorMessage()));
            st->ClearBindings();
            st->Reset();
            return std::unexpected(failedStatement(std::move(err), logAs));
        }
        if (auto r = stepRows(st->get(), fn, ctx, logAs); !r) return std::unexpected(r.error());
    }
    if (next != args.size())
        return std::unexpected(fail(fmt::format("{} values given for {} placeholders in {}", args.size(), next, sql)));
    return ExecResult{sqlite3_changes64(db_->get()), sqlite3_last_insert_rowid(db_->get())};
}

Result<ExecResult> SQLite::runFixed(const FixedSQL& sql, std::span<const Arg> args, std::span<const Arg> more, RowFn fn,
                                    void* ctx, LogAs logAs) {
    std::shared_lock tx(txMux_);
    std::lock_guard conn(connMux_);
    if (!db_) return std::unexpected(fail("database not open"));
    if (txActive_ && broken_) return std::unexpected(errors::WithMsg(broken_, "transaction was rolled back"));
    if (txActive_ && deadlinePassed()) return std::unexpected(fail("transaction ran past its deadline"));

    internal::Statement* st = cache_->FindFixed(sql.id());
    if (st == nullptr) {
        internal::Statement fresh;
        std::string_view tail;
        if (db_->Prepare(sql.text(), fresh, tail, true) != SQLITE_OK)
            return std::unexpected(failedStatement(errors::Wrap(errors::Foreign(db_->ErrorMessage())), logAs));
        if (!fresh || !isBlank(tail))
            return std::unexpected(fail(fmt::format("a fixed statement must be one statement: {}", sql.text())));
        st = cache_->PutFixed(sql.id(), std::move(fresh));
    }
    if (st->Bind(args, more) != SQLITE_OK) {
        const std::size_t given = args.size() + more.size();
        Error err = given != std::size_t(st->ParameterCount())
                        ? fail(fmt::format("{} values given for {} placeholders in {}", given, st->ParameterCount(),
                                           sql.text()))
                        : errors::Wrap(errors::Foreign(db_->ErrorMessage()));
        st->ClearBindings();
        st->Reset();
        return std::unexpected(failedStatement(std::move(err), logAs));
    }
    if (auto r = stepRows(st->get(), fn, ctx, logAs); !r) return std::unexpected(r.error());
    return ExecResult{sqlite3_changes64(db_->get()), sqlite3_last_insert_rowid(db_->get())};
}

namespace {

// A large table is read in parts of at least this many rowids, on at most kMaxReadParts connections.
constexpr std::int64_t kRowsPerReadPart = 16384;
constexpr std::size_t kMaxReadParts = 4;

// One rowid range of a divided read: its own read-only connection and statement, stepped to its first
// row by the caller (which starts the connection's read of the file) and to its end by its thread.
struct ReadPart {
    internal::Database db;  // declared first, so that the statement goes before its connection
    internal::Statement st;
    int first = SQLITE_DONE;  // the result of the first step
    Error err;
};

std::vector<Row::Kind> kindsOf(sqlite3_stmt* st) {
    std::vector<Row::Kind> kinds(std::size_t(sqlite3_column_count(st)));
    for (std::size_t i = 0; i < kinds.size(); ++i) kinds[i] = kindOfDeclared(sqlite3_column_decltype(st, int(i)));
    return kinds;
}

}  // namespace

Result<void> SQLite::queryInParts(const FixedSQL& sql, std::string_view table, PartsFn parts, PartRowFn fn, void* ctx) {
    const auto onStoreConnection = [&]() -> Result<void> {
        parts(ctx, 1, 0);
        return InStatementLevel([&] { return QueryEach(sql, {}, [&](const Row& row) { return fn(ctx, 0, row); }); });
    };
    // Shared until every part is read: no transaction can begin, so no change can reach the file.
    std::shared_lock tx(txMux_);
    if (!db_) return std::unexpected(fail("database not open"));
    // A transaction's changes are seen only on the store's connection.
    if (txActive_ || !levels_.empty()) {
        tx.unlock();
        return onStoreConnection();
    }
    // The file the store's connection has open, by its full name (the store's may be relative).
    std::string path;
    {
        std::lock_guard conn(connMux_);
        if (const char* opened = sqlite3_db_filename(db_->get(), "main")) path = opened;
    }
    if (path.empty()) {
        tx.unlock();
        return onStoreConnection();
    }
    const auto openPart = [&](ReadPart& p) {
        if (p.db.OpenReadOnly(path) != SQLITE_OK) return false;
        sqlite3_busy_timeout(p.db.get(), int(timings.busyTimeout.count()));
        return true;
    };
    std::vector<ReadPart> ps(1);
    if (!openPart(ps[0])) {
        tx.unlock();
        return onStoreConnection();
    }
    std::int64_t each = 0;
    {
        // The bounds and every part's first step while the store's connection is idle, so that all
        // parts read one state of the file: from their first step on, nothing can change it.
        std::lock_guard conn(connMux_);
        std::int64_t lo = 0, hi = -1;
        {
            internal::Statement bounds;
            std::string_view tail;
            const std::string q = fmt::format("SELECT IFNULL(MIN(rowid), 0), IFNULL(MAX(rowid), -1) FROM {}", table);
            if (ps[0].db.Prepare(q, bounds, tail) != SQLITE_OK || !bounds || bounds.Step() != SQLITE_ROW)
                return std::unexpected(errors::Wrap(errors::Foreign(ps[0].db.ErrorMessage())));
            lo = sqlite3_column_int64(bounds.get(), 0);
            hi = sqlite3_column_int64(bounds.get(), 1);
        }
        const std::int64_t span = hi >= lo ? hi - lo + 1 : 0;
        const std::size_t most = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, kMaxReadParts);
        ps.resize(std::clamp<std::size_t>(std::size_t(span / kRowsPerReadPart), 1, most));
        for (std::size_t i = 1; i < ps.size(); ++i) {
            if (!openPart(ps[i])) ps.resize(i);
        }
        const std::string text = fmt::format("{} WHERE rowid BETWEEN ? AND ?", sql.text());
        each = span / std::int64_t(ps.size()) + 1;
        for (std::size_t i = 0; i < ps.size(); ++i) {
            ReadPart& p = ps[i];
            std::string_view tail;
            const std::int64_t from = lo + std::int64_t(i) * each;
            const std::int64_t to = i + 1 == ps.size() ? hi : from + each - 1;
            if (p.db.Prepare(text, p.st, tail) != SQLITE_OK || !p.st ||
                sqlite3_bind_int64(p.st.get(), 1, from) != SQLITE_OK ||
                sqlite3_bind_int64(p.st.get(), 2, to) != SQLITE_OK)
                return std::unexpected(errors::Wrap(errors::Foreign(p.db.ErrorMessage())));
            p.first = p.st.Step();
            if (p.first != SQLITE_ROW && p.first != SQLITE_DONE)
                return std::unexpected(errors::Wrap(errors::Foreign(p.db.ErrorMessage())));
        }
    }
    parts(ctx, ps.size(), std::size_t(each));
    std::atomic<bool> failed{false};
    std::vector<std::exception_ptr> thrown(ps.size());
    const auto readRows = [&](std::size_t i) {
        ReadPart& p = ps[i];
        const std::vector<Row::Kind> kinds = kindsOf(p.st.get());
        for (int rc = p.first; rc != SQLITE_DONE && !failed.load(std::memory_order_relaxed); rc = p.st.Step()) {
            if (rc != SQLITE_ROW) {
                p.err = errors::Wrap(errors::Foreign(p.db.ErrorMessage()));
            } else if (auto r = fn(ctx, i, Row(p.st.get(), kinds)); !r) {
                p.err = r.error();
            } else {
                continue;
            }
            failed = true;
            return;
        }
    };
    const auto readPart = [&](std::size_t i) noexcept {
        try {
            readRows(i);
        } catch (...) {
            thrown[i] = std::current_exception();
            failed = true;
        }
    };
    {
        std::vector<std::jthread> threads;
        threads.reserve(ps.size() - 1);
        for (std::size_t i = 1; i < ps.size(); ++i) threads.emplace_back(readPart, i);
        readPart(0);
    }
    for (const auto& e : thrown)
        if (e) std::rethrow_exception(e);
    for (const ReadPart& p : ps)
        if (p.err) return std::unexpected(p.err);
    return {};
}

Result<ExecResult> SQLite::Exec(const FixedSQL& sql, std::span<const Arg> args) {
    return runFixed(sql, args, {}, nullptr, nullptr, LogAs::Exec);
}

Result<ExecResult> SQLite::Exec(const FixedSQL& sql, std::initializer_list<Arg> args) {
    return runFixed(sql, std::span<const Arg>(args.begin(), args.size()), {}, nullptr, nullptr, LogAs::Exec);
}

Result<ExecResult> SQLite::Exec(std::string_view sql, std::span<const Value> args) {
    return run(sql, args, nullptr, nullptr, LogAs::Exec);
}

Result<ExecResult> SQLite::Exec(std::string_view sql, std::initializer_list<Value> args) {
    return run(sql, std::span<const Value>(args.begin(), args.size()), nullptr, nullptr, LogAs::Exec);
}

Result<Rows> SQLite::Query(std::string_view sql, std::span<const Value> args) {
    Rows rows;
    auto r = QueryEach(sql, args, [&](const Row& row) -> Result<void> {
        const int n = row.ColumnCount();
        if (rows.columns.empty())
            for (int i = 0; i < n; ++i) rows.columns.emplace_back(row.ColumnName(i));
        auto& values = rows.rows.emplace_back();
        values.reserve(std::size_t(n));
        for (int i = 0; i < n; ++i) values.push_back(row.Value(i));
        return {};
    });
    if (!r) return std::unexpected(r.error());
    return rows;
}

Result<Rows> SQLite::Query(std::string_view sql, std::initializer_list<Value> args) {
    return Query(sql, std::span<const Value>(args.begin(), args.size()));
}

Result<std::vector<Value>> SQLite::QueryRow(std::string_view sql, std::span<const Value> args) {
    std::vector<Value> first;
    bool found = false;
    auto collect = [&](const Row& row) -> Result<void> {
        if (found) return {};
        found = true;
        for (int i = 0; i < row.ColumnCount(); ++i) first.push_back(row.Value(i));
        return {};
    };
    auto r = run(
        sql, args, [](void* ctx, const Row& row) { return (*static_cast<decltype(collect)*>(ctx))(row); }, &collect,
        LogAs::None);
    if (!r) return std::unexpected(r.error());
    if (!found) return std::unexpected(fail(kNoRows));
    return first;
}

Result<std::vector<Value>> SQLite::QueryRow(std::string_view sql, std::initializer_list<Value> args) {
    return QueryRow(sql, std::span<const Value>(args.begin(), args.size()));
}

Result<std::vector<Value>> SQLite::QueryRow(const FixedSQL& sql, std::initializer_list<Arg> args) {
    std::vector<Value> first;
    bool found = false;
    auto collect = [&](const Row& row) -> Result<void> {
        if (found) return {};
        found = true;
        for (int i = 0; i < row.ColumnCount(); ++i) first.push_back(row.Value(i));
        return {};
    };
    auto r = runFixed(
        sql, std::span<const Arg>(args.begin(), args.size()), {},
        [](void* ctx, const Row& row) { return (*static_cast<decltype(collect)*>(ctx))(row); }, &collect, LogAs::None);
    if (!r) return std::unexpected(r.error());
    if (!found) return std::unexpected(fail(kNoRows));
    return first;
}

Result<std::int64_t> SQLite::insertOrUpdate(std::string_view table, std::string_view idColumn, std::int64_t id,
                                            std::span<const std::string_view> columns, std::span<const Value> values) {
    if (values.size() < columns.size())
        return std::unexpected(fail(fmt::format("query build failed: {} columns with {} values for table {}",
                                                columns.size(), values.size(), table)));
    values = values.first(columns.size());
    if (id != 0) {
        auto update = Builder::Update(table);
        for (std::size_t i = 0; i < columns.size(); ++i) update.Set(columns[i], values[i]);
        auto st = update.WhereEquals(idColumn, id).Build();
        if (!st) return std::unexpected(errors::WithMsg(st.error(), "query build failed"));
        auto res = Exec(*st);
        if (!res) return std::unexpected(errors::WithMsg(res.error(), std::string("update failed: ") + kNilResult));
        if (res->rowsAffected > 0) return id;

        std::vector<std::string_view> insertColumns(columns.begin(), columns.end());
        insertColumns.push_back(idColumn);
        std::vector<Value> insertValues(values.begin(), values.end());
        insertValues.emplace_back(id);
        auto ins = Builder::Insert(table).Columns(insertColumns).Values(insertValues).Build();
        if (!ins) return std::unexpected(errors::WithMsg(ins.error(), "query build failed"));
        if (auto r = Exec(*ins); !r)
            return std::unexpected(errors::WithMsg(r.error(), std::string("insert or ignore failed: ") + kNilResult));
        return id;
    }
    auto ins = Builder::Insert(table).Columns(columns).Values(values).Build();
    if (!ins) return std::unexpected(errors::WithMsg(ins.error(), "query build failed"));
    auto res = Exec(*ins);
    if (!res) return std::unexpected(errors::WithMsg(res.error(), std::string("update failed: ") + kNilResult));
    return res->lastInsertID;
}

Result<std::int64_t> SQLite::insertOrUpdate(const FixedUpsert& sql, std::int64_t id, std::span<const Arg> values) {
    if (values.size() < sql.columns)
        return std::unexpected(fail(fmt::format("query build failed: {} columns with {} values for table {}",
                                                sql.columns, values.size(), sql.table)));
    values = values.first(sql.columns);
    if (id != 0) {
        const Arg idArg[1] = {id};
        auto res = runFixed(sql.update, values, idArg, nullptr, nullptr, LogAs::Exec);
        if (!res) return std::unexpected(errors::WithMsg(res.error(), std::string("update failed: ") + kNilResult));
        if (res->rowsAffected > 0) return id;
        if (auto r = runFixed(sql.insertWithID, values, idArg, nullptr, nullptr, LogAs::Exec); !r)
            return std::unexpected(errors::WithMsg(r.error(), std::string("insert or ignore failed: ") + kNilResult));
        return id;
    }
    auto res = runFixed(sql.insert, values, {}, nullptr, nullptr, LogAs::Exec);
    if (!res) return std::unexpected(errors::WithMsg(res.error(), std::string("update failed: ") + kNilResult));
    return res->lastInsertID;
}

}  // namespace qelserver::database::sqlite
