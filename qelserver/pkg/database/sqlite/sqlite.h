// sqlite: the event-file store. One SQLite value per open event file: it opens the file (holding an
// exclusive lock on the lock file beside it), creates new files with the whole schema, compacts, and
// runs every statement of the event's tables inside one transaction shared by all tasks of the event.
//
//   SQLite store("/data/event.qel", onFatal);
//   if (auto r = store.Open(); !r) { store.Close(); return r; }
//   auto id = store.InLevel([&]() -> Result<std::int64_t> {
//       return store.insertOrUpdate("contests", "ID", 0, columns, values);
//   });
//   store.Close();
//
// Transactions nest. The outermost level is BEGIN IMMEDIATE ... COMMIT; every inner level of the task
// that began it is a savepoint, so a failed operation is rolled back to where it started while the
// levels around it go on. An operation that changes data with one statement at most (or only reads)
// opens a statement level instead (InStatementLevel): inside an open transaction it joins without a
// savepoint, since SQLite undoes a failed statement by itself. Only the outermost commit writes to the
// file. Levels that other tasks open while the transaction runs join it (their reads see its changes)
// without savepoints of their own.
//
// Statements whose text never changes are FixedSQL constants (bind.h): prepared once per open store
// and bound straight from the record, without copies of its values.
// A begin or commit that fails, or a transaction that outlives its deadline, returns an error to the
// caller and is reported once to the error callback; the callback runs after the store's locks are
// released, and the owner's handler should only schedule the close of the event.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "eventmodel/sqlvalue/sqlvalue.h"
#include "lib/log/errors/errors.h"
#include "qelserver/pkg/database/connection.h"
#include "qelserver/pkg/database/sqlite/bind.h"
#include "qelserver/pkg/database/sqlite/builder.h"
#include "qelserver/pkg/database/sqlite/rows.h"
#include "qelserver/pkg/database/sqlite/timeform.h"

struct sqlite3;

namespace qelserver::database::sqlite {

namespace internal {
class Database;
class StatementCache;
class LockFile;
}  // namespace internal

using Value = eventmodel::sqlvalue::Value;

// SQLite's limit of bound values in one statement, as every event file expects it.
inline constexpr std::size_t kMaxBoundValues = 32766;
// Elements per statement when a long list is split (InChunks).
inline constexpr std::size_t kChunkSize = 999;

// What a statement changed.
struct ExecResult {
    std::int64_t rowsAffected = 0;
    std::int64_t lastInsertID = 0;
};

// Waits and limits of the store; the defaults are those of the event server.
struct StoreTimings {
    std::chrono::milliseconds busyTimeout{5000};             // wait for a file that another process locks
    std::chrono::milliseconds beginRetryPause{1000};         // between the three attempts to begin
    std::chrono::milliseconds transactionDeadline{300'000};  // the longest an outermost transaction may run
};

// The lock-file path of an event file: the last three characters of its name replaced by "ldb".
// Fails for a name of fewer than four characters or one that ends in "ldb" itself (it would be its own
// lock file).
Result<std::string> LockFilePath(std::string_view filename);

// True when the file is an event file: an SQLite database holding the "settings" and "participants"
// tables. Reads it without writing or locking anything; false for anything else or what cannot be read.
bool IsEventFile(const std::string& path);

// True when a file of `pages` pages with `freePages` free ones should be compacted: more than 100 free
// pages and more than a tenth of all.
bool NeedsCompaction(std::int64_t pages, std::int64_t freePages);

// The cause inside the error of Open when another store (in any process) holds the event file;
// test with lib::log::errors::Is.
const Error& ErrFileInUse();

class SQLite;

// What undoes a failed operation when its level opens inside a transaction of the same task.
enum class LevelKind {
    Operation,  // a savepoint of its own: the operation's statements are undone as a whole
    Statement,  // no savepoint: the operation changes data with one statement at most (or only reads),
                // and SQLite undoes a failed statement by itself. Its level is rolled back only when
                // that statement failed; a rollback after it succeeded keeps the change.
};

// One nesting level of the store's transaction. Commit() ends it; a level that is destroyed without
// Commit() is rolled back to where it began.
class TxLevel {
public:
    TxLevel(TxLevel&& other) noexcept : store_(std::exchange(other.store_, nullptr)) {}
    TxLevel& operator=(TxLevel&&) = delete;
    ~TxLevel();

