// The table tableValues: entries of value tables.
#include "eventmodel/contest.h"
#include "qelserver/pkg/database/sqlite/internal/columns.h"
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kTableValuesSchema = R"sql(CREATE TABLE IF NOT EXISTS tableValues (
	ID INTEGER NOT NULL UNIQUE,
	Index1 INTEGER NOT NULL DEFAULT 0,
	Index2 INTEGER NOT NULL DEFAULT 0,
	Index3 INTEGER NOT NULL DEFAULT 0,
	Index4 INTEGER NOT NULL DEFAULT 0,
	Value INTEGER NOT NULL DEFAULT 0,
	SIndex1 TEXT NOT NULL DEFAULT '',
	SIndex2 TEXT NOT NULL DEFAULT '',
	SIndex3 TEXT NOT NULL DEFAULT '',
	SIndex4 TEXT NOT NULL DEFAULT '',
	SValue TEXT NOT NULL DEFAULT '',
	PRIMARY KEY (ID AUTOINCREMENT)
);
)sql";

}  // namespace qelserver::database::sqlite::internal

namespace qelserver::database::sqlite {

namespace {

using eventmodel::TableValue;
namespace terrors = lib::log::errors;

// The text columns; the older integer columns are neither read nor written, so new rows hold 0 there.
const internal::Columns<TableValue>& tableValueColumns() {
    using internal::field;
    static const internal::Columns<TableValue> kCols("tableValues", {{"ID", field<&TableValue::ID>},
                                                                     {"SIndex1", field<&TableValue::Index1>},
                                                                     {"SIndex2", field<&TableValue::Index2>},
                                                                     {"SIndex3", field<&TableValue::Index3>},
                                                                     {"SIndex4", field<&TableValue::Index4>},
                                                                     {"SValue", field<&TableValue::Value>}});
    return kCols;
}

}  // namespace

Result<Refs<TableValue>> SQLite::TableValuesLoad() {
    const auto& cols = tableValueColumns();
    return internal::loadRefs(*this, cols, Builder::Select(cols.names).From(cols.table).Build());
}

Result<void> SQLite::TableValueCreate(const TableValue& v) {
    // The file assigns the ID; the record's own is not written.
    const auto& cols = tableValueColumns();
    const auto values = internal::rowValues(cols, v);
    auto st = Builder::Insert(cols.table).Columns(cols.valueNames()).Values(values).Build();
    if (!st) return std::unexpected(terrors::WithMsg(st.error(), "query build failed"));
    return InLevel([&]() -> Result<void> {
        if (auto r = Exec(*st); !r) {
            return std::unexpected(terrors::WithMsg(
                r.error(), fmt::format("insert table values failed <nil> &{{ID:{} Index1:{} Index2:{} Index3:{} "
                                       "Index4:{} Value:{}}}",
                                       v.ID, v.Index1, v.Index2, v.Index3, v.Index4, v.Value)));
        }
        return {};
    });
}

Result<void> SQLite::TableValuesClearTable() {
    return internal::execWithMsg(*this, Builder::Delete("tableValues").Build(), "could not delete <nil>");
}

Result<void> SQLite::TableValueRemove(std::int64_t id) {
    return internal::deleteByID(*this, "tableValues", id, "could not delete id [{}] <nil>");
}

}  // namespace qelserver::database::sqlite
