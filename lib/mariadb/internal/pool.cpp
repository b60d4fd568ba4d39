#include "lib/mariadb/internal/pool.h"

#include <errmsg.h>
#include <mysqld_error.h>

#include <limits>
#include <thread>

#include "eventmodel/zone/zone.h"
#include "lib/log/log.h"

namespace lib::mariadb::internal {

namespace errors = lib::log::errors;
namespace zone = eventmodel::zone;
using eventmodel::sqlvalue::Blob;
using eventmodel::sqlvalue::Null;
using eventmodel::sqlvalue::TimePoint;
using Clock = std::chrono::steady_clock;

namespace {

// An error the server or the client library reported, with its number.
class DriverError final : public errors::ForeignError {
public:
    DriverError(unsigned number, std::string message) : number_(number), message_(std::move(message)) {}
    void AppendText(std::string& out) const override {
        out.append("Error ").append(std::to_string(number_)).append(": ").append(message_);
    }
    unsigned Number() const { return number_; }

private:
    unsigned number_;
    std::string message_;
};

Error StmtError(MYSQL_STMT* stmt) { return DriverErr(mysql_stmt_errno(stmt), mysql_stmt_error(stmt)); }

// Client-side failures (lost link, out of sync): the connection is not used again.
bool ClientSide(unsigned no) { return no >= CR_MIN_ERROR && no <= CR_MAX_ERROR; }
bool Gone(unsigned no) { return no == CR_SERVER_GONE_ERROR || no == CR_SERVER_LOST; }

zone::Location ZoneOf(bool local) { return local ? zone::Location::Local() : zone::Location(); }

MYSQL_TIME ToMySQL(const TimePoint& tp, bool local) {
    const std::int64_t ns = tp.instant.time_since_epoch().count();
    std::int64_t sec = ns / 1'000'000'000;
    std::int64_t frac = ns % 1'000'000'000;
    if (frac < 0) {
        frac += 1'000'000'000;
        --sec;
    }
    const zone::CivilTime c = zone::Time::FromUnix(sec, frac, ZoneOf(local)).Civil();
    MYSQL_TIME t{};
    t.year = static_cast<unsigned>(c.year);
    t.month = static_cast<unsigned>(c.month);
    t.day = static_cast<unsigned>(c.day);
    t.hour = static_cast<unsigned>(c.hour);
    t.minute = static_cast<unsigned>(c.minute);
    t.second = static_cast<unsigned>(c.second);
    t.second_part = static_cast<unsigned long>(c.nanosecond / 1000);
    t.time_type = MYSQL_TIMESTAMP_DATETIME;
    return t;
}

Value FromMySQL(const MYSQL_TIME& t, bool local) {
    // The zero date ("0000-00-00") is no point in time.
    if (t.year == 0 && t.month == 0 && t.day == 0) return Null{};
    const zone::CivilTime c{
        t.year, int(t.month), int(t.day), int(t.hour), int(t.minute), int(t.second), int(t.second_part * 1000)};
    const zone::Time z = zone::Time::FromCivil(c, ZoneOf(local));
    return TimePoint{std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(z.Unix()) +
                                                                     std::chrono::nanoseconds(z.Nanosecond())),
                     z.Offset()};
}

// The bound arguments of one statement; the buffers live as long as the binding.
struct Params {
    std::vector<MYSQL_BIND> binds;
    std::vector<long long> ints;
    std::vector<double> doubles;
    std::vector<MYSQL_TIME> times;
    std::vector<unsigned long> lengths;

    Params(const Args& args, bool local)
        : binds(args.size()), ints(args.size()), doubles(args.size()), times(args.size()), lengths(args.size()) {
        for (std::size_t i = 0; i < args.size(); ++i) {
            MYSQL_BIND& b = binds[i];
            b = MYSQL_BIND{};
            std::visit(
                [&](const auto& v) {
                    using V = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<V, Null>) {
                        b.buffer_type = MYSQL_TYPE_NULL;
                    } else if constexpr (std::is_same_v<V, std::int64_t> || std::is_same_v<V, bool>) {
                        ints[i] = static_cast<long long>(v);
                        b.buffer_type = MYSQL_TYPE_LONGLONG;
                        b.buffer = &ints[i];
                    } else if constexpr (std::is_same_v<V, double>) {
                        doubles[i] = v;
                        b.buffer_type = MYSQL_TYPE_DOUBLE;
                        b.buffer = &doubles[i];
                    } else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, Blob>) {
                        lengths[i] = v.size();
                        b.buffer_type = std::is_same_v<V, Blob> ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
                        b.buffer = const_cast<void*>(static_cast<const void*>(v.data()));
                        b.buffer_length = v.size();
                        b.length = &lengths[i];
                    } else {
                        times[i] = ToMySQL(v, local);
                        b.buffer_type = MYSQL_TYPE_DATETIME;
                        b.buffer = &times[i];
                    }
                },
                args[i]);
        }
    }
};

