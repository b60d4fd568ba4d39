// The table overwriteValues: overwrite values of results.
#include <fmt/ranges.h>

#include "eventmodel/timing.h"
#include "qelserver/pkg/database/sqlite/internal/columns.h"
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kOverwriteValuesSchema = R"sql(CREATE TABLE IF NOT EXISTS overwriteValues (
	ID INTEGER NOT NULL UNIQUE,
	PID INTEGER NOT NULL DEFAULT 0,
	ResultID INTEGER NOT NULL DEFAULT 0,
	Value INTEGER NOT NULL DEFAULT 0,
	PRIMARY KEY (ID AUTOINCREMENT),
	FOREIGN KEY (PID) REFERENCES participants (ID) ON DELETE CASCADE ON UPDATE CASCADE
);
)sql";

}  // namespace qelserver::database::sqlite::internal

namespace qelserver::database::sqlite {

namespace {

using eventmodel::Overwrite;

const internal::Columns<Overwrite>& overwriteColumns() {
    using internal::field;
    static const internal::Columns<Overwrite> kCols("overwriteValues", {{"ID", field<&Overwrite::ID>},
                                                                        {"PID", field<&Overwrite::PID>},
                                                                        {"ResultID", field<&Overwrite::ResultID>},
                                                                        {"Value", field<&Overwrite::Value>}});
    return kCols;
}

}  // namespace

Result<Refs<Overwrite>> SQLite::OverwritesLoad() {
    const auto& cols = overwriteColumns();
    return internal::loadRefs(*this, cols, Builder::Select(cols.names).From(cols.table).OrderBy("ID").Build());
}

Result<std::int64_t> SQLite::OverwriteCreateOrUpdate(const Overwrite& o) {
    return internal::writeRow(*this, overwriteColumns(), o);
}

Result<void> SQLite::OverwriteDeleteByID(std::int64_t id) {
    return internal::deleteByID(*this, "overwriteValues", id, "could not delete ID[{}] <nil>");
}

Result<void> SQLite::OverwriteDeleteByPID(const std::vector<std::int64_t>& pids) {
    return internal::execWithMsg(
        *this, Builder::Delete("overwriteValues").WhereIn("PID", std::span<const std::int64_t>(pids)).Build(),
        fmt::format("could not delete pid[[{}]] <nil>", fmt::join(pids, " ")));
}

Result<void> SQLite::OverwriteDeleteAll() {
    return internal::execWithMsg(*this, Builder::Delete("overwriteValues").Build(),
                                 "could not delete all overwrites <nil>");
}

Result<void> SQLite::OverwriteDeleteByResultID(std::int64_t resultID) {
    return internal::execWithMsg(*this, Builder::Delete("overwriteValues").WhereEquals("ResultID", resultID).Build(),
                                 fmt::format("could not delete resultID[{}] <nil>", resultID));
}

Result<void> SQLite::OverwriteUpdateResultID(std::int64_t oldID, std::int64_t newID) {
    return internal::execWithMsg(
        *this, Builder::Update("overwriteValues").Set("ResultID", newID).WhereEquals("ResultID", oldID).Build(),
        "update failed: <nil>");
}

}  // namespace qelserver::database::sqlite
