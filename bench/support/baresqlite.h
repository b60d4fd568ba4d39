// baresqlite: a benchmark's own SQLite connection with the event store's settings, the baseline that
// the store's figures are measured against. Any failure ends the benchmark: its figures would mean
// nothing.
//
//   bench::support::BareSQLite bare(path);
//   sqlite3_stmt* st = bare.Prepare(bench::support::kBareRawDataInsert);
//   bare.Exec("BEGIN IMMEDIATE");
//   bench::support::BindRawDataRow(st, "Finish", pid, time.Raw(), passing, 1, false, received, utc);
//   bare.Step(st);
//   bare.Exec("COMMIT");
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "eventmodel/timing.h"

namespace bench::support {

[[noreturn]] inline void BareFailed(const char* what) {
    std::fprintf(stderr, "bare SQLite: %s\n", what);
    std::abort();
}

class BareSQLite {
public:
    // Opens the file as the store does: no mutex of SQLite's own, a busy timeout, foreign keys,
    // temporary storage in memory, the rollback journal deleted at commit, synchronous FULL.
    explicit BareSQLite(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            BareFailed("cannot open");
        sqlite3_busy_timeout(db_, 5000);
        Exec(
            "PRAGMA foreign_keys = ON; PRAGMA temp_store = MEMORY; PRAGMA journal_mode = DELETE; "
            "PRAGMA synchronous = FULL");
    }
    ~BareSQLite() { sqlite3_close(db_); }
    BareSQLite(const BareSQLite&) = delete;
    BareSQLite& operator=(const BareSQLite&) = delete;

    sqlite3* DB() const noexcept { return db_; }
    void Exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) BareFailed(sqlite3_errmsg(db_));
    }
    // Returns the statement, kept for reuse; the caller finalises it.
    sqlite3_stmt* Prepare(const char* sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
            BareFailed(sqlite3_errmsg(db_));
        return st;
    }
    // Runs a statement that returns no rows, then resets it for the next bindings.
    void Step(sqlite3_stmt* st) {
        if (sqlite3_step(st) != SQLITE_DONE) BareFailed(sqlite3_errmsg(db_));
        sqlite3_reset(st);
    }

private:
    sqlite3* db_ = nullptr;
};

// Binds the text without a copy: it must outlive the statement's next step.
inline void BindText(sqlite3_stmt* st, int i, std::string_view s) {
    sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
}

// The raw-data insert of the store, every column after ID.
inline constexpr const char* kBareRawDataInsert =
    "INSERT INTO rawdata (TimingPoint, PID, Time, DeviceID, DeviceName, Hits, RSSI, LoopID, ChannelID, OrderID, "
    "WakeupCounter, Battery, Temperature, StatusFlags, Result, Invalid, Transponder, Latitude, Longitude, Port, "
    "IsMarker, FileNo, PassingNo, Customer, Received, UTCTime) "
    "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

// Binds one row of kBareRawDataInsert; the two timestamps come as the texts the store writes.
inline void BindRawDataRow(sqlite3_stmt* st, std::string_view timingPoint, std::int64_t pid, std::int64_t time,
                           const eventmodel::Passing& p, std::int64_t result, bool invalid, std::string_view received,
                           std::string_view utc) {
    BindText(st, 1, timingPoint);
    sqlite3_bind_int64(st, 2, pid);
    sqlite3_bind_int64(st, 3, time);
    BindText(st, 4, p.DeviceID);
    BindText(st, 5, p.DeviceName);
    sqlite3_bind_int64(st, 6, p.Hits);
    sqlite3_bind_int64(st, 7, p.RSSI);
    sqlite3_bind_int64(st, 8, p.LoopID);
    sqlite3_bind_int64(st, 9, p.Channel);
    sqlite3_bind_int64(st, 10, p.OrderID);
    sqlite3_bind_int64(st, 11, p.WakeupCounter);
    sqlite3_bind_int64(st, 12, p.Battery.Raw());
    sqlite3_bind_int64(st, 13, p.Temperature);
    sqlite3_bind_int64(st, 14, p.StatusFlags);
    sqlite3_bind_int64(st, 15, result);
    sqlite3_bind_int64(st, 16, invalid ? 1 : 0);
    BindText(st, 17, p.Transponder);
    sqlite3_bind_double(st, 18, p.Position.Latitude);
    sqlite3_bind_double(st, 19, p.Position.Longitude);
    sqlite3_bind_int64(st, 20, p.Port);
    sqlite3_bind_int64(st, 21, p.IsMarker ? 1 : 0);
    sqlite3_bind_int64(st, 22, p.FileNo);
    sqlite3_bind_int64(st, 23, p.PassingNo);
    sqlite3_bind_int64(st, 24, p.Customer);
    BindText(st, 25, received);
    BindText(st, 26, utc);
}

}  // namespace bench::support