    // Ends the level keeping its changes; returns the commit's failure for the outermost level.
    Result<void> Commit();
    // Ends the level undoing its changes.
    Result<void> Rollback();

private:
    friend class SQLite;
    explicit TxLevel(SQLite* store) : store_(store) {}
    SQLite* store_;
};

class SQLite : public database::Connection {
public:
    using ErrorCallback = std::function<void(const Error&)>;

    // A store for `filename` (not opened yet). `errorCallback` hears of begin, commit and deadline
    // failures; `panicCallback` is kept for the owner and never called by the store.
    explicit SQLite(std::string filename, ErrorCallback errorCallback = {}, ErrorCallback panicCallback = {});
    SQLite(const SQLite&) = delete;
    SQLite& operator=(const SQLite&) = delete;
    ~SQLite() override;

    const std::string& Filename() const { return filename_; }
    const ErrorCallback& PanicCallback() const { return panicCallback_; }

    // Set before Open or Create.
    StoreTimings timings;

    // Opens an existing event file: checks it exists and is writable, takes the lock file, connects
    // with foreign keys on. Fails when already open. After a failure the caller calls Close().
    Result<void> Open() override;
    // Makes a new event file with every table; refuses a file that exists. Closes it again.
    Result<void> Create();
    // Closes the file and removes the lock file (also when closing fails). Closed stays closed.
    Result<void> Close() override;
    // VACUUM; call only with no transaction open. Success at once when not open.
    Result<void> Compact() override;
    // True when more than 100 pages and more than a tenth of all pages are free.
    Result<bool> ShouldCompact() override;
    // 64 MiB of page cache while on, SQLite's default of 2 MiB while off.
    void BulkWrite(bool on) override;
    // The file of the last commit, copied a MiB at a time while no transaction is open: as it lies on
    // disk when no commit comes between the pieces, else by SQLite's online backup from the store's own
    // connection, whose copy commits between its steps reach too.
    Result<void> Snapshot(const std::string& target) override;
    // True while open.
    bool IsOpen() const;

    // Opens one nesting level. Returns the begin's failure (after three attempts) for the outermost one.
    Result<void> StartTransaction() override;
    Result<void> StartTransaction(LevelKind kind);
    // Ends the calling task's innermost level keeping its changes; the outermost commits the file.
    Result<void> CommitTransaction() override;
    // Ends the calling task's innermost level undoing its changes.
    Result<void> RollbackTransaction() override;
    // Ends the calling task's innermost level keeping its changes; returns the end of the transaction it
    // belonged to (see Connection). A rolled-back transaction ends with "transaction was rolled back".
    Result<std::shared_future<Error>> CommitTransactionAwaitable() override;
    // StartTransaction() as a guard that rolls back unless committed.
    Result<TxLevel> Begin(LevelKind kind = LevelKind::Operation);

    // Runs fn() inside one level: kept when fn succeeds, rolled back when it fails. Returns fn's result,
    // or the begin's or commit's failure.
    template <class F>
    auto InLevel(F&& fn) -> decltype(fn()) {
        return inLevel(LevelKind::Operation, fn);
    }
    // InLevel for an operation that changes data with one statement at most, or only reads (see
    // LevelKind::Statement): fn must fail only when that statement failed or before it ran.
    template <class F>
    auto InStatementLevel(F&& fn) -> decltype(fn()) {
        return inLevel(LevelKind::Statement, fn);
    }

    // Runs fn(chunk) for consecutive chunks of at most `chunkSize` items, all inside one level: either
    // every chunk's statement stays or none does.
    template <class T, class F>
    Result<void> InChunks(std::span<const T> items, F&& fn, std::size_t chunkSize = kChunkSize) {
        return InLevel([&]() -> Result<void> {
            for (std::size_t at = 0; at < items.size(); at += chunkSize) {
                if (auto r = fn(items.subspan(at, std::min(chunkSize, items.size() - at))); !r) return r;
            }
            return {};
        });
    }

