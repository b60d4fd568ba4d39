#include "lib/mariadb/mariadb.h"

#include <thread>

#include "lib/mariadb/internal/pool.h"
#include "lib/mariadb/internal/statements.h"

namespace lib::mariadb {

namespace errors = lib::log::errors;
using internal::Lease;

unsigned ErrorNumber(const Error& err) { return internal::ErrorNumberOf(err); }

const Error& ErrNoRows() {
    static const Error kErr = errors::Foreign("sql: no rows in result set");
    return kErr;
}

namespace {

const Error& ErrTxDone() {
    static const Error kErr = errors::Foreign("sql: transaction has already been committed or rolled back");
    return kErr;
}

using internal::Canceled;

// Runs fn on a connection of the pool; once more on a new one when a reused connection was found gone
// before the statement reached the server.
template <class Fn>
auto OnConnection(internal::Pool& pool, Fn&& fn) -> decltype(fn(std::declval<std::unique_ptr<Lease>&>(), nullptr)) {
    auto lease = pool.Acquire();
    if (!lease) return std::unexpected(lease.error());
    bool notStarted = false;
    auto r = fn(*lease, &notStarted);
    if (!r && notStarted && *lease && (*lease)->Reused()) {
        (*lease)->Broken();
        lease->reset();
        lease = pool.Acquire();
        if (!lease) return std::unexpected(lease.error());
        r = fn(*lease, nullptr);
    }
    return r;
}

Result<ExecResult> ExecOnce(internal::Pool& pool, std::string_view sql, const Args& args) {
    return OnConnection(pool, [&](std::unique_ptr<Lease>& lease, bool* notStarted) {
        return internal::ExecOn(*lease, sql, args, notStarted);
    });
}

Result<std::vector<Value>> FirstRow(Result<Rows> rows) {
    if (!rows) return std::unexpected(rows.error());
    if (!rows->Next()) {
        if (auto err = rows->Err(); !err) return std::unexpected(err.error());
        return std::unexpected(ErrNoRows());
    }
    std::vector<Value> out;
    out.reserve(rows->Columns().size());
    for (std::size_t i = 0; i < rows->Columns().size(); ++i) out.push_back(rows->At(i));
    return out;
}

const char* IsolationText(TxOptions::Isolation i) {
    switch (i) {
        case TxOptions::Isolation::kReadUncommitted:
            return "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED";
        case TxOptions::Isolation::kReadCommitted:
            return "SET TRANSACTION ISOLATION LEVEL READ COMMITTED";
        case TxOptions::Isolation::kRepeatableRead:
            return "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ";
        case TxOptions::Isolation::kSerializable:
            return "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE";
        case TxOptions::Isolation::kDefault:
            break;
    }
    return nullptr;
}

}  // namespace

// ---- rows ---------------------------------------------------------------------------------------------

Rows::Rows(std::unique_ptr<internal::Cursor> c) : c_(std::move(c)) {}
Rows::Rows(Rows&&) noexcept = default;
Rows& Rows::operator=(Rows&&) noexcept = default;
Rows::~Rows() = default;

const std::vector<std::string>& Rows::Columns() const { return c_->Columns(); }
bool Rows::Next() { return c_ && c_->Next(); }
const Value& Rows::At(std::size_t i) const { return c_->At(i); }
Result<void> Rows::Err() const {
    if (c_ && c_->Err()) return std::unexpected(c_->Err());
    return {};
}
void Rows::Close() {
    if (c_) c_->Close();
}

// ---- DB -----------------------------------------------------------------------------------------------

struct DBAccess {
    static DB Make(std::shared_ptr<internal::Pool> pool) { return DB(std::move(pool)); }
};

Result<DB> New(std::string_view host, std::string_view user, std::string_view password, std::string_view database,
               bool multiStatements, ConnectOptions connect) {
    auto [h, port] = internal::SplitHostPort(host);
    return internal::OpenWithZoneFallback([&](bool localZone) -> Result<DB> {
        auto pool = std::make_shared<internal::Pool>(
            internal::Options{h, port, std::string(user), std::string(password), std::string(database), multiStatements,
                              localZone, connect.connectTimeout});
        DB db = DBAccess::Make(pool);
        if (auto ok = db.Ping(); !ok) {
            pool->Close();
            return std::unexpected(ok.error());
        }
        return db;
    });
}

Result<ExecResult> DB::Exec(std::string_view sql, const Args& args) const {
    auto r = internal::RetryDeadlocks([&] { return ExecOnce(*pool_, sql, args); },
                                      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
    if (!r) return std::unexpected(errors::Wrap(r.error()));
    return r;
}

Result<ExecResult> DB::ExecContext(std::stop_token stop, std::string_view sql, const Args& args) const {
    if (stop.stop_requested()) return std::unexpected(Canceled());
    return OnConnection(*pool_, [&](std::unique_ptr<Lease>& lease, bool* notStarted) {
        return internal::Stoppable(*pool_, *lease, stop,
                                   [&] { return internal::ExecOn(*lease, sql, args, notStarted); });
    });
}

Result<Rows> DB::QueryContext(std::stop_token stop, std::string_view sql, const Args& args) const {
    if (stop.stop_requested()) return std::unexpected(Canceled());
    auto c = OnConnection(*pool_, [&](std::unique_ptr<Lease>& lease, bool* notStarted) {
        Lease& on = *lease;
        return internal::Stoppable(*pool_, on, stop,
                                   [&] { return internal::QueryOn(lease, nullptr, sql, args, notStarted); });
    });
    if (!c) return std::unexpected(c.error());
    return Rows(std::move(*c));
}

Result<Stmt> DB::Prepare(std::string_view sql) const {
    auto lease = pool_->Acquire();
    if (!lease) return std::unexpected(lease.error());
    if (auto ok = internal::PrepareOn(**lease, sql); !ok) return std::unexpected(ok.error());
    return Stmt(pool_, {}, false, std::string(sql));
}

Result<Conn> DB::GetConn() const {
    auto lease = pool_->Acquire();
    if (!lease) return std::unexpected(lease.error());
    return Conn(pool_, std::make_shared<internal::Bound>(internal::Bound{std::move(*lease), {}}));
}

std::string DB::Driver() const { return std::string("libmariadb ") + mysql_get_client_info(); }

Result<Rows> DB::Query(std::string_view sql, const Args& args) const {
    auto c = OnConnection(*pool_, [&](std::unique_ptr<Lease>& lease, bool* notStarted) {
        return internal::QueryOn(lease, nullptr, sql, args, notStarted);
    });
    if (!c) return std::unexpected(c.error());
    return Rows(std::move(*c));
}

Result<std::vector<Value>> DB::QueryRow(std::string_view sql, const Args& args) const {
    return FirstRow(Query(sql, args));
}

Result<void> DB::Ping() const {
    auto lease = pool_->Acquire();
    if (!lease) return std::unexpected(lease.error());
    if (mysql_ping((*lease)->get()) != 0) {
        (*lease)->Broken();
        return std::unexpected(internal::ConnError((*lease)->get()));
    }
    return {};
}

void DB::Close() const { pool_->Close(); }
void DB::SetMaxOpenConns(int n) const { pool_->SetMaxOpen(n); }
void DB::SetMaxIdleConns(int n) const { pool_->SetMaxIdle(n); }
void DB::SetConnMaxLifetime(std::chrono::nanoseconds d) const { pool_->SetMaxLifetime(d); }
void DB::SetConnMaxIdleTime(std::chrono::nanoseconds d) const { pool_->SetMaxIdleTime(d); }
Stats DB::GetStats() const { return pool_->GetStats(); }
bool DB::LocalZone() const { return pool_->options().localZone; }

Result<void> DB::Query(const Table& t, void* record, std::string_view table, std::string_view filter, const Args& args,
                       std::string_view order, std::int64_t limit, std::int64_t maxRows,
                       const std::function<void()>& each) const {
    auto cols = internal::Columns(t, record);
    if (!cols) return std::unexpected(cols.error());
    auto text = internal::SelectText(*cols, table, filter, order, limit, maxRows);
    if (!text) return std::unexpected(text.error());
    std::erase_if(*cols, [](const internal::Column& c) { return c.skipped; });
    auto rows = Query(*text, args);
    if (!rows) return std::unexpected(errors::Wrap(rows.error()));
    while (rows->Next()) {
        for (std::size_t i = 0; i < cols->size(); ++i) {
            const internal::Column& c = (*cols)[i];
            if (auto ok = c.field->sql->set(c.target, rows->At(i)); !ok) {
                return std::unexpected(
                    errors::Errorf("sql: Scan error on column index %d, name %q: %s", int(i), c.name, ok.error()));
            }
        }
        if (each) each();
    }
    if (auto err = rows->Err(); !err) return std::unexpected(errors::Wrap(err.error()));
    return {};
}

Result<std::int64_t> DB::AutoCount(std::string_view table, std::string_view filter, const Args& args) const {
    auto row = QueryRow(internal::CountText(table, filter), args);
    if (!row) return std::unexpected(errors::Wrap(row.error()));
    const auto* n = std::get_if<std::int64_t>(&row->front());
    if (n == nullptr) return std::unexpected(errors::New("sql: count(*) did not give a whole number"));
    return *n;
}

Result<std::int64_t> DB::Insert(const Table& t, void* record, std::string_view table) const {
    auto s = internal::sqlInsert(t, record, table);
    if (!s) return std::unexpected(s.error());
    auto r = Exec(s->text, s->args);
    if (!r) return std::unexpected(r.error());
    return r->LastInsertId();
}

Result<void> DB::Update(const Table& t, const void* record, std::string_view table) const {
    auto s = internal::sqlUpdate(t, record, table);
    if (!s) return std::unexpected(s.error());
    if (auto r = Exec(s->text, s->args); !r) return std::unexpected(r.error());
    return {};
}

Result<void> DB::PartialUpdate(const Table& t, const void* record, std::string_view table,
                               const std::vector<std::string>& fields) const {
    auto s = internal::sqlPartialUpdate(t, record, table, fields);
    if (!s) return std::unexpected(s.error());
    if (!*s) return {};
    if (auto r = Exec((*s)->text, (*s)->args); !r) return std::unexpected(r.error());
    return {};
}

Result<void> DB::Set(const Table& t, const void* record, std::string_view table) const {
    auto s = internal::sqlSet(t, record, table);
    if (!s) return std::unexpected(s.error());
    if (auto r = Exec(s->text, s->args); !r) return std::unexpected(r.error());
    return {};
}

Result<void> DB::AutoDelete(std::int64_t id, std::string_view table) const {
    if (auto r = Exec(internal::DeleteText(table), {id}); !r) return std::unexpected(r.error());
    return {};
}

Result<Tx> DB::Begin() const { return BeginTx(std::stop_token(), nullptr); }

Result<Tx> DB::BeginTx(std::stop_token stop, const TxOptions* options) const {
    if (stop.stop_requested()) return std::unexpected(Canceled());
    auto lease = pool_->Acquire();
    if (!lease) return std::unexpected(lease.error());
    if (options != nullptr) {
        if (const char* level = IsolationText(options->isolation)) {
            if (auto r = internal::ExecOn(**lease, level, {}); !r) return std::unexpected(r.error());
        }
    }
    const char* start = options != nullptr && options->readOnly ? "START TRANSACTION READ ONLY" : "START TRANSACTION";
    if (auto r = internal::ExecOn(**lease, start, {}); !r) return std::unexpected(r.error());
    return Tx(pool_, std::make_shared<internal::Bound>(internal::Bound{std::move(*lease), std::move(stop)}));
}

// ---- Tx -----------------------------------------------------------------------------------------------

Tx::Tx(std::shared_ptr<internal::Pool> pool, std::shared_ptr<internal::Bound> bound)
    : pool_(std::move(pool)), bound_(std::move(bound)) {}
Tx::Tx(Tx&&) noexcept = default;
Tx& Tx::operator=(Tx&& other) noexcept {
    if (this != &other) {
        if (bound_) (void)End("ROLLBACK");
        pool_ = std::move(other.pool_);
        bound_ = std::move(other.bound_);
    }
    return *this;
}
Tx::~Tx() {
    if (bound_) (void)End("ROLLBACK");
}

Result<void> Tx::End(const char* statement) {
    auto r = internal::ExecOn(*bound_->lease, statement, {});
    // A connection whose transaction did not end cleanly is not given to anyone else.
    if (!r) bound_->lease->Broken();
    // Statements bound to the transaction fail from now on.
    bound_.reset();
    if (!r) return std::unexpected(r.error());
    return {};
}

Result<void> Tx::Live() {
    if (!bound_) return std::unexpected(ErrTxDone());
    if (bound_->stop.stop_requested()) {
        (void)End("ROLLBACK");
        return std::unexpected(Canceled());
    }
    return {};
}

Result<void> Tx::Commit() {
    if (auto ok = Live(); !ok) return ok;
    return End("COMMIT");
}

Result<void> Tx::Rollback() {
    if (!bound_) return std::unexpected(ErrTxDone());
    return End("ROLLBACK");
}

namespace {

// Statements on a kept connection (a transaction's or a caller's), stopped by the connection's token.
Result<ExecResult> BoundExec(const internal::Pool& pool, internal::Bound& b, std::string_view sql, const Args& args,
                             const std::stop_token& stop) {
    return internal::Stoppable(pool, *b.lease, stop, [&] { return internal::ExecOn(*b.lease, sql, args); });
}

Result<std::unique_ptr<internal::Cursor>> BoundQuery(const internal::Pool& pool, internal::Bound& b,
                                                     std::string_view sql, const Args& args) {
    std::unique_ptr<Lease> none;
    return internal::Stoppable(pool, *b.lease, b.stop,
                               [&] { return internal::QueryOn(none, b.lease.get(), sql, args); });
}

}  // namespace

Result<ExecResult> Tx::Exec(std::string_view sql, const Args& args) {
    if (auto ok = Live(); !ok) return std::unexpected(ok.error());
    return BoundExec(*pool_, *bound_, sql, args, bound_->stop);
}

Result<Rows> Tx::Query(std::string_view sql, const Args& args) {
    if (auto ok = Live(); !ok) return std::unexpected(ok.error());
    auto c = BoundQuery(*pool_, *bound_, sql, args);
    if (!c) return std::unexpected(c.error());
    return Rows(std::move(*c));
}

Result<std::vector<Value>> Tx::QueryRow(std::string_view sql, const Args& args) { return FirstRow(Query(sql, args)); }

Result<Stmt> Tx::Prepare(std::string_view sql) {
    if (auto ok = Live(); !ok) return std::unexpected(ok.error());
    if (auto ok = internal::PrepareOn(*bound_->lease, sql); !ok) return std::unexpected(ok.error());
    return Stmt(pool_, bound_, true, std::string(sql));
}

Stmt Tx::BindStmt(const Stmt& stmt) const { return Stmt(pool_, bound_, true, stmt.sql_); }

Result<std::int64_t> Tx::Insert(const Table& t, void* record, std::string_view table) {
    auto s = internal::sqlInsert(t, record, table);
    if (!s) return std::unexpected(s.error());
    auto r = Exec(s->text, s->args);
    if (!r) return std::unexpected(r.error());
    return r->LastInsertId();
}

Result<void> Tx::Update(const Table& t, const void* record, std::string_view table) {
    auto s = internal::sqlUpdate(t, record, table);
    if (!s) return std::unexpected(s.error());
    if (auto r = Exec(s->text, s->args); !r) return std::unexpected(r.error());
    return {};
}

Result<void> Tx::Set(const Table& t, const void* record, std::string_view table) {
    auto s = internal::sqlSet(t, record, table);
    if (!s) return std::unexpected(s.error());
    if (auto r = Exec(s->text, s->args); !r) return std::unexpected(r.error());
    return {};
}

Result<void> Tx::AutoDelete(std::int64_t id, std::string_view table) {
    if (auto r = Exec(internal::DeleteText(table), {id}); !r) return std::unexpected(r.error());
    return {};
}

}  // namespace lib::mariadb

namespace lib::mariadb {

// ---- Conn ---------------------------------------------------------------------------------------------

Conn::Conn(std::shared_ptr<internal::Pool> pool, std::shared_ptr<internal::Bound> bound)
    : pool_(std::move(pool)), bound_(std::move(bound)) {}
Conn::Conn(Conn&&) noexcept = default;
Conn& Conn::operator=(Conn&&) noexcept = default;
Conn::~Conn() = default;

Result<void> Conn::Live() const {
    if (!bound_) return std::unexpected(errors::Foreign("sql: connection is already closed"));
    return {};
}

Result<ExecResult> Conn::Exec(std::string_view sql, const Args& args) {
    return ExecContext(std::stop_token(), sql, args);
}

Result<ExecResult> Conn::ExecContext(std::stop_token stop, std::string_view sql, const Args& args) {
    if (auto ok = Live(); !ok) return std::unexpected(ok.error());
    return BoundExec(*pool_, *bound_, sql, args, stop);
}

Result<Rows> Conn::Query(std::string_view sql, const Args& args) {
    if (auto ok = Live(); !ok) return std::unexpected(ok.error());
    auto c = BoundQuery(*pool_, *bound_, sql, args);
    if (!c) return std::unexpected(c.error());
    return Rows(std::move(*c));
}

Result<std::vector<Value>> Conn::QueryRow(std::string_view sql, const Args& args) { return FirstRow(Query(sql, args)); }

Result<Stmt> Conn::Prepare(std::string_view sql) {
    if (auto ok = Live(); !ok) return std::unexpected(ok.error());
    if (auto ok = internal::PrepareOn(*bound_->lease, sql); !ok) return std::unexpected(ok.error());
    return Stmt(pool_, bound_, true, std::string(sql));
}

Result<void> Conn::Ping() {
    if (auto ok = Live(); !ok) return ok;
    if (mysql_ping(bound_->lease->get()) != 0) return std::unexpected(internal::ConnError(bound_->lease->get()));
    return {};
}

Result<void> Conn::Raw(const std::function<Result<void>(void* driverConn)>& fn) {
    if (auto ok = Live(); !ok) return ok;
    return fn(bound_->lease->get());
}

void Conn::Close() { bound_.reset(); }

// ---- Stmt ---------------------------------------------------------------------------------------------

Result<ExecResult> Stmt::Exec(const Args& args) const { return ExecContext(std::stop_token(), args); }

Result<ExecResult> Stmt::ExecContext(std::stop_token stop, const Args& args) const {
    if (stop.stop_requested()) return std::unexpected(Canceled());
    if (isBound_) {
        const auto b = bound_.lock();
        if (!b) return std::unexpected(ErrTxDone());
        if (b->stop.stop_requested()) return std::unexpected(Canceled());
        return BoundExec(*pool_, *b, sql_, args, stop.stop_possible() ? stop : b->stop);
    }
    return OnConnection(*pool_, [&](std::unique_ptr<Lease>& lease, bool* notStarted) {
        return internal::Stoppable(*pool_, *lease, stop,
                                   [&] { return internal::ExecOn(*lease, sql_, args, notStarted); });
    });
}

Result<Rows> Stmt::Query(const Args& args) const {
    if (isBound_) {
        const auto b = bound_.lock();
        if (!b) return std::unexpected(ErrTxDone());
        auto c = BoundQuery(*pool_, *b, sql_, args);
        if (!c) return std::unexpected(c.error());
        return Rows(std::move(*c));
    }
    auto c = OnConnection(*pool_, [&](std::unique_ptr<Lease>& lease, bool* notStarted) {
        return internal::QueryOn(lease, nullptr, sql_, args, notStarted);
    });
    if (!c) return std::unexpected(c.error());
    return Rows(std::move(*c));
}

Result<std::vector<Value>> Stmt::QueryRow(const Args& args) const { return FirstRow(Query(args)); }

}  // namespace lib::mariadb
