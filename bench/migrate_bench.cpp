// Opening an event file of 100,000 participants: once in an old layout that every migration step has to
// change (custom-field values re-keyed, columns added and filled), and once already up to date, which is
// the cost every open pays for the checks.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace {

namespace fs = std::filesystem;
using qelserver::database::sqlite::SQLite;

constexpr int kParticipants = 100'000;

void rawExec(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        std::fprintf(stderr, "setup failed: %s\n", msg ? msg : "?");
        std::abort();
    }
    sqlite3_close(db);
}

// A folder with the old-layout file "old.qel" and the same file migrated, "current.qel".
const fs::path& templates() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("migrate_bench_" + std::to_string(::getpid()));
        fs::remove_all(d);
        fs::create_directories(d);
        std::atexit([] { fs::remove_all(templates()); });
        const std::string old = (d / "old.qel").string();
        if (!SQLite(old).Create()) std::abort();
        rawExec(old,
                "BEGIN;"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)"
                " INSERT INTO participants (ID, Bib, Lastname, Firstname) SELECT i, i, 'Name' || i, 'First' FROM n;"
                "INSERT INTO customFields (ID, Name) VALUES (1, 'shirt');"
                "DROP TABLE customFieldValues;"
                "CREATE TABLE customFieldValues (FieldID INTEGER NOT NULL, PID INTEGER NOT NULL, Value TEXT NOT NULL"
                " DEFAULT '', PRIMARY KEY (PID, FieldID));"
                "INSERT INTO customFieldValues (FieldID, PID, Value) SELECT 1, ID, 'M' FROM participants;"
                "ALTER TABLE participants DROP COLUMN OPJSON;"
                "ALTER TABLE entryfees DROP COLUMN OrderPos;"
                "ALTER TABLE contests DROP COLUMN Color;"
                "ALTER TABLE vouchers DROP COLUMN Contests;"
                "ALTER TABLE tableValues DROP COLUMN SValue;"
                "COMMIT");
        const std::string current = (d / "current.qel").string();
        fs::copy_file(old, current);
        SQLite store(current);
        if (!store.Open()) std::abort();
        (void)store.Close();
        return d;
    }();
    return dir;
}

void openCopy(benchmark::State& state, const char* source) {
    const fs::path from = templates() / source;
    const std::string work = (templates() / "work.qel").string();
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(from, work, fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        SQLite store(work);
        if (auto r = store.Open(); !r) state.SkipWithError(r.error().Text().c_str());
        (void)store.Close();
    }
    state.counters["participants"] = kParticipants;
}

void BM_OpenAndMigrateOldLayout(benchmark::State& state) { openCopy(state, "old.qel"); }
BENCHMARK(BM_OpenAndMigrateOldLayout)->Unit(benchmark::kMillisecond);

void BM_OpenCurrentLayout(benchmark::State& state) { openCopy(state, "current.qel"); }
BENCHMARK(BM_OpenCurrentLayout)->Unit(benchmark::kMillisecond);

}  // namespace