// Prepares (unless prepared), binds and executes; the statement is the caller's to close or keep.
Result<void> Execute(MYSQL_STMT* stmt, std::string_view sql, const Args& args, bool local, bool* notStarted,
                     bool prepared) {
    if (!prepared && mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
        if (notStarted != nullptr) *notStarted = Gone(mysql_stmt_errno(stmt));
        return std::unexpected(StmtError(stmt));
    }
    if (mysql_stmt_param_count(stmt) != args.size()) {
        return std::unexpected(
            errors::Errorf("sql: expected %d arguments, got %d", int(mysql_stmt_param_count(stmt)), int(args.size())));
    }
    Params params(args, local);
    if (!args.empty() && mysql_stmt_bind_param(stmt, params.binds.data()) != 0) return std::unexpected(StmtError(stmt));
    if (mysql_stmt_execute(stmt) != 0) {
        // A kept statement meets a connection gone stale with its execute, its first word to the server.
        if (prepared && notStarted != nullptr) *notStarted = mysql_stmt_errno(stmt) == CR_SERVER_GONE_ERROR;
        return std::unexpected(StmtError(stmt));
    }
    return {};
}

Error Closed() { return errors::New("sql: database is closed"); }

}  // namespace

Error Canceled() { return errors::New("context canceled"); }

namespace {}  // namespace

Error DriverErr(unsigned number, const char* message) {
    return errors::Wrap(Error(std::make_shared<DriverError>(number, message)));
}

unsigned ErrorNumberOf(const Error& err) {
    for (Error e = err; e; e = e.Unwrap()) {
        if (const auto* d = dynamic_cast<const DriverError*>(e.Object())) return d->Number();
    }
    return 0;
}

std::pair<std::string, unsigned> SplitHostPort(std::string_view address) {
    auto port = [](std::string_view p, unsigned& out) {
        if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string_view::npos) return false;
        out = unsigned(std::stoul(std::string(p)));
        return true;
    };
    unsigned n = 0;
    if (address.starts_with('[')) {
        const auto close = address.find(']');
        if (close != std::string_view::npos) {
            const std::string_view rest = address.substr(close + 1);
            if (rest.empty()) return {std::string(address.substr(1, close - 1)), 0};
            if (rest.front() == ':' && port(rest.substr(1), n)) return {std::string(address.substr(1, close - 1)), n};
        }
        return {std::string(address), 0};
    }
    const auto colon = address.rfind(':');
    if (colon != std::string_view::npos && address.find(':') == colon && port(address.substr(colon + 1), n)) {
        return {std::string(address.substr(0, colon)), n};
    }
    return {std::string(address), 0};
}

Error ConnError(MYSQL* conn) { return DriverErr(mysql_errno(conn), mysql_error(conn)); }

// ---- lease and pool ----------------------------------------------------------------------------------

StmtCache::~StmtCache() {
    for (auto& [sql, stmt] : items_) mysql_stmt_close(stmt);
}

MYSQL_STMT* StmtCache::Take(MYSQL* conn, std::string_view sql, bool& prepared) {
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
        if (it->first == sql) {
            MYSQL_STMT* stmt = it->second;
            items_.erase(std::next(it).base());
            prepared = true;
            return stmt;
        }
    }
    prepared = false;
    return mysql_stmt_init(conn);
}

void StmtCache::Give(std::string_view sql, MYSQL_STMT* stmt) {
    if (items_.size() >= kLimit) {
        mysql_stmt_close(items_.front().second);
        items_.erase(items_.begin());
    }
    items_.emplace_back(std::string(sql), stmt);
}

Lease::Lease(std::shared_ptr<Pool> pool, MYSQL* conn, Clock::time_point created, bool reused,
             std::shared_ptr<StmtCache> stmts)
    : pool_(std::move(pool)), conn_(conn), stmts_(std::move(stmts)), created_(created), reused_(reused) {}

