// The table rawdata: raw timing data (passings), its schema and its operations.
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kRawDataSchema = R"sql(CREATE TABLE IF NOT EXISTS rawdata (
	ID INTEGER NOT NULL UNIQUE,
	TimingPoint TEXT NOT NULL DEFAULT '',
	PID INTEGER NOT NULL DEFAULT 0,
	Time INTEGER NOT NULL DEFAULT 0,
	DeviceID TEXT NOT NULL DEFAULT '',
	DeviceName TEXT NOT NULL DEFAULT '',
	Hits INTEGER NOT NULL DEFAULT 0,
	RSSI INTEGER NOT NULL DEFAULT 0,
	LoopID INTEGER NOT NULL DEFAULT 0,
	ChannelID INTEGER NOT NULL DEFAULT 0,
	OrderID INTEGER NOT NULL DEFAULT 0,
	WakeupCounter INTEGER NOT NULL DEFAULT 0,
	Battery INTEGER NOT NULL DEFAULT 0,
	Temperature INTEGER NOT NULL DEFAULT 0,
	StatusFlags INTEGER NOT NULL DEFAULT 0,
	Result INTEGER NOT NULL DEFAULT 0,
	Invalid BOOLEAN NOT NULL DEFAULT 0,
	Transponder TEXT NOT NULL DEFAULT '',
	Latitude FLOAT NOT NULL DEFAULT 0,
	Longitude FLOAT NOT NULL DEFAULT 0,
	Port INTEGER NOT NULL DEFAULT 0,
	IsMarker BOOLEAN NOT NULL DEFAULT 0,
	FileNo INTEGER NOT NULL DEFAULT 0,
	PassingNo INTEGER NOT NULL DEFAULT 0,
	Customer INTEGER NOT NULL DEFAULT 0,
	Received TIMESTAMP NOT NULL DEFAULT '0000-00-00 00:00:00',
	UTCTime TIMESTAMP NOT NULL DEFAULT '0000-00-00 00:00:00',
	PRIMARY KEY (ID AUTOINCREMENT)
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_rawdata_all2 ON rawdata (TimingPoint, PID, Transponder, Time);
CREATE INDEX IF NOT EXISTS idx_rawdata_Deviceid ON rawdata (DeviceID);
CREATE INDEX IF NOT EXISTS idx_rawdata_hits ON rawdata (Hits);
CREATE INDEX IF NOT EXISTS idx_rawdata_pid ON rawdata (PID);
CREATE INDEX IF NOT EXISTS idx_rawdata_orderid ON rawdata (OrderID);
CREATE INDEX IF NOT EXISTS idx_rawdata_port ON rawdata (Port);
CREATE INDEX IF NOT EXISTS idx_rawdata_result ON rawdata (Result);
CREATE INDEX IF NOT EXISTS idx_rawdata_timingpoint ON rawdata (TimingPoint);
CREATE INDEX IF NOT EXISTS idx_rawdata_ismarker ON rawdata (TimingPoint);
)sql";

}  // namespace qelserver::database::sqlite::internal

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "eventmodel/timing.h"
#include "qelserver/pkg/database/sqlite/internal/rawdata_filter.h"
#include "qelserver/pkg/database/sqlite/internal/values.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace qelserver::database::sqlite {

