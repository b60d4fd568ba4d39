// The connection pool over libmariadb, the statements run on one connection, and the rows cursor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include <mysql.h>

#include "lib/mariadb/mariadb.h"

namespace lib::mariadb::internal {

// Where a pool connects, and how its connections are set up.
struct Options {
    std::string host;   // without port
    unsigned port = 0;  // 0: the client's default
    std::string user, password, database;
    bool multiStatements = false;
    bool localZone = false;                  // the computer's zone, no session zone; else UTC on both sides
    std::chrono::seconds connectTimeout{0};  // 0: the client library's
};

// Returns host and port of "host", "host:port" or "[v6]:port" (port 0 when none is given).
std::pair<std::string, unsigned> SplitHostPort(std::string_view address);

// Returns the error "Error <number>: <message>" that the server or the client library reported.
Error DriverErr(unsigned number, const char* message);
// Returns the number of the driver error in err's chain, 0 when there is none.
unsigned ErrorNumberOf(const Error& err);

// The error of a failed call on the connection: "Error <number>: <message>", its number readable by
// ErrorNumber.
Error ConnError(MYSQL* conn);

class Pool;

// The prepared statements of one connection by statement text, so that a statement run again on the
// same connection skips its prepare round trip. Kept with the connection while it is idle; a
// statement is out of the cache while it is in use, and one that failed is closed, not put back.
class StmtCache {
public:
    StmtCache() = default;
    ~StmtCache();
    StmtCache(const StmtCache&) = delete;
    StmtCache& operator=(const StmtCache&) = delete;

    // Returns the statement prepared for the text (prepared true), or a new unprepared one (null when
    // the connection cannot make one).
    MYSQL_STMT* Take(MYSQL* conn, std::string_view sql, bool& prepared);
    // Keeps the prepared statement for the text; the least recently used goes beyond the limit.
    void Give(std::string_view sql, MYSQL_STMT* stmt);

private:
    static constexpr std::size_t kLimit = 32;
    std::vector<std::pair<std::string, MYSQL_STMT*>> items_;  // least recently used first
};

// One taken connection; given back to its pool when the lease goes.
class Lease {
public:
    Lease(std::shared_ptr<Pool> pool, MYSQL* conn, std::chrono::steady_clock::time_point created, bool reused,
          std::shared_ptr<StmtCache> stmts);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    MYSQL* get() const { return conn_; }
    // The connection failed and is closed instead of kept.
    void Broken() { healthy_ = false; }
    bool Reused() const { return reused_; }
    bool LocalZone() const;
    StmtCache& Stmts() const { return *stmts_; }

private:
    std::shared_ptr<Pool> pool_;
    MYSQL* conn_;
    std::shared_ptr<StmtCache> stmts_;
    std::chrono::steady_clock::time_point created_;
    bool reused_;
    bool healthy_ = true;
};

class Pool : public std::enable_shared_from_this<Pool> {
public:
    explicit Pool(Options options) : options_(std::move(options)) {}
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Returns an idle connection, or a new one (waiting while the open limit is reached).
    Result<std::unique_ptr<Lease>> Acquire();
    // Takes a connection back: kept idle when healthy, the pool is open and there is room.
    void Release(MYSQL* conn, std::chrono::steady_clock::time_point created, bool healthy,
                 std::shared_ptr<StmtCache> stmts);
    void Close();
    // Stops the statement running on the connection of the server's thread id, from a connection of
    // its own (KILL QUERY); errors are logged, the statement then simply runs on.
    void KillQuery(unsigned long threadID) const;
    void SetMaxOpen(int n);
    void SetMaxIdle(int n);
    void SetMaxLifetime(std::chrono::nanoseconds d);
    void SetMaxIdleTime(std::chrono::nanoseconds d);
    Stats GetStats();
    const Options& options() const { return options_; }

private:
    struct Idle {
        MYSQL* conn;
        std::chrono::steady_clock::time_point created, since;
        std::shared_ptr<StmtCache> stmts;
    };
    Result<MYSQL*> Connect() const;
    // Takes the idle connections whose time is over out of the list (closed by the caller, unlocked).
    void Expire(std::chrono::steady_clock::time_point now, std::vector<MYSQL*>& closing);

