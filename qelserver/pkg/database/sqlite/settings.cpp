// The table settings: named settings of the event.
#include "qelserver/pkg/database/sqlite/internal/columns.h"
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kSettingsSchema = R"sql(CREATE TABLE IF NOT EXISTS settings (
	ID INTEGER NOT NULL UNIQUE,
	Name TEXT NOT NULL DEFAULT '' COLLATE NOCASE,
	Type INTEGER NOT NULL DEFAULT 0,
	ForeignID INTEGER NOT NULL DEFAULT 0,
	Value TEXT NOT NULL DEFAULT '',
	RandomVersionID INTEGER NOT NULL DEFAULT 0,
	PRIMARY KEY (ID AUTOINCREMENT)
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_settings_name_foreignid ON settings (Name, ForeignID);
)sql";

}  // namespace qelserver::database::sqlite::internal

namespace qelserver::database::sqlite {

namespace {

using dbmodel::Setting;
using internal::field;

const internal::Columns<Setting>& settingColumns() {
    static const internal::Columns<Setting> kCols("settings", {{"ID", field<&Setting::ID>},
                                                               {"Name", field<&Setting::Name>},
                                                               {"Type", field<&Setting::Type>},
                                                               {"ForeignID", field<&Setting::ForeignID>},
                                                               {"Value", field<&Setting::Value>},
                                                               {"RandomVersionID", field<&Setting::RandomVersionID>}});
    return kCols;
}

constexpr std::string_view kSettingValueColumns[] = {"Name", "Type", "ForeignID", "Value", "RandomVersionID"};
const FixedUpsert kSettingUpsert("settings", "ID", kSettingValueColumns);

}  // namespace

Result<std::vector<Setting>> SQLite::SettingsLoad() {
    // Name carries NOCASE, so the order ignores the case of A to Z as the unique index does.
    const auto& cols = settingColumns();
    return internal::loadWith<std::vector<Setting>>(
        *this, Builder::Select(cols.names).From(cols.table).OrderBy("Name, ForeignID").Build(),
        [&](const Row& row, Setting& s) { return internal::scanRow(cols, row, s); });
}

Result<std::vector<Setting>> SQLite::SettingsLoadBrief() {
    // The value's column is read only for the rows that are not long texts.
    static constexpr std::string_view kSQL =
        "SELECT ID, Name, Type, ForeignID, CASE WHEN Type = 1 THEN '' ELSE Value END, RandomVersionID FROM settings "
        "ORDER BY Name, ForeignID";
    return InLevel([&]() -> Result<std::vector<Setting>> {
        std::vector<Setting> out;
        Error readErr;
        auto r = QueryEach(kSQL, {}, [&](const Row& row) -> Result<void> {
            if (auto e = internal::scanRow(settingColumns(), row, out.emplace_back()); !e)
                return readErr = e.error(), e;
            return {};
        });
        if (!r) return std::unexpected(readErr ? readErr : r.error());
        return out;
    });
}

Result<std::vector<Setting>> SQLite::SettingsLoadOfType(std::int64_t type) {
    const auto& cols = settingColumns();
    return internal::loadWith<std::vector<Setting>>(
        *this,
        Builder::Select(cols.names).From(cols.table).WhereEquals("Type", type).OrderBy("Name, ForeignID").Build(),
        [&](const Row& row, Setting& s) { return internal::scanRow(cols, row, s); });
}

Result<Setting> SQLite::SettingLoad(const std::string& name, std::int64_t foreignID) {
    namespace errors = lib::log::errors;
    const auto& cols = settingColumns();
    auto st = Builder::Select(cols.names)
                  .From(cols.table)
                  .WhereEquals("Name", name)
                  .WhereEquals("ForeignID", foreignID)
                  .Build();
    if (!st) return std::unexpected(errors::WithMsg(st.error(), "build query failed"));
    return InLevel([&]() -> Result<Setting> {
        Setting s;
        bool found = false;
        Error readErr;
        auto r = QueryEach(st->sql, st->args, [&](const Row& row) -> Result<void> {
            if (found) return {};  // the unique index allows one row; keep the first
            if (auto e = internal::scanRow(cols, row, s); !e) return readErr = e.error(), e;
            found = true;
            return {};
        });
        if (!r) return std::unexpected(errors::WithMsg(readErr ? readErr : r.error(), "could not parse setting"));
        if (!found)
            return std::unexpected(errors::WithMsg(errors::New("sql: no rows in result set"), "setting not found"));
        return s;
    });
}

Result<std::int64_t> SQLite::SettingCreateOrUpdate(const Setting& s) {
    // Bound where they lie: a value may be a picture of a hundred megabytes.
    const Arg args[] = {s.Name, s.Type, s.ForeignID, s.Value, s.RandomVersionID};
    // Only one of its statements changes a row: inside a write job it needs no savepoint of its own.
    return InStatementLevel([&] { return insertOrUpdate(kSettingUpsert, s.ID, args); });
}

Result<void> SQLite::SettingDelete(std::int64_t id) {
    return internal::deleteByID(*this, "settings", id, "could not delete id [{}] <nil>");
}

}  // namespace qelserver::database::sqlite