    // Runs a statement text (several statements separated by ";" run in order) with the values bound
    // to its "?" in order. Returns what the last statement changed.
    Result<ExecResult> Exec(std::string_view sql, std::span<const Value> args = {});
    Result<ExecResult> Exec(std::string_view sql, std::initializer_list<Value> args);
    Result<ExecResult> Exec(const Statement& st) { return Exec(st.sql, st.args); }
    // Runs a fixed statement, prepared the first time and kept, with `args` bound to its "?" in order.
    Result<ExecResult> Exec(const FixedSQL& sql, std::span<const Arg> args = {});
    Result<ExecResult> Exec(const FixedSQL& sql, std::initializer_list<Arg> args);

    // Runs a query and returns all its rows. A failure while stepping fails the whole query.
    Result<Rows> Query(std::string_view sql, std::span<const Value> args = {});
    Result<Rows> Query(std::string_view sql, std::initializer_list<Value> args);
    Result<Rows> Query(const Statement& st) { return Query(st.sql, st.args); }

    // Returns the first row of a query; fails with "sql: no rows in result set" when there is none.
    Result<std::vector<Value>> QueryRow(std::string_view sql, std::span<const Value> args = {});
    Result<std::vector<Value>> QueryRow(std::string_view sql, std::initializer_list<Value> args);
    Result<std::vector<Value>> QueryRow(const FixedSQL& sql, std::initializer_list<Arg> args = {});

    // Runs a query and calls fn(const Row&) -> Result<void> for each row, without copying the rows.
    // fn's failure or a failure while stepping ends the query with that error. fn must not call the store.
    template <class F>
    Result<void> QueryEach(std::string_view sql, std::span<const Value> args, F&& fn) {
        using Fn = std::remove_reference_t<F>;
        auto r = run(
            sql, args, [](void* ctx, const Row& row) -> Result<void> { return (*static_cast<Fn*>(ctx))(row); },
            const_cast<void*>(static_cast<const void*>(&fn)), LogAs::Query);
        if (!r) return std::unexpected(r.error());
        return {};
    }
    template <class F>
    Result<void> QueryEach(const FixedSQL& sql, std::span<const Arg> args, F&& fn) {
        using Fn = std::remove_reference_t<F>;
        auto r = runFixed(
            sql, args, {}, [](void* ctx, const Row& row) -> Result<void> { return (*static_cast<Fn*>(ctx))(row); },
            const_cast<void*>(static_cast<const void*>(&fn)), LogAs::Query);
        if (!r) return std::unexpected(r.error());
        return {};
    }

    // Returns every row of `sql` (a SELECT of `table` without WHERE or ORDER BY), each a new T that
    // read(row, item) fills, in rowid order. read's failure is returned as it is, a failed query as
    // "query failed". While no transaction is open, a large table is read in up to four rowid ranges
    // side by side, each on a read-only connection and a thread of its own, all from one state of the
    // file (no transaction begins before they are done): read must be safe to run on several threads
    // at once. Inside a transaction it reads on the store's connection, so that it sees its changes.
    template <class T, class Read>
    Result<Refs<T>> LoadAll(const FixedSQL& sql, std::string_view table, Read&& read) {
        struct Ctx {
            std::remove_reference_t<Read>* read;
            std::vector<Refs<T>> parts;
            std::vector<Error> readErrors;
        } ctx{&read, {}, {}};
        auto r = queryInParts(
            sql, table,
            [](void* c, std::size_t parts, std::size_t rowsEach) {
                auto& x = *static_cast<Ctx*>(c);
                x.parts.resize(parts);
                x.readErrors.resize(parts);
                for (auto& p : x.parts) p.reserve(rowsEach);
            },
            [](void* c, std::size_t part, const Row& row) -> Result<void> {
                auto& x = *static_cast<Ctx*>(c);
                auto item = std::make_shared<T>();
                if (auto s = (*x.read)(row, *item); !s) return x.readErrors[part] = s.error(), s;
                x.parts[part].push_back(std::move(item));
                return {};
            },
            &ctx);
        for (const Error& e : ctx.readErrors)
            if (e) return std::unexpected(e);
        if (!r) return std::unexpected(lib::log::errors::WithMsg(r.error(), "query failed"));
        if (ctx.parts.size() == 1) return std::move(ctx.parts[0]);
        std::size_t n = 0;
        for (const auto& p : ctx.parts) n += p.size();
        Refs<T> out;
        out.reserve(n);
        for (auto& p : ctx.parts) std::move(p.begin(), p.end(), std::back_inserter(out));
        return out;
    }