Lease::~Lease() { pool_->Release(conn_, created_, healthy_, std::move(stmts_)); }

bool Lease::LocalZone() const { return pool_->options().localZone; }

Pool::~Pool() {
    for (const Idle& i : idle_) mysql_close(i.conn);
}

Result<MYSQL*> Pool::Connect() const {
    static const bool initialised = mysql_library_init(0, nullptr, nullptr) == 0;
    if (!initialised) return std::unexpected(errors::New("mysql_library_init failed"));
    MYSQL* conn = mysql_init(nullptr);
    if (conn == nullptr) return std::unexpected(errors::New("mysql_init failed"));
    // TCP also for "localhost", which the library would otherwise take as its socket.
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(conn, MYSQL_OPT_PROTOCOL, &protocol);
    // The library's limit covers the TCP connect and the server's greeting: a host that accepts and
    // never answers fails after it instead of holding the caller.
    if (options_.connectTimeout.count() > 0) {
        const unsigned seconds = unsigned(std::min<std::int64_t>(options_.connectTimeout.count(), 1 << 30));
        mysql_optionsv(conn, MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
    }
    mysql_optionsv(conn, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_optionsv(conn, MYSQL_INIT_COMMAND, "SET NAMES utf8mb4 COLLATE utf8mb4_unicode_ci");
    if (!options_.localZone) mysql_optionsv(conn, MYSQL_INIT_COMMAND, "SET time_zone='UTC'");
    const unsigned long flags = options_.multiStatements ? CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS : 0;
    if (mysql_real_connect(conn, options_.host.c_str(), options_.user.c_str(), options_.password.c_str(),
                           options_.database.empty() ? nullptr : options_.database.c_str(), options_.port, nullptr,
                           flags) == nullptr) {
        Error err = ConnError(conn);
        mysql_close(conn);
        return std::unexpected(err);
    }
    return conn;
}

void Pool::KillQuery(unsigned long threadID) const {
    auto conn = Connect();
    if (!conn) {
        lib::log::Warn().Err(conn.error(), "cannot stop a running statement");
        return;
    }
    const std::string kill = "KILL QUERY " + std::to_string(threadID);
    if (mysql_real_query(*conn, kill.data(), kill.size()) != 0) {
        lib::log::Warn().Err(ConnError(*conn), "cannot stop a running statement");
    }
    mysql_close(*conn);
}

Result<void> PrepareOn(Lease& lease, std::string_view sql) {
    bool prepared = false;
    MYSQL_STMT* stmt = lease.Stmts().Take(lease.get(), sql, prepared);
    if (stmt == nullptr) return std::unexpected(ConnError(lease.get()));
    if (!prepared && mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
        Error err = StmtError(stmt);
        if (ClientSide(mysql_stmt_errno(stmt))) lease.Broken();
        mysql_stmt_close(stmt);
        return std::unexpected(err);
    }
    lease.Stmts().Give(sql, stmt);
    return {};
}

void Pool::Expire(Clock::time_point now, std::vector<MYSQL*>& closing) {
    std::erase_if(idle_, [&](const Idle& i) {
        const bool old = maxLifetime_.count() > 0 && now - i.created >= maxLifetime_;
        const bool unused = maxIdleTime_.count() > 0 && now - i.since >= maxIdleTime_;
        if (!old && !unused) return false;
        (old ? stats_.maxLifetimeClosed : stats_.maxIdleTimeClosed)++;
        --open_;
        closing.push_back(i.conn);
        return true;
    });
}

Result<std::unique_ptr<Lease>> Pool::Acquire() {
    std::vector<MYSQL*> closing;
    std::unique_lock lock(mu_);
    const auto started = Clock::now();
    bool waited = false;
    for (;;) {
        if (closed_) break;
        Expire(Clock::now(), closing);
        if (!idle_.empty()) {
            const Idle i = idle_.back();
            idle_.pop_back();
            if (waited) stats_.waitDuration += Clock::now() - started;
            lock.unlock();
            for (MYSQL* c : closing) mysql_close(c);
            return std::make_unique<Lease>(shared_from_this(), i.conn, i.created, true, i.stmts);
        }
        if (maxOpen_ <= 0 || open_ < maxOpen_) {
            ++open_;
            if (waited) stats_.waitDuration += Clock::now() - started;
            lock.unlock();
            for (MYSQL* c : closing) mysql_close(c);
            auto conn = Connect();
            if (!conn) {
                std::lock_guard relock(mu_);
                --open_;
                freed_.notify_one();
                return std::unexpected(conn.error());
            }
            return std::make_unique<Lease>(shared_from_this(), *conn, Clock::now(), false,
                                           std::make_shared<StmtCache>());
        }
        if (!waited) ++stats_.waitCount;
        waited = true;
        freed_.wait(lock);
    }
    lock.unlock();
    for (MYSQL* c : closing) mysql_close(c);
    return std::unexpected(Closed());
}

void Pool::Release(MYSQL* conn, Clock::time_point created, bool healthy, std::shared_ptr<StmtCache> stmts) {
    {
        std::lock_guard lock(mu_);
        const auto now = Clock::now();
        const bool old = maxLifetime_.count() > 0 && now - created >= maxLifetime_;
        const bool room = maxIdle_ > 0 && int(idle_.size()) < maxIdle_;
        if (healthy && !closed_ && !old && room) {
            idle_.push_back(Idle{conn, created, now, std::move(stmts)});
            freed_.notify_one();
            return;
        }
        if (healthy && !closed_) (old ? stats_.maxLifetimeClosed : stats_.maxIdleClosed)++;
        --open_;
        freed_.notify_one();
    }
    mysql_close(conn);
}

void Pool::Close() {
    std::vector<Idle> idle;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        idle.swap(idle_);
        open_ -= int(idle.size());
        freed_.notify_all();
    }
    for (const Idle& i : idle) mysql_close(i.conn);
}

void Pool::SetMaxOpen(int n) {
    std::lock_guard lock(mu_);
    maxOpen_ = n;
    if (n > 0 && maxIdle_ > n) maxIdle_ = n;
    freed_.notify_all();
}

void Pool::SetMaxIdle(int n) {
    std::vector<Idle> extra;
    {
        std::lock_guard lock(mu_);
        maxIdle_ = maxOpen_ > 0 && n > maxOpen_ ? maxOpen_ : n;
        const std::size_t keep = maxIdle_ > 0 ? std::size_t(maxIdle_) : 0;
        while (idle_.size() > keep) {
            extra.push_back(idle_.front());
            idle_.erase(idle_.begin());
            --open_;
            ++stats_.maxIdleClosed;
        }
    }
    for (const Idle& i : extra) mysql_close(i.conn);
}

void Pool::SetMaxLifetime(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    maxLifetime_ = d;
}

void Pool::SetMaxIdleTime(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    maxIdleTime_ = d;
}

Stats Pool::GetStats() {
    std::lock_guard lock(mu_);
    Stats s = stats_;
    s.maxOpenConnections = maxOpen_;
    s.openConnections = open_;
    s.idle = int(idle_.size());
    s.inUse = open_ - s.idle;
    return s;
}

// ---- statements ----------------------------------------------------------------------------------------

Result<ExecResult> ExecOn(Lease& lease, std::string_view sql, const Args& args, bool* notStarted) {
    MYSQL* conn = lease.get();
    auto failed = [&](Error err, unsigned no) -> Result<ExecResult> {
        if (ClientSide(no)) lease.Broken();
        return std::unexpected(std::move(err));
    };
    if (args.empty()) {
        if (mysql_send_query(conn, sql.data(), sql.size()) != 0) {
            if (notStarted != nullptr) *notStarted = Gone(mysql_errno(conn));
            return failed(ConnError(conn), mysql_errno(conn));
        }
        if (mysql_read_query_result(conn) != 0) return failed(ConnError(conn), mysql_errno(conn));
        ExecResult out;
        for (;;) {
            if (MYSQL_RES* res = mysql_store_result(conn))
                mysql_free_result(res);
            else if (mysql_field_count(conn) != 0)
                return failed(ConnError(conn), mysql_errno(conn));
            out.rowsAffected = std::int64_t(mysql_affected_rows(conn));
            out.lastInsertID = std::int64_t(mysql_insert_id(conn));
            const int next = mysql_next_result(conn);
            if (next < 0) break;
            if (next > 0) return failed(ConnError(conn), mysql_errno(conn));
        }
        return out;
    }
    bool prepared = false;
    MYSQL_STMT* stmt = lease.Stmts().Take(conn, sql, prepared);
    if (stmt == nullptr) return failed(ConnError(conn), mysql_errno(conn));
    Result<ExecResult> out = [&]() -> Result<ExecResult> {
        if (auto done = Execute(stmt, sql, args, lease.LocalZone(), notStarted, prepared); !done) {
            return failed(done.error(), mysql_stmt_errno(stmt));
        }
        ExecResult r{std::int64_t(mysql_stmt_affected_rows(stmt)), std::int64_t(mysql_stmt_insert_id(stmt))};
        if (mysql_stmt_field_count(stmt) != 0 && mysql_stmt_free_result(stmt) != 0) {
            return failed(StmtError(stmt), mysql_stmt_errno(stmt));
        }
        return r;
    }();
    if (out)
        lease.Stmts().Give(sql, stmt);
    else
        mysql_stmt_close(stmt);
    return out;
}

// ---- cursor -------------------------------------------------------------------------------------------

Result<std::unique_ptr<Cursor>> QueryOn(std::unique_ptr<Lease>& owned, Lease* borrowed, std::string_view sql,
                                        const Args& args, bool* notStarted) {
    std::unique_ptr<Cursor> c(new Cursor());
    c->lease_ = owned ? owned.get() : borrowed;
    if (auto ok = c->Start(sql, args, notStarted); !ok) {
        c->Close();
        return std::unexpected(ok.error());
    }
    if (owned) c->owned_ = std::move(owned);
    return c;
}

Result<void> Cursor::Start(std::string_view sql, const Args& args, bool* notStarted) {
    bool prepared = false;
    stmt_ = lease_->Stmts().Take(lease_->get(), sql, prepared);
    if (stmt_ == nullptr) return std::unexpected(ConnError(lease_->get()));
    sql_ = sql;
    if (auto done = Execute(stmt_, sql, args, lease_->LocalZone(), notStarted, prepared); !done) {
        err_ = done.error();
        if (ClientSide(mysql_stmt_errno(stmt_))) lease_->Broken();
        return done;
    }
    MYSQL_RES* meta = mysql_stmt_result_metadata(stmt_);
    if (meta == nullptr) {
        done_ = true;
        return {};
    }
    const unsigned n = mysql_num_fields(meta);
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    columns_.reserve(n);
    slots_.resize(n);
    binds_.resize(n);
    values_.resize(n);
    for (unsigned i = 0; i < n; ++i) {
        const MYSQL_FIELD& f = fields[i];
        columns_.emplace_back(f.name, f.name_length);
        Slot& s = slots_[i];
        MYSQL_BIND& b = binds_[i];
        b = MYSQL_BIND{};
        switch (f.type) {
            case MYSQL_TYPE_TINY:
            case MYSQL_TYPE_SHORT:
            case MYSQL_TYPE_LONG:
            case MYSQL_TYPE_INT24:
            case MYSQL_TYPE_LONGLONG:
            case MYSQL_TYPE_YEAR:
                s.kind = (f.flags & UNSIGNED_FLAG) != 0 ? Slot::Kind::kUint : Slot::Kind::kInt;
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &s.i;
                b.is_unsigned = s.kind == Slot::Kind::kUint;
                break;
            case MYSQL_TYPE_FLOAT:
            case MYSQL_TYPE_DOUBLE:
                s.kind = Slot::Kind::kDouble;
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = &s.d;
                break;
            case MYSQL_TYPE_DATE:
            case MYSQL_TYPE_DATETIME:
            case MYSQL_TYPE_TIMESTAMP:
                s.kind = Slot::Kind::kTime;
                b.buffer_type = MYSQL_TYPE_DATETIME;
                b.buffer = &s.t;
                break;
            default:
                // Character set 63 is "binary": blobs and binary strings arrive as bytes.
                s.kind = f.charsetnr == 63 && f.type != MYSQL_TYPE_NEWDECIMAL && f.type != MYSQL_TYPE_DECIMAL &&
                                 f.type != MYSQL_TYPE_TIME
                             ? Slot::Kind::kBlob
                             : Slot::Kind::kText;
                s.buf.resize(64);
                b.buffer_type = s.kind == Slot::Kind::kBlob ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
                b.buffer = s.buf.data();
                b.buffer_length = s.buf.size();
                break;
        }
        b.length = &s.length;
        b.is_null = &s.isNull;
        b.error = &s.error;
    }
    mysql_free_result(meta);
    if (n != 0 && mysql_stmt_bind_result(stmt_, binds_.data()) != 0) return std::unexpected(StmtError(stmt_));
    return {};
}

Cursor::~Cursor() { Close(); }

void Cursor::Fail(Error err) {
    err_ = std::move(err);
    done_ = true;
    if (ClientSide(mysql_stmt_errno(stmt_))) lease_->Broken();
}

bool Cursor::Next() {
    if (done_) return false;
    const int rc = mysql_stmt_fetch(stmt_);
    if (rc == MYSQL_NO_DATA) {
        done_ = true;
        return false;
    }
    if (rc == 1) {
        Fail(StmtError(stmt_));
        return false;
    }
    return Convert();
}

bool Cursor::Convert() {
    bool rebind = false;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        Slot& s = slots_[i];
        Value& v = values_[i];
        if (s.isNull) {
            v = Null{};
            continue;
        }
        switch (s.kind) {
            case Slot::Kind::kInt:
                v = std::int64_t(s.i);
                break;
            case Slot::Kind::kUint: {
                const auto u = static_cast<unsigned long long>(s.i);
                // Beyond int64 it stays exact as text.
                if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                    v = std::to_string(u);
                else
                    v = std::int64_t(u);
                break;
            }
            case Slot::Kind::kDouble:
                v = s.d;
                break;
            case Slot::Kind::kTime:
                v = FromMySQL(s.t, lease_->LocalZone());
                break;
            case Slot::Kind::kText:
            case Slot::Kind::kBlob: {
                if (s.length > s.buf.size()) {
                    // Longer than its buffer: grown, fetched again, and bound grown for the rows to come.
                    s.buf.resize(s.length);
                    MYSQL_BIND& b = binds_[i];
                    b.buffer = s.buf.data();
                    b.buffer_length = s.buf.size();
                    if (mysql_stmt_fetch_column(stmt_, &b, unsigned(i), 0) != 0) {
                        Fail(StmtError(stmt_));
                        return false;
                    }
                    rebind = true;
                }
                const char* p = s.buf.data();
                if (s.kind == Slot::Kind::kText) {
                    if (auto* str = std::get_if<std::string>(&v))
                        str->assign(p, s.length);
                    else
                        v.emplace<std::string>(p, s.length);
                } else {
                    if (auto* blob = std::get_if<Blob>(&v))
                        blob->assign(p, p + s.length);
                    else
                        v.emplace<Blob>(p, p + s.length);
                }
                break;
            }
        }
    }
    if (rebind && mysql_stmt_bind_result(stmt_, binds_.data()) != 0) {
        Fail(StmtError(stmt_));
        return false;
    }
    return true;
}

