// Migrations: bring an event file written by an older version to the current layout on every open.
//
// Every step runs in one transaction level of its own (its ALTER together with the copy that fills the
// new column), so a step either happens whole or not at all: a file that stopped half-way is finished by
// the next open. Whether a column is already there is read from the file's own table layout, never
// guessed from an error text. A step that fails ends the migration; the steps before it stay done.
//
// The layout is read once per open (one query); a step opens its level only when the layout says it
// has something to do, so a file that is up to date costs that query and nothing more.
#include <sqlite3.h>

#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "eventmodel/variant/json.h"
#include "lib/log/log.h"
#include "qelserver/pkg/database/sqlite/internal/db.h"
#include "qelserver/pkg/database/sqlite/internal/schema.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace qelserver::database::sqlite {

namespace {

namespace merrors = lib::log::errors;

// True when `table` of the file has a column `column` (SQLite compares column names without case).
Result<bool> migrateHasColumn(SQLite& db, std::string_view table, std::string_view column) {
    const Value args[] = {std::string(table), std::string(column)};
    auto row = db.QueryRow("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ? COLLATE NOCASE", args);
    if (!row) return std::unexpected(row.error());
    std::int64_t n = 0;
    if (auto r = Scan(*row, n); !r) return std::unexpected(r.error());
    return n > 0;
}

// Returns the one integer of a query.
Result<std::int64_t> migrateCount(SQLite& db, std::string_view sql) {
    auto row = db.QueryRow(sql);
    if (!row) return std::unexpected(row.error());
    std::int64_t n = 0;
    if (auto r = Scan(*row, n); !r) return std::unexpected(r.error());
    return n;
}

// One added column: the ALTER that adds it and the statement that fills it for the rows already there.
struct MigrateColumn {
    std::string_view table;
    std::string_view column;
    std::string_view alter;
    std::string_view fill;  // empty: the default value is right for old rows
};

// Adds the column unless the table has it, filling it in the same level. Returns whether it was added.
Result<bool> migrateAddColumn(SQLite& db, const MigrateColumn& c) {
    auto has = migrateHasColumn(db, c.table, c.column);
    if (!has) return std::unexpected(has.error());
    if (*has) return false;
    if (auto r = db.Exec(c.alter); !r) return std::unexpected(r.error());
    if (!c.fill.empty())
        if (auto r = db.Exec(c.fill); !r) return std::unexpected(r.error());
    lib::log::Debug().Msgf("event file: added column %s to table %s", std::string(c.column), std::string(c.table));
    return true;
}

const std::string_view kTableValueTextColumns[] = {"SIndex1", "SIndex2", "SIndex3", "SIndex4", "SValue"};

// SQLite compares table, index and column names without ASCII case.
std::string foldName(std::string_view name) {
    std::string out(name);
    for (char& ch : out) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

// The file's tables with their CREATE statements and its index names, as read at one moment; columns
// are asked of SQLite's own schema, which a pragma query per table would parse again each time.
class Layout {
public:
    static Result<Layout> Read(SQLite& db, sqlite3* handle) {
        Layout l;
        l.handle_ = handle;
        auto objects = db.Query("SELECT type, name, sql FROM sqlite_schema WHERE type IN ('table', 'index')");
        if (!objects) return std::unexpected(merrors::WithMsg(objects.error(), "read the layout of the event file"));
        for (const auto& row : objects->rows) {
            std::string type, name;
            std::optional<std::string> sql;
            if (auto r = Scan(row, type, name, sql); !r) return std::unexpected(r.error());
            if (type == "index")
                l.indexes_.insert(foldName(name));
            else
                l.tables_.emplace(foldName(name), sql.value_or(""));
        }
        return l;
    }

    // The CREATE statement of the table, or null when the file has no such table.
    const std::string* TableSQL(std::string_view table) const {
        auto it = tables_.find(foldName(table));
        return it == tables_.end() ? nullptr : &it->second;
    }
    bool HasTable(std::string_view table) const { return TableSQL(table) != nullptr; }
    bool HasIndex(std::string_view index) const { return indexes_.contains(foldName(index)); }
    bool HasColumn(std::string_view table, std::string_view column) const {
        if (!HasTable(table)) return false;
        const std::string t(table), c(column);
        return sqlite3_table_column_metadata(handle_, "main", t.c_str(), c.c_str(), nullptr, nullptr, nullptr, nullptr,
                                             nullptr) == SQLITE_OK;
    }

private:
    sqlite3* handle_ = nullptr;
    std::map<std::string, std::string, std::less<>> tables_;
    std::set<std::string, std::less<>> indexes_;
};

}  // namespace

Result<void> SQLite::convert() {
    auto layout = Layout::Read(*this, db_->get());
    if (!layout) return std::unexpected(layout.error());
    // A step that changed the file leaves the layout read before it stale.
    const auto reread = [&]() -> Result<void> {
        auto again = Layout::Read(*this, db_->get());
        if (!again) return std::unexpected(again.error());
        *layout = std::move(*again);
        return {};
    };
    const auto addColumn = [&](const MigrateColumn& c) -> Result<bool> {
        if (layout->HasColumn(c.table, c.column)) return false;
        auto added = InLevel([&] { return migrateAddColumn(*this, c); });
        if (!added) return added;
        if (auto r = reread(); !r) return std::unexpected(r.error());
        return *added;
    };

    // 1. The custom-field values were once keyed (PID, FieldID); the key is (FieldID, PID) now.
    {
        const std::string* layoutSQL = layout->TableSQL("customFieldValues");
        if (layoutSQL == nullptr)
            return std::unexpected(merrors::WithMsg(merrors::New("the event file has no table customFieldValues"),
                                                    "read the layout of table customFieldValues"));
        if (layoutSQL->find("PRIMARY KEY (PID, FieldID)") != std::string::npos) {
            auto r = InLevel([&]() -> Result<void> {
                if (auto e = Exec("ALTER TABLE customFieldValues RENAME TO old_customFieldValues"); !e)
                    return std::unexpected(e.error());
                if (auto e = Exec(internal::kCustomFieldValuesSchema); !e) return std::unexpected(e.error());
                // By name: an old table may declare its columns in another order. Values of fields or
                // participants that no longer exist cannot be kept under the new foreign keys.
                auto total = migrateCount(*this, "SELECT COUNT(*) FROM old_customFieldValues");
                if (!total) return std::unexpected(total.error());
                auto copied = Exec(
                    "INSERT INTO customFieldValues (FieldID, PID, Value) SELECT FieldID, PID, Value FROM "
                    "old_customFieldValues WHERE FieldID IN (SELECT ID FROM customFields) AND PID IN "
                    "(SELECT ID FROM participants)");
                if (!copied) return std::unexpected(copied.error());
                if (copied->rowsAffected < *total)
                    lib::log::Warn().Msgf(
                        "event file: left out %d custom-field values of deleted fields or participants",
                        *total - copied->rowsAffected);
                if (auto e = Exec("DROP TABLE old_customFieldValues"); !e) return std::unexpected(e.error());
                return {};
            });
            if (!r) return r;
            lib::log::Info().Msg("event file: custom-field values keyed by field and participant");
            if (auto e = reread(); !e) return e;
        }
    }

    // 2.
    if (!layout->HasIndex("idx_customFieldValues_pid")) {
        if (auto r = Exec("CREATE INDEX IF NOT EXISTS idx_customFieldValues_pid ON customFieldValues (PID)"); !r)
            return std::unexpected(r.error());
        if (auto e = reread(); !e) return e;
    }

    // 3. The unique index of passings replaces the old plain one. Duplicates that the old index let in
    // would make its creation fail and the file unopenable: the first stored of each stays.
    if (!layout->HasIndex("idx_rawdata_all2") || layout->HasIndex("idx_rawdata_all")) {
        if (auto r = InLevel([&]() -> Result<void> {
                if (!layout->HasIndex("idx_rawdata_all2")) {
                    auto removed = Exec(
                        "DELETE FROM rawdata WHERE ID NOT IN (SELECT MIN(ID) FROM rawdata GROUP BY TimingPoint, PID, "
                        "Transponder, Time)");
                    if (!removed) return std::unexpected(removed.error());
                    if (removed->rowsAffected > 0)
                        lib::log::Warn().Msgf(
                            "event file: removed %d duplicate passings (same timing point, participant, "
                            "transponder and time), keeping the first stored of each",
                            removed->rowsAffected);
                }
                if (auto e =
                        Exec("DROP INDEX IF EXISTS idx_rawdata_all;CREATE UNIQUE INDEX IF NOT EXISTS idx_rawdata_all2 "
                             "ON rawdata (TimingPoint, PID, Transponder, Time)");
                    !e)
                    return std::unexpected(e.error());
                return {};
            });
            !r)
            return r;
        if (auto e = reread(); !e) return e;
    }

    // 4. to 8.
    static constexpr MigrateColumn kBeforeInvoices[] = {
        {"entryfees", "OrderPos", "ALTER TABLE entryfees ADD COLUMN OrderPos INTEGER NOT NULL DEFAULT 0",
         "UPDATE entryfees SET OrderPos = 100*ID WHERE OrderPos=0"},
        {"participants", "OPJSON", "ALTER TABLE participants ADD COLUMN OPJSON TEXT NOT NULL DEFAULT ''", {}},
        {"participants", "ForeignKey", "ALTER TABLE participants ADD COLUMN ForeignKey  TEXT NOT NULL DEFAULT ''", {}},
    };
    for (const auto& c : kBeforeInvoices)
        if (auto r = addColumn(c); !r) return std::unexpected(r.error());

    if (!layout->HasColumn("contests", "Color")) {
        if (auto r = InLevel([&]() -> Result<void> {
                auto added = migrateAddColumn(
                    *this, {"contests", "Color", "ALTER TABLE contests ADD COLUMN Color TEXT NOT NULL DEFAULT ''", {}});
                if (!added) return std::unexpected(added.error());
                if (*added)
                    if (auto m = migrateContestColorFromAttributes(); !m)
                        return std::unexpected(merrors::WithMsg(m.error(), "migrate contest color attribute"));
                return {};
            });
            !r)
            return r;
        if (auto e = reread(); !e) return e;
    }

    if (auto r = addColumn(
            {"timingpoints", "MinRSSI", "ALTER TABLE timingpoints ADD COLUMN MinRSSI INTEGER NOT NULL DEFAULT 0", {}});
        !r)
        return std::unexpected(r.error());

    // 9. and 10.: tables that older files lack altogether.
    for (const auto& table : internal::Tables()) {
        if (table.table != "invoices" && table.table != "invoiceSourceItems") continue;
        if (layout->HasTable(table.table)) continue;
        if (auto r = Exec(*table.createSQL); !r) {
            lib::log::Error().Err(r.error(), table.failureMessage);
            return std::unexpected(merrors::WithMsg(r.error(), std::string(table.failureMessage)));
        }
        if (auto e = reread(); !e) return e;
    }

    // 11. to 17.
    static constexpr MigrateColumn kAfterInvoices[] = {
        {"invoiceSourceItems",
         "Multiplication",
         "ALTER TABLE invoiceSourceItems ADD COLUMN Multiplication INTEGER NOT NULL DEFAULT 10000",
         {}},
        {"invoiceSourceItems",
         "IsProcessingFee",
         "ALTER TABLE invoiceSourceItems ADD COLUMN IsProcessingFee INTEGER NOT NULL DEFAULT 0",
         {}},
        {"vouchers", "Contests", "ALTER TABLE vouchers ADD COLUMN Contests TEXT NOT NULL DEFAULT ''",
         "UPDATE vouchers SET Contests =  Contest WHERE Contest != 0 AND Contests = ''"},
        {"results", "GroupName", "ALTER TABLE results ADD COLUMN GroupName TEXT NOT NULL DEFAULT ''", {}},
        {"rankings", "GroupName", "ALTER TABLE rankings ADD COLUMN GroupName TEXT NOT NULL DEFAULT ''", {}},
        {"exporters",
         "ProcessingDelay",
         "ALTER TABLE exporters ADD COLUMN ProcessingDelay INTEGER NOT NULL DEFAULT 0",
         {}},
        {"bibranges", "Disabled", "ALTER TABLE bibranges ADD COLUMN Disabled BOOL NOT NULL DEFAULT FALSE", {}},
    };
    for (const auto& c : kAfterInvoices)
        if (auto r = addColumn(c); !r) return std::unexpected(r.error());

    // 18.
    for (std::string_view column : kTableValueTextColumns)
        if (!layout->HasColumn("tableValues", column)) return InLevel([&] { return migrateTableValuesToText(); });
    return {};
}

Result<void> SQLite::migrateContestColorFromAttributes() {
    struct Colour {
        std::int64_t id;
        std::string colour;
    };
    std::vector<Colour> found;
    auto rows = Query("SELECT ID, Attributes FROM contests");
    if (!rows) return std::unexpected(rows.error());
    for (const auto& row : rows->rows) {
        std::int64_t id = 0;
        std::string attributes;
        if (!Scan(row, id, attributes)) continue;
        if (attributes.empty() || attributes == "{}") continue;
        const auto doc = nlohmann::json::parse(attributes, nullptr, false);
        if (!doc.is_object()) continue;
        for (const auto& [key, value] : doc.items()) {
            if (key.size() != 5) continue;
            std::string lower = key;
            for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            if (lower != "color") continue;
            // Only texts, numbers and booleans make a colour; the search goes on past any other value.
            if (!value.is_string() && !value.is_number() && !value.is_boolean()) continue;
            std::string colour = eventmodel::variant::ToVariant2(value, false).toString();
            if (!colour.empty()) found.push_back({id, std::move(colour)});
            break;
        }
    }
    for (const auto& c : found)
        if (auto r = Exec("UPDATE contests SET Color = ? WHERE ID = ?", {Value(c.colour), Value(c.id)}); !r)
            return std::unexpected(r.error());
    return {};
}

Result<void> SQLite::migrateTableValuesToText() {
    // Each missing text column is added; when any was, the integer keys and values are copied into the
    // rows whose texts are all still empty, so a file that has only some of the columns is finished too.
    bool added = false;
    for (std::string_view column : kTableValueTextColumns) {
        auto has = migrateHasColumn(*this, "tableValues", column);
        if (!has) return std::unexpected(has.error());
        if (*has) continue;
        if (auto r = Exec("ALTER TABLE tableValues ADD COLUMN " + std::string(column) + " TEXT NOT NULL DEFAULT ''");
            !r)
            return std::unexpected(r.error());
        added = true;
    }
    if (!added) return {};
    if (auto r = Exec(
            "UPDATE tableValues SET SIndex1 = CAST(Index1 AS TEXT), SIndex2 = CAST(Index2 AS TEXT), SIndex3 = "
            "CAST(Index3 AS TEXT), SIndex4 = CAST(Index4 AS TEXT), SValue = rtrim(rtrim(CAST(Value / 10000.0 AS "
            "TEXT), '0'), '.') WHERE SIndex1 = '' AND SIndex2 = '' AND SIndex3 = '' AND SIndex4 = '' AND SValue = ''");
        !r)
        return std::unexpected(r.error());
    lib::log::Debug().Msg("event file: table values copied to their text columns");
    return {};
}

}  // namespace qelserver::database::sqlite