    // UPDATE of the row `id` (any id but 0), followed by an INSERT with that ID when no row changed;
    // with id 0 an INSERT that lets SQLite choose the ID. Returns the row's ID. Columns and values pair
    // by position. Call it inside a level, so that UPDATE and INSERT run in one transaction.
    Result<std::int64_t> insertOrUpdate(std::string_view table, std::string_view idColumn, std::int64_t id,
                                        std::span<const std::string_view> columns, std::span<const Value> values);
    // The same with the table's three statements built once (see FixedUpsert); `values` pair with its
    // columns. The UPDATE and a failed INSERT leave no change but that of the one statement that
    // changes a row, so a statement level suffices around it.
    Result<std::int64_t> insertOrUpdate(const FixedUpsert& sql, std::int64_t id, std::span<const Arg> values);

    // ---- table operations (see connection.h) ----
    // Each is defined in the source file of its table. An operation not declared here answers the
    // "not implemented" default of Connection until its table is built.

    // ---- agegroups, bibranges, contests ----
    Result<void> AgeGroupChangeContestID(std::int64_t oldID, std::int64_t newID) override;
    Result<std::int64_t> AgeGroupCreateOrUpdate(const eventmodel::AgeGroup& ag) override;
    Result<void> AgeGroupDelete(std::int64_t id) override;
    Result<Refs<eventmodel::AgeGroup>> AgeGroupsLoad() override;
    Result<std::int64_t> BibRangeCreateOrUpdate(const eventmodel::BibRange& br) override;
    Result<void> BibRangeDelete(std::int64_t id) override;
    Result<Refs<eventmodel::BibRange>> BibRangesLoad() override;
    Result<std::int64_t> ContestCreateOrUpdate(std::int64_t oldID, const eventmodel::Contest& c) override;
    Result<void> ContestDelete(std::int64_t id) override;
    Result<Refs<eventmodel::Contest>> ContestsLoad() override;

    // ---- customFields, customFieldValues ----
    Result<std::int64_t> CustomFieldCreateOrUpdate(const eventmodel::CustomField& cf) override;
    Result<void> CustomFieldDeleteByID(std::int64_t id) override;
    Result<void> CustomFieldValueCreateOrUpdate(const dbmodel::CustomFieldValue& v) override;
    Result<std::vector<dbmodel::CustomFieldValue>> CustomFieldValuesLoad() override;
    Result<std::vector<dbmodel::CustomFieldValue>> CustomFieldValuesLoadByField(std::int64_t fieldID) override;
    Result<std::vector<eventmodel::CustomField>> CustomFieldsLoad() override;
    Result<void> CustomFieldsValueDelete(std::int64_t fieldID, std::int64_t pid) override;

    // ---- overwriteValues, rankings ----
    Result<std::int64_t> OverwriteCreateOrUpdate(const eventmodel::Overwrite& o) override;
    Result<void> OverwriteDeleteAll() override;
    Result<void> OverwriteDeleteByID(std::int64_t id) override;
    Result<void> OverwriteDeleteByPID(const std::vector<std::int64_t>& pids) override;
    Result<void> OverwriteDeleteByResultID(std::int64_t resultID) override;
    Result<void> OverwriteUpdateResultID(std::int64_t oldID, std::int64_t newID) override;
    Result<Refs<eventmodel::Overwrite>> OverwritesLoad() override;
    Result<std::int64_t> RankingCreateOrUpdate(const eventmodel::Ranking& r) override;
    Result<void> RankingDelete(std::int64_t id) override;
    Result<Refs<eventmodel::Ranking>> RankingsLoad() override;

    // ---- tableValues, teamScores ----
    Result<void> TableValueCreate(const eventmodel::TableValue& v) override;
    Result<void> TableValueRemove(std::int64_t id) override;
    Result<void> TableValuesClearTable() override;
    Result<Refs<eventmodel::TableValue>> TableValuesLoad() override;
    Result<std::int64_t> TeamScoreCreateOrUpdate(const eventmodel::TeamScore& ts) override;
    Result<void> TeamScoreDelete(std::int64_t id) override;
    Result<Refs<eventmodel::TeamScore>> TeamScoresLoad() override;

