// Reading a table into records: AutoQuery beside a bare libmariadb prepared statement over the same rows.
// Needs the throw-away server of scripts/mariadb-test-server (ZV_TEST_MARIADB_*); skipped without it.
#include <benchmark/benchmark.h>

#include <mysql.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "bench/support/allocs.h"
#include "eventmodel/record/fields.h"
#include "lib/log/log.h"
#include "lib/log/writers.h"
#include "lib/mariadb/mariadb.h"

namespace {

namespace record = eventmodel::record;
namespace mariadb = lib::mariadb;

struct Entry {
    std::int64_t ID = 0;
    std::string Name;
    std::string City;
    std::int64_t Count = 0;
};
const record::Table& JSONTable(const Entry*) {
    static constexpr record::Field kFields[] = {record::F<&Entry::ID>("ID"), record::F<&Entry::Name>("Name"),
                                                record::F<&Entry::City>("City"), record::F<&Entry::Count>("Count")};
    static constexpr record::Table kTable{"Entry", kFields};
    return kTable;
}

constexpr const char* kTable = "bench_autoquery";

std::string Env(const char* k) {
    const char* v = std::getenv(k);
    return v ? v : "";
}

// What both sides compute from the rows, so that they are shown to read the same.
struct Sum {
    std::int64_t ids = 0, counts = 0;
    std::size_t chars = 0;
    void Add(const Entry& e) {
        ids += e.ID;
        counts += e.Count;
        chars += e.Name.size() + e.City.size();
    }
    bool operator==(const Sum&) const = default;
};

// The table with the largest row count any benchmark asks for, made once; dropped at exit.
struct Fixture {
    std::optional<mariadb::DB> db;
    std::string error;
    std::int64_t rows = 0;