    const Options options_;
    std::mutex mu_;
    std::condition_variable freed_;
    std::vector<Idle> idle_;  // most recently returned last
    int open_ = 0;
    int maxOpen_ = 0;
    int maxIdle_ = 2;
    std::chrono::nanoseconds maxLifetime_{0}, maxIdleTime_{0};
    bool closed_ = false;
    Stats stats_;
};

// The error of a statement stopped by its stop token: "context canceled".
Error Canceled();

// A connection kept for a transaction or a caller alone, with the stop token of its statements;
// statements bound to it hold it weakly and fail once it is gone.
struct Bound {
    std::unique_ptr<Lease> lease;
    std::stop_token stop;
};

// Runs fn (a statement on the lease); a stop requested meanwhile kills the statement on the server,
// and a statement that then fails gives Canceled(). A stop requested before fails at once.
template <class Fn>
auto Stoppable(const Pool& pool, Lease& lease, const std::stop_token& stop, Fn&& fn) -> decltype(fn()) {
    if (!stop.stop_possible()) return fn();
    if (stop.stop_requested()) return std::unexpected(Canceled());
    const unsigned long thread = mysql_thread_id(lease.get());
    auto r = [&] {
        // The callback's destructor waits for a kill in progress: no kill outlives this statement.
        std::stop_callback kill(stop, [&pool, thread] { pool.KillQuery(thread); });
        return fn();
    }();
    if (!r && stop.stop_requested()) return std::unexpected(Canceled());
    return r;
}

// Prepares the statement on the taken connection and keeps it in the connection's cache; the
// server's error for a statement it refuses.
Result<void> PrepareOn(Lease& lease, std::string_view sql);

// Runs the statement on the taken connection; without arguments as a text query (so that several
// statements may run where the connection allows it), else prepared with bound arguments. notStarted
// tells a connection found gone before the statement reached the server.
Result<ExecResult> ExecOn(Lease& lease, std::string_view sql, const Args& args, bool* notStarted = nullptr);

// The open result of a prepared query; it keeps its lease (or borrows one of a transaction).
class Cursor {
public:
    ~Cursor();
    const std::vector<std::string>& Columns() const { return columns_; }
    bool Next();
    const Value& At(std::size_t i) const { return values_.at(i); }
    const Error& Err() const { return err_; }
    void Close();

private:
    friend Result<std::unique_ptr<Cursor>> QueryOn(std::unique_ptr<Lease>& owned, Lease* borrowed, std::string_view sql,
                                                   const Args& args, bool* notStarted);
    // The fetch buffers of one column.
    struct Slot {
        enum class Kind : std::uint8_t { kInt, kUint, kDouble, kTime, kText, kBlob } kind = Kind::kText;
        long long i = 0;
        double d = 0;
        MYSQL_TIME t{};
        std::string buf;
        unsigned long length = 0;
        my_bool isNull = 0;
        my_bool error = 0;
    };
    Cursor() = default;
    Result<void> Start(std::string_view sql, const Args& args, bool* notStarted);
    // Turns the fetched buffers into values_ (refetching columns longer than their buffer).
    bool Convert();
    void Fail(Error err);

    std::unique_ptr<Lease> owned_;
    Lease* lease_ = nullptr;
    MYSQL_STMT* stmt_ = nullptr;
    std::string sql_;  // the statement's text, to give it back to the connection's cache
    std::vector<std::string> columns_;
    std::vector<Slot> slots_;
    std::vector<MYSQL_BIND> binds_;
    std::vector<Value> values_;
    Error err_;
    bool done_ = false;
};

// Runs the query on a lease: owned (moved into the cursor on success, given back when it closes) or,
// when owned is empty, borrowed (a transaction's).
Result<std::unique_ptr<Cursor>> QueryOn(std::unique_ptr<Lease>& owned, Lease* borrowed, std::string_view sql,
                                        const Args& args, bool* notStarted = nullptr);

// Runs one attempt after the other while the error is a deadlock (1213) or a lock wait timeout (1205),
// at most 5 attempts, sleeping 300 ms times the attempts made before each new one.
Result<ExecResult> RetryDeadlocks(const std::function<Result<ExecResult>()>& attempt,
                                  const std::function<void(std::chrono::milliseconds)>& sleep);

// Opens with open(false) (UTC); when that fails with error 1298 (unknown time zone), warns and returns
// open(true) (the computer's zone). Any other error is returned unchanged.
Result<DB> OpenWithZoneFallback(const std::function<Result<DB>(bool localZone)>& open);

}  // namespace lib::mariadb::internal