    // ---- entryfees, exporters ----
    Result<std::int64_t> EntryFeeCreateOrUpdate(const eventmodel::EntryFee& fee) override;
    Result<void> EntryFeeDelete(std::int64_t id) override;
    Result<Refs<eventmodel::EntryFee>> EntryFeesLoad() override;
    Result<std::int64_t> ExporterCreateOrUpdate(const eventmodel::Exporter& e) override;
    Result<void> ExporterDelete(std::int64_t id) override;
    Result<Refs<eventmodel::Exporter>> ExportersLoad() override;

    // ---- invoiceSourceItems, invoices ----
    Result<std::int64_t> InvoiceSourceItemsCreateOrUpdate(const eventmodel::invoice::SourceItem& item) override;
    Result<void> InvoiceSourceItemsDelete(std::int64_t id) override;
    Result<Refs<eventmodel::invoice::SourceItem>> InvoiceSourceItemsLoad() override;
    Result<std::int64_t> InvoicesCreateOrUpdate(const eventmodel::invoice::Invoice& inv) override;
    Result<void> InvoicesDelete(const std::vector<std::int64_t>& ids) override;
    Result<void> InvoicesDeleteAll() override;
    Result<Refs<eventmodel::invoice::Invoice>> InvoicesLoad() override;

    // ---- vouchers ----
    // A use counter or reuse limit beyond 32 bits is refused with -400: the file keeps 32 bits.
    Result<std::int64_t> VoucherCreateOrUpdate(const eventmodel::Voucher& v) override;
    Result<void> VoucherDeleteByID(std::int64_t id) override;
    Result<Refs<eventmodel::Voucher>> VouchersLoad() override;

    // ---- history ----
    Result<Refs<eventmodel::HistoryCount>> HistoryCount(const std::vector<dbmodel::HistoryOption>& options) override;
    Result<void> HistoryCreate(const dbmodel::History& h) override;
    Result<void> HistoryDeleteAll() override;
    Result<void> HistoryDeleteWithOptions(const std::vector<dbmodel::HistoryOption>& options) override;
    Result<Refs<dbmodel::History>> HistoryLoad() override;
    Result<Refs<dbmodel::History>> HistoryLoadByPID(std::int64_t pid) override;
    Result<Refs<dbmodel::History>> HistoryLoadWithOptions(const std::vector<dbmodel::HistoryOption>& options) override;

    // ---- participants ----
    Result<std::int64_t> ParticipantCreateOrUpdate(const eventmodel::Participant& p) override;
    Result<void> ParticipantDelete(const std::vector<std::int64_t>& ids) override;
    Result<void> ParticipantDeleteAll() override;
    Result<std::int64_t> ParticipantReserveID() override;
    Result<void> ParticipantUpdate(std::int64_t id,
                                   const std::vector<dbmodel::ParticipantUpdateOption>& options) override;
    Result<Refs<eventmodel::Participant>> ParticipantsLoad() override;
    Result<Refs<dbmodel::ParticipantBasics>> ParticipantsLoadBasics() override;
    Result<void> ParticipantsResetIDs() override;