    ~Fixture() {
        if (db) (void)db->Exec(std::string("DROP TABLE IF EXISTS ") + kTable);
    }
};

Fixture& Shared(std::int64_t rows) {
    static Fixture f;
    if (f.rows >= rows || !f.error.empty()) return f;
    if (Env("ZV_TEST_MARIADB_HOST").empty()) {
        f.error = "no MariaDB test server (ZV_TEST_MARIADB_*)";
        return f;
    }
    if (!f.db) {
        // The zone warning of a server without zone tables is no benchmark output.
        lib::log::SetDefaultWriter({lib::log::Level::Fatal});
        auto db =
            mariadb::New(Env("ZV_TEST_MARIADB_HOST") + ":" + Env("ZV_TEST_MARIADB_PORT"), Env("ZV_TEST_MARIADB_USER"),
                         Env("ZV_TEST_MARIADB_PASSWORD"), Env("ZV_TEST_MARIADB_DB"), false);
        if (!db) {
            f.error = db.error().Text();
            return f;
        }
        f.db = std::move(*db);
    }
    auto ok = f.db->Exec(std::string("DROP TABLE IF EXISTS ") + kTable);
    if (ok) {
        ok = f.db->Exec(std::string("CREATE TABLE ") + kTable +
                        " (ID BIGINT PRIMARY KEY, Name VARCHAR(40), City VARCHAR(40), Count INT)");
    }
    auto tx = f.db->Begin();
    for (std::int64_t i = 1; ok && tx && i <= rows; ++i) {
        Entry e{i, "Participant " + std::to_string(i), i % 3 == 0 ? "Graz" : "Sankt Johann im Pongau", i * 7 % 1000};
        auto done = tx->Exec(std::string("INSERT INTO ") + kTable + " (ID,Name,City,Count) VALUES (?,?,?,?)",
                             {e.ID, e.Name, e.City, e.Count});
        if (!done) ok = std::unexpected(done.error());
    }
    if (tx && ok) {
        if (auto c = tx->Commit(); !c) ok = std::unexpected(c.error());
    }
    if (!tx)
        f.error = tx.error().Text();
    else if (!ok)
        f.error = ok.error().Text();
    else
        f.rows = rows;
    return f;
}

std::optional<Sum> AutoQueryRows(const mariadb::DB& db, std::int64_t rows) {
    Entry e;
    Sum sum;
    auto ok = db.AutoQuery(e, kTable, "ID<=?", {rows}, "", 0, [&] { sum.Add(e); });
    if (!ok) return std::nullopt;
    return sum;
}

// The baseline: one connection, one prepared statement per run, fetched into fixed buffers.
class Bare {
public:
    Bare() : conn_(mysql_init(nullptr)) {
        const unsigned protocol = MYSQL_PROTOCOL_TCP;
        mysql_optionsv(conn_, MYSQL_OPT_PROTOCOL, &protocol);
        mysql_optionsv(conn_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        ok_ = mysql_real_connect(conn_, Env("ZV_TEST_MARIADB_HOST").c_str(), Env("ZV_TEST_MARIADB_USER").c_str(),
                                 Env("ZV_TEST_MARIADB_PASSWORD").c_str(), Env("ZV_TEST_MARIADB_DB").c_str(),
                                 unsigned(std::atoi(Env("ZV_TEST_MARIADB_PORT").c_str())), nullptr, 0) != nullptr;
    }
    ~Bare() { mysql_close(conn_); }

    std::optional<Sum> Rows(std::int64_t rows) {
        if (!ok_) return std::nullopt;
        MYSQL_STMT* stmt = mysql_stmt_init(conn_);
        const std::string sql = std::string("SELECT ID,Name,City,Count FROM ") + kTable + " WHERE ID<=?";
        std::optional<Sum> out;
        long long limit = rows;
        MYSQL_BIND param{};
        param.buffer_type = MYSQL_TYPE_LONGLONG;
        param.buffer = &limit;
        long long id = 0, count = 0;
        char name[64], city[64];
        unsigned long lengths[4] = {};
        my_bool nulls[4] = {};
        MYSQL_BIND res[4] = {};
        res[0].buffer_type = MYSQL_TYPE_LONGLONG;
        res[0].buffer = &id;
        res[1].buffer_type = MYSQL_TYPE_STRING;
        res[1].buffer = name;
        res[1].buffer_length = sizeof name;
        res[2].buffer_type = MYSQL_TYPE_STRING;
        res[2].buffer = city;
        res[2].buffer_length = sizeof city;
        res[3].buffer_type = MYSQL_TYPE_LONGLONG;
        res[3].buffer = &count;
        for (int i = 0; i < 4; ++i) {
            res[i].length = &lengths[i];
            res[i].is_null = &nulls[i];
        }
        if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) == 0 && mysql_stmt_bind_param(stmt, &param) == 0 &&
            mysql_stmt_execute(stmt) == 0 && mysql_stmt_bind_result(stmt, res) == 0) {
            Entry e;
            Sum sum;
            while (mysql_stmt_fetch(stmt) == 0) {
                e.ID = id;
                e.Name.assign(name, lengths[1]);
                e.City.assign(city, lengths[2]);
                e.Count = count;
                sum.Add(e);
            }
            out = sum;
        }
        mysql_stmt_close(stmt);
        return out;
    }

private:
    MYSQL* conn_;
    bool ok_ = false;
};

bool SameResult(benchmark::State& state, Fixture& f, Bare& bare) {
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return false;
    }
    const auto ours = AutoQueryRows(*f.db, state.range(0));
    const auto theirs = bare.Rows(state.range(0));
    if (!ours || !theirs || !(*ours == *theirs) || theirs->ids == 0) {
        state.SkipWithError("AutoQuery and the bare loop read different rows");
        return false;
    }
    return true;
}

void BM_AutoQueryRows(benchmark::State& state) {
    Fixture& f = Shared(state.range(0));
    Bare bare;
    if (!SameResult(state, f, bare)) return;
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) benchmark::DoNotOptimize(AutoQueryRows(*f.db, state.range(0)));
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AutoQueryRows)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BarePreparedLoop(benchmark::State& state) {
    Fixture& f = Shared(state.range(0));
    Bare bare;
    if (!SameResult(state, f, bare)) return;
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) benchmark::DoNotOptimize(bare.Rows(state.range(0)));
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BarePreparedLoop)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