void Cursor::Close() {
    if (stmt_ != nullptr) {
        if (done_ && !err_ && mysql_stmt_free_result(stmt_) == 0) {
            // Every row was read: the statement is kept for the next run of the same text.
            lease_->Stmts().Give(sql_, stmt_);
        } else if (mysql_stmt_close(stmt_) != 0) {
            // Closing reads what is left of the rows, so the connection is ready for the next statement.
            lease_->Broken();
        }
        stmt_ = nullptr;
    }
    done_ = true;
    owned_.reset();
}

// ---- retry and zone fallback ----------------------------------------------------------------------------

Result<ExecResult> RetryDeadlocks(const std::function<Result<ExecResult>()>& attempt,
                                  const std::function<void(std::chrono::milliseconds)>& sleep) {
    constexpr int kAttempts = 5;
    for (int made = 1;; ++made) {
        auto r = attempt();
        if (r) return r;
        const unsigned no = ErrorNumberOf(r.error());
        if ((no != ER_LOCK_DEADLOCK && no != ER_LOCK_WAIT_TIMEOUT) || made == kAttempts) return r;
        sleep(std::chrono::milliseconds(300) * made);
    }
}

Result<DB> OpenWithZoneFallback(const std::function<Result<DB>(bool localZone)>& open) {
    auto db = open(false);
    if (db || ErrorNumberOf(db.error()) != ER_UNKNOWN_TIME_ZONE) return db;
    lib::log::Warn().Msg("database does not support UTC timezone");
    return open(true);
}

}  // namespace lib::mariadb::internal