    // ---- rawdata ----
    Result<void> RawDataBulkUpdateInvalid(const std::vector<std::int64_t>& ids, bool invalid) override;
    Result<void> RawDataBulkUpdateTimingPoint(const std::vector<std::int64_t>& ids,
                                              const std::string& timingPoint) override;
    Result<eventmodel::RawData> RawDataByID(std::int64_t id) override;
    Result<Refs<eventmodel::RawData>> RawDataByPID(std::int64_t pid) override;
    Result<std::int64_t> RawDataCount(const std::vector<dbmodel::RawDataOption>& options) override;
    Result<std::int64_t> RawDataCreate(const eventmodel::RawData& rd) override;
    Result<void> RawDataDeleteAll() override;
    Result<void> RawDataDeleteByID(std::int64_t id) override;
    Result<void> RawDataDeleteByPID(const std::vector<std::int64_t>& pids) override;
    Result<void> RawDataDeleteByTimingPoint(const std::string& timingPoint) override;
    Result<void> RawDataDeleteWithOptions(const std::vector<dbmodel::RawDataOption>& options) override;
    Result<std::vector<Decimal>> RawDataDistinctBatteryValues() override;
    Result<std::vector<std::string>> RawDataDistinctDeviceIDValues() override;
    Result<std::vector<std::int64_t>> RawDataDistinctHitsValues() override;
    Result<std::vector<std::int64_t>> RawDataDistinctOrderIDValues() override;
    Result<std::vector<std::int64_t>> RawDataDistinctRSSIValues() override;
    Result<Refs<eventmodel::RawDataReduced>> RawDataFillCache() override;
    Result<FoundID> RawDataFind(const std::string& timingPoint, std::int64_t pid, const std::string& transponder,
                                Decimal time) override;
    Result<Refs<eventmodel::RawData>> RawDataLoad(const std::vector<dbmodel::RawDataOption>& options) override;
    Result<std::int64_t> RawDataMaxID() override;
    Result<void> RawDataUpdatePID(std::int64_t id, std::int64_t pid) override;
    Result<void> RawDataUpdateResult(std::int64_t id, std::int64_t result) override;

    // ---- settings ----
    Result<std::int64_t> SettingCreateOrUpdate(const dbmodel::Setting& s) override;
    Result<void> SettingDelete(std::int64_t id) override;
    Result<dbmodel::Setting> SettingLoad(const std::string& name, std::int64_t foreignID) override;
    Result<std::vector<dbmodel::Setting>> SettingsLoad() override;
    Result<std::vector<dbmodel::Setting>> SettingsLoadBrief() override;
    Result<std::uint64_t> SettingValueTo(std::int64_t id, int fd, std::uint64_t least) override;
    // Returns the rows of one type code only, in the order of SettingsLoad: the other rows' values
    // (pictures among them) are never read.
    Result<std::vector<dbmodel::Setting>> SettingsLoadOfType(std::int64_t type);

    // ---- rawdatarules, results, times ----
    Result<std::int64_t> RawDataRuleCreateOrUpdate(const eventmodel::RawDataRule& rule) override;
    Result<void> RawDataRuleDelete(std::int64_t id) override;
    Result<Refs<eventmodel::RawDataRule>> RawDataRulesLoad() override;
    Result<std::int64_t> ResultCreateOrUpdateWithID(std::int64_t oldID, const eventmodel::Result& r) override;
    Result<void> ResultDelete(std::int64_t id) override;
    Result<Refs<eventmodel::Result>> ResultsLoad() override;
    Result<void> TimeCreateOrUpdate(const eventmodel::Time& t) override;
    Result<void> TimeDelete(std::int64_t pid, std::int64_t result) override;
    Result<void> TimesDeleteAll() override;
    Result<void> TimesDeleteWithOptions(const std::vector<dbmodel::TimesOption>& options) override;
    Result<Refs<eventmodel::Time>> TimesLoad() override;

    // ---- splits ----
    Result<std::int64_t> SplitCreateOrUpdate(const eventmodel::Split& s) override;
    Result<void> SplitDelete(std::int64_t id) override;
    Result<Refs<eventmodel::Split>> SplitsLoad() override;
    Result<void> SplitsUpdateContest(std::int64_t oldID, std::int64_t newID) override;

    // ---- timingpoints, timingpointrules ----
    Result<void> TimingPointCreateOrUpdate(const eventmodel::TimingPoint& tp) override;
    Result<void> TimingPointDelete(const std::string& name) override;
    Result<std::int64_t> TimingPointRuleCreateOrUpdate(const eventmodel::TimingPointRule& rule) override;
    Result<void> TimingPointRuleDelete(std::int64_t id) override;
    Result<Refs<eventmodel::TimingPointRule>> TimingPointRulesLoad() override;
    Result<void> TimingPointUpdate(const std::string& oldName, const eventmodel::TimingPoint& tp) override;
    Result<Refs<eventmodel::TimingPoint>> TimingPointsLoad() override;

private:
    friend class TxLevel;
    using RowFn = Result<void> (*)(void* ctx, const Row& row);
    using PartsFn = void (*)(void* ctx, std::size_t parts, std::size_t rowsEach);
    using PartRowFn = Result<void> (*)(void* ctx, std::size_t part, const Row& row);
    enum class LogAs { Exec, Query, None };  // which warning a failed statement logs