namespace {

namespace errors = lib::log::errors;
using eventmodel::RawData;
using eventmodel::RawDataReduced;
using eventmodel::record::Timestamp;

// The columns of a full-row read, in table order.
constexpr std::array<std::string_view, 27> kRawDataColumns = {
    "ID",          "TimingPoint", "PID",       "Time",        "DeviceID",      "DeviceName", "Hits",
    "RSSI",        "LoopID",      "ChannelID", "OrderID",     "WakeupCounter", "Battery",    "Temperature",
    "StatusFlags", "Result",      "Invalid",   "Transponder", "Latitude",      "Longitude",  "Port",
    "IsMarker",    "FileNo",      "PassingNo", "Customer",    "Received",      "UTCTime",
};

constexpr std::string_view kRawDataSelectAll =
    "SELECT ID, TimingPoint, PID, Time, DeviceID, DeviceName, Hits, RSSI, LoopID, ChannelID, OrderID, "
    "WakeupCounter, Battery, Temperature, StatusFlags, Result, Invalid, Transponder, Latitude, Longitude, Port, "
    "IsMarker, FileNo, PassingNo, Customer, Received, UTCTime FROM rawdata";

// Prepared once per store and kept: a write job files every passing through the first.
const FixedSQL kRawDataInsert(
    "INSERT INTO rawdata (TimingPoint, PID, Time, DeviceID, DeviceName, Hits, RSSI, LoopID, ChannelID, OrderID, "
    "WakeupCounter, Battery, Temperature, StatusFlags, Result, Invalid, Transponder, Latitude, Longitude, Port, "
    "IsMarker, FileNo, PassingNo, Customer, Received, UTCTime) "
    "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
const FixedSQL kRawDataFind(
    "SELECT COUNT(ID), ID FROM rawdata WHERE (TimingPoint = ? AND PID = ? AND Transponder = ? AND Time = ?)");
const FixedSQL kRawDataByPID(std::string(kRawDataSelectAll) + " WHERE PID = ? ORDER BY ID");
const FixedSQL kRawDataByID(std::string(kRawDataSelectAll) + " WHERE ID = ? ORDER BY ID");
// In the table's order: sorted here, not through the index of (TimingPoint, PID, Transponder, Time) and a
// sort of each group, which look up every row from the index and took longer than the whole read.
const FixedSQL kRawDataFillCache(
    "SELECT TimingPoint, PID, Time, Invalid, OrderID, Result, IsMarker, RSSI FROM rawdata");
const FixedSQL kRawDataUpdatePID("UPDATE rawdata SET PID = ? WHERE ID = ?");
const FixedSQL kRawDataUpdateResult("UPDATE rawdata SET Result = ? WHERE ID = ?");
const FixedSQL kRawDataDeleteByID("DELETE FROM rawdata WHERE ID = ?");
const FixedSQL kRawDataDeleteByTimingPoint("DELETE FROM rawdata WHERE TimingPoint = ?");
const FixedSQL kRawDataDeleteAll("DELETE FROM rawdata");
const FixedSQL kRawDataMaxID("SELECT IFNULL(MAX(ID), 0) FROM rawdata");

constexpr const char* kNil = "<nil>";  // a failed statement's result, as messages print it

// Reads the 27 columns of a full row through `scan` (a Row's or a materialised row's Scan).
template <class ScanFn>
Result<void> scanRawData(ScanFn&& scan, RawData& rd) {
    auto& p = rd.Passing;
    std::int64_t time = 0, loop = 0, channel = 0, battery = 0;
    eventmodel::sqlvalue::TimePoint received{}, utc{};
    if (auto r = scan(rd.ID, rd.TimingPoint, rd.PID, time, p.DeviceID, p.DeviceName, p.Hits, p.RSSI, loop, channel,
                      p.OrderID, p.WakeupCounter, battery, p.Temperature, p.StatusFlags, rd.Result, rd.Invalid,
                      p.Transponder, p.Position.Latitude, p.Position.Longitude, p.Port, p.IsMarker, p.FileNo,
                      p.PassingNo, p.Customer, received, utc);
        !r)
        return r;
    rd.Time = Decimal::FromRaw(time);
    p.Battery = Decimal::FromRaw(battery);
    p.LoopID = static_cast<std::uint8_t>(loop & 0xFF);  // a file may hold larger numbers: keep the byte
    p.Channel = static_cast<std::uint8_t>(channel & 0xFF);
    p.Received = internal::TimestampFromColumn(received);
    p.UTCTime = internal::TimestampFromColumn(utc);
    return {};
}

// Runs a full-row query (a text with its values, or a FixedSQL with its Args) and returns its rows as new
// records. A failed read of a row is returned as it is; a failure of the statement itself with "query
// failed".
template <class SQL, class Args>
Result<Refs<RawData>> loadRawData(SQLite& store, const SQL& sql, Args args) {
    return store.InStatementLevel([&]() -> Result<Refs<RawData>> {
        Refs<RawData> out;
        bool readFailed = false;
        auto r = store.QueryEach(sql, args, [&](const Row& row) -> Result<void> {
            auto rd = std::make_shared<RawData>();
            auto scanned = scanRawData([&](auto&... v) { return row.Scan(v...); }, *rd);
            if (!scanned) return readFailed = true, scanned;
            out.push_back(std::move(rd));
            return {};
        });
        if (!r) return std::unexpected(readFailed ? r.error() : errors::WithMsg(r.error(), "query failed"));
        return out;
    });
}

// The distinct values of one column, ascending.
template <class T>
Result<std::vector<T>> distinctRawData(SQLite& store, std::string_view column) {
    auto st = Builder::Select({column}).From("rawdata").OrderBy(fmt::format("[{}] ASC", column)).Build();
    if (!st) return std::unexpected(errors::WithMsg(st.error(), "build query failed"));
    st->sql.replace(0, 6, "SELECT DISTINCT");
    return store.InStatementLevel([&]() -> Result<std::vector<T>> {
        std::vector<T> out;
        bool readFailed = false;
        auto r = store.QueryEach(st->sql, st->args, [&](const Row& row) -> Result<void> {
            T v{};
            if (auto s = row.Scan(v); !s) return readFailed = true, s;
            out.push_back(std::move(v));
            return {};
        });
        if (!r) return std::unexpected(readFailed ? r.error() : errors::WithMsg(r.error(), "query failed"));
        return out;
    });
}

}  // namespace

Result<Refs<RawData>> SQLite::RawDataLoad(const std::vector<dbmodel::RawDataOption>& options) {
    const auto o = dbmodel::Apply<dbmodel::RawDataOptions>(options);
    auto b = Builder::Select(std::span<const std::string_view>(kRawDataColumns)).From("rawdata");
    internal::ApplyRawDataColumnFilterSelect(b, o);
    auto order = internal::RawDataSortTerms(o);
    if (!order) return std::unexpected(errors::WithMsg(order.error(), "build query failed"));
    b.OrderBy(*order);
    if (o.LimitFilter) {
        constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
        b.Limit(std::int64_t(std::min(o.LimitOffset, kMax))).Offset(std::int64_t(std::min(o.LimitStart, kMax)));
    }
    auto st = b.Build();
    if (!st) return std::unexpected(errors::WithMsg(st.error(), "build query failed"));
    return loadRawData(*this, st->sql, std::span<const Value>(st->args));
}

Result<std::int64_t> SQLite::RawDataCount(const std::vector<dbmodel::RawDataOption>& options) {
    const auto o = dbmodel::Apply<dbmodel::RawDataOptions>(options);
    auto b = Builder::Select({"ID"}).From("rawdata");
    internal::ApplyRawDataColumnFilterSelect(b, o);
    auto st = b.Build();
    if (!st) return std::unexpected(errors::WithMsg(st.error(), "build query failed"));
    st->sql.replace(0, std::string_view("SELECT [ID]").size(), "SELECT COUNT(ID)");
    return InStatementLevel([&]() -> Result<std::int64_t> {
        std::int64_t n = 0;
        auto row = QueryRow(st->sql, st->args);
        if (!row) return std::unexpected(errors::WithMsg(row.error(), "could not count"));
        if (auto r = Scan(std::span<const Value>(*row), n); !r)
            return std::unexpected(errors::WithMsg(r.error(), "could not count"));
        return n;
    });
}

Result<Refs<RawData>> SQLite::RawDataByPID(std::int64_t pid) {
    const Arg args[] = {pid};
    return loadRawData(*this, kRawDataByPID, std::span<const Arg>(args));
}

Result<RawData> SQLite::RawDataByID(std::int64_t id) {
    return InStatementLevel([&]() -> Result<RawData> {
        auto row = QueryRow(kRawDataByID, {id});
        if (!row) return std::unexpected(row.error());  // also "sql: no rows in result set", unchanged
        RawData rd;
        auto r = scanRawData([&](auto&... v) { return Scan(std::span<const Value>(*row), v...); }, rd);
        if (!r) return std::unexpected(r.error());
        return rd;
    });
}

Result<Refs<RawDataReduced>> SQLite::RawDataFillCache() {
    auto loaded =
        LoadAll<RawDataReduced>(kRawDataFillCache, "rawdata", [](const Row& row, RawDataReduced& rd) -> Result<void> {
            std::int64_t time = 0;
            if (auto s =
                    row.Scan(rd.TimingPoint, rd.PID, time, rd.Invalid, rd.OrderID, rd.Result, rd.IsMarker, rd.RSSI);
                !s)
                return s;
            rd.Time = Decimal::FromRaw(time);
            return {};
        });
    if (!loaded) return loaded;
    // By timing point (byte order, as SQLite compares texts), participant and time; equal ones in the
    // order they were written.
    std::stable_sort(loaded->begin(), loaded->end(), [](const auto& a, const auto& b) {
        if (const int c = a->TimingPoint.compare(b->TimingPoint); c != 0) return c < 0;
        if (a->PID != b->PID) return a->PID < b->PID;
        return a->Time < b->Time;
    });
    return loaded;
}

Result<FoundID> SQLite::RawDataFind(const std::string& timingPoint, std::int64_t pid, const std::string& transponder,
                                    Decimal time) {
    return InStatementLevel([&]() -> Result<FoundID> {
        auto row = QueryRow(kRawDataFind, {timingPoint, pid, transponder, time.Raw()});
        if (!row) return std::unexpected(errors::WithMsg(row.error(), "could not count, check if id is valid"));
        // The ID is NULL when nothing matches: read the count first.
        std::int64_t count = 0;
        std::optional<std::int64_t> id;
        if (auto r = Scan(std::span<const Value>(*row), count, id); !r)
            return std::unexpected(errors::WithMsg(r.error(), "could not count, check if id is valid"));
        if (count == 0 || !id) return FoundID{};
        return FoundID{*id, true};
    });
}

Result<std::int64_t> SQLite::RawDataCreate(const RawData& rd) {
    // Bound straight from the record: texts by reference, the two time stamps written on the stack.
    const auto& p = rd.Passing;
    const TimeText received = internal::TimestampColumnText(p.Received);
    const TimeText utc = internal::TimestampColumnText(p.UTCTime);
    const std::array<Arg, 26> args = {
        rd.TimingPoint,
        rd.PID,
        rd.Time.Raw(),
        p.DeviceID,
        p.DeviceName,
        p.Hits,
        p.RSSI,
        p.LoopID,
        p.Channel,
        p.OrderID,
        p.WakeupCounter,
        p.Battery.Raw(),
        p.Temperature,
        p.StatusFlags,
        rd.Result,
        rd.Invalid,
        p.Transponder,
        p.Position.Latitude,
        p.Position.Longitude,
        p.Port,
        p.IsMarker,
        p.FileNo,
        p.PassingNo,
        p.Customer,
        received,
        utc,
    };
    // One statement: inside a write job's transaction it needs no savepoint of its own.
    return InStatementLevel([&]() -> Result<std::int64_t> {
        auto res = Exec(kRawDataInsert, args);
        if (res) return res->lastInsertID;
        // Same timing point, participant, transponder and time (idx_rawdata_all2): stored already.
        if (res.error().Text().starts_with("UNIQUE constraint failed")) return 0;
        return std::unexpected(res.error());
    });
}

Result<void> SQLite::RawDataUpdatePID(std::int64_t id, std::int64_t pid) {
    return InStatementLevel([&]() -> Result<void> {
        if (auto r = Exec(kRawDataUpdatePID, {pid, id}); !r)
            return std::unexpected(errors::WithMsg(r.error(), fmt::format("update failed: {}", kNil)));
        return {};
    });
}

Result<void> SQLite::RawDataUpdateResult(std::int64_t id, std::int64_t result) {
    return InStatementLevel([&]() -> Result<void> {
        if (auto r = Exec(kRawDataUpdateResult, {result, id}); !r)
            return std::unexpected(errors::WithMsg(r.error(), fmt::format("update failed: {}", kNil)));
        return {};
    });
}

Result<void> SQLite::RawDataBulkUpdateInvalid(const std::vector<std::int64_t>& ids, bool invalid) {
    if (ids.empty()) return {};
    const std::string sql = "UPDATE rawdata SET Invalid = ? WHERE " + internal::intsToWhereClause("ID", ids);
    return InStatementLevel([&]() -> Result<void> {
        if (auto r = Exec(sql, {std::int64_t{invalid ? 1 : 0}}); !r)
            return std::unexpected(errors::WithMsg(r.error(), fmt::format("update failed: {}", kNil)));
        return {};
    });
}

Result<void> SQLite::RawDataBulkUpdateTimingPoint(const std::vector<std::int64_t>& ids,
                                                  const std::string& timingPoint) {
    if (ids.empty()) return {};
    const std::string sql = "UPDATE rawdata SET TimingPoint = ? WHERE " + internal::intsToWhereClause("ID", ids);
    return InStatementLevel([&]() -> Result<void> {
        if (auto r = Exec(sql, {timingPoint}); !r)
            return std::unexpected(errors::WithMsg(r.error(), fmt::format("update failed: {}", kNil)));
        return {};
    });
}

Result<void> SQLite::RawDataDeleteByPID(const std::vector<std::int64_t>& pids) {
    // Long lists go in chunks within one level, below the file's limit of bound values.
    return InChunks(std::span<const std::int64_t>(pids), [&](std::span<const std::int64_t> chunk) -> Result<void> {
        auto st = Builder::Delete("rawdata").WhereIn("PID", chunk).Build();
        if (!st) return std::unexpected(errors::WithMsg(st.error(), "query build failed: "));
        if (auto r = Exec(*st); !r)
            return std::unexpected(errors::WithMsgf(r.error(), "could not delete pid [%d] %s", pids, kNil));
        return {};
    });
}

Result<void> SQLite::RawDataDeleteByID(std::int64_t id) {
    return InStatementLevel([&]() -> Result<void> {
        if (auto r = Exec(kRawDataDeleteByID, {id}); !r)
            return std::unexpected(errors::WithMsgf(r.error(), "could not delete id [%d] %s", id, kNil));
        return {};
    });
}

Result<void> SQLite::RawDataDeleteByTimingPoint(const std::string& timingPoint) {
    return InStatementLevel([&]() -> Result<void> {
        if (auto r = Exec(kRawDataDeleteByTimingPoint, {timingPoint}); !r)
            return std::unexpected(
                errors::WithMsgf(r.error(), "could not delete timing point[%s] %s", timingPoint, kNil));
        return {};
    });
}

Result<void> SQLite::RawDataDeleteAll() {
    return InStatementLevel([&]() -> Result<void> {
        if (auto r = Exec(kRawDataDeleteAll); !r)
            return std::unexpected(errors::WithMsgf(r.error(), "could not delete all raw data %s", kNil));
        return {};
    });
}

Result<void> SQLite::RawDataDeleteWithOptions(const std::vector<dbmodel::RawDataOption>& options) {
    const auto o = dbmodel::Apply<dbmodel::RawDataOptions>(options);
    auto b = Builder::Delete("rawdata");
    // Refuses options without any criterion: they would empty the table.
    if (auto r = internal::ApplyRawDataColumnFilterDelete(b, o); !r) return r;
    auto st = b.Build();
    if (!st) return std::unexpected(errors::WithMsg(st.error(), "query build failed: "));
    return InStatementLevel([&]() -> Result<void> {
        if (auto r = Exec(*st); !r)
            return std::unexpected(errors::WithMsgf(r.error(), "could not delete all raw data %s", kNil));
        return {};
    });
}

Result<std::vector<Decimal>> SQLite::RawDataDistinctBatteryValues() {
    auto raw = distinctRawData<std::int64_t>(*this, "Battery");
    if (!raw) return std::unexpected(raw.error());
    std::vector<Decimal> out;
    out.reserve(raw->size());
    for (std::int64_t v : *raw) out.push_back(Decimal::FromRaw(v));
    return out;
}

Result<std::vector<std::string>> SQLite::RawDataDistinctDeviceIDValues() {
    return distinctRawData<std::string>(*this, "DeviceID");
}

Result<std::vector<std::int64_t>> SQLite::RawDataDistinctHitsValues() {
    return distinctRawData<std::int64_t>(*this, "Hits");
}

Result<std::vector<std::int64_t>> SQLite::RawDataDistinctOrderIDValues() {
    return distinctRawData<std::int64_t>(*this, "OrderID");
}

Result<std::vector<std::int64_t>> SQLite::RawDataDistinctRSSIValues() {
    return distinctRawData<std::int64_t>(*this, "RSSI");
}

Result<std::int64_t> SQLite::RawDataMaxID() {
    return InStatementLevel([&]() -> Result<std::int64_t> {
        std::int64_t id = 0;
        auto row = QueryRow(kRawDataMaxID);
        if (!row) return std::unexpected(errors::WithMsg(row.error(), "could not read maxID"));
        if (auto r = Scan(std::span<const Value>(*row), id); !r)
            return std::unexpected(errors::WithMsg(r.error(), "could not read maxID"));
        return id;
    });
}

}  // namespace qelserver::database::sqlite