    struct Level {
        std::thread::id task;
        int savepoint = 0;                // 0: no savepoint of its own (the outermost level, or another task's)
        std::shared_future<Error> end{};  // of the transaction it joined; none when none was open
    };

    Result<void> connect();
    // Brings a file of an older layout up to date (migrate.cpp); runs at the end of Open.
    Result<void> convert();
    Result<void> migrateContestColorFromAttributes();
    Result<void> migrateTableValuesToText();
    Result<ExecResult> run(std::string_view sql, std::span<const Value> args, RowFn fn, void* ctx, LogAs logAs);
    // Steps a bound statement to its end handing each row to fn (null: rows are skipped), then resets it.
    Result<void> stepRows(sqlite3_stmt* st, RowFn fn, void* ctx, LogAs logAs);
    // Notes a failed statement: logs it as `logAs` says and marks the transaction broken when SQLite
    // rolled it back. Returns err.
    Error failedStatement(Error err, LogAs logAs);
    // run() of a fixed statement with `args` and then `more` bound.
    Result<ExecResult> runFixed(const FixedSQL& sql, std::span<const Arg> args, std::span<const Arg> more, RowFn fn,
                                void* ctx, LogAs logAs);
    // LoadAll's reading: parts(ctx, n, rows) once the number of parts is known (with a guess of
    // their rows), then fn(ctx, part, row) for the rows of each part in order, parts side by side.
    Result<void> queryInParts(const FixedSQL& sql, std::string_view table, PartsFn parts, PartRowFn fn, void* ctx);
    template <class F>
    auto inLevel(LevelKind kind, F& fn) -> decltype(fn()) {
        auto level = Begin(kind);
        if (!level) return std::unexpected(level.error());
        auto result = fn();
        if (!result) return result;  // the level rolls back
        if (auto c = level->Commit(); !c) return std::unexpected(c.error());
        return result;
    }
    Result<void> runLocked(std::string_view sql);  // a statement of the store itself, connMux_ held
    // Calls step under a statement's locks while no transaction is open, until it returns neither
    // SQLITE_OK nor busy (tried again a millisecond later); returns its last code. Sets closed and
    // returns SQLITE_MISUSE when the connection source was closed meanwhile.
    int stepsWithoutTransaction(sqlite3* source, const std::function<int()>& step, bool& closed);
    // Ends the calling task's innermost level; with `awaited`, stores there the end of the transaction
    // the level joined (left invalid while the task holds another level).
    Error endLevel(bool keep, std::shared_future<Error>* awaited = nullptr);
    // Fulfils the end of the open transaction with its outcome; txMux_ held.
    void endTransaction(Error outcome);
    bool deadlinePassed() const;

    std::string filename_;
    ErrorCallback errorCallback_;
    ErrorCallback panicCallback_;

    std::unique_ptr<internal::Database> db_;
    std::unique_ptr<internal::StatementCache> cache_;
    std::unique_ptr<internal::LockFile> lockFile_;

    // txMux_ guards the transaction state: shared for statements, exclusive for begin and end of levels.
    // connMux_ serialises the use of the one connection (statements, changes, last insert ID); it is
    // always taken after txMux_.
    mutable std::shared_mutex txMux_;
    mutable std::mutex connMux_;
    std::vector<Level> levels_;
    std::thread::id owner_;  // the task that began the transaction
    int ownerSavepoints_ = 0;
    bool txActive_ = false;  // BEGIN ran and neither COMMIT nor ROLLBACK yet
    Error broken_;           // why the open transaction can no longer commit (SQLite rolled it back)
    // The end of the open transaction, for the holders that wait for its commit.
    std::promise<Error> txEnd_;
    std::shared_future<Error> txEndFuture_;
    std::atomic<std::int64_t> deadline_{0};  // steady-clock ns of the open transaction's deadline; 0: none

    // Raised for each ID reservation of the participants table; the reserved row's bib is its negative.
    std::atomic<std::int32_t> maxBibForReservedID_{0};
};

}  // namespace qelserver::database::sqlite
