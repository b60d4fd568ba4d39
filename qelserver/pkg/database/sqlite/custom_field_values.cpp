// The table customFieldValues: one value of one custom field for one participant.
#include "qelserver/pkg/database/sqlite/internal/columns.h"
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kCustomFieldValuesSchema = R"sql(CREATE TABLE IF NOT EXISTS customFieldValues (
	FieldID INTEGER NOT NULL,
	PID INTEGER NOT NULL,
	Value TEXT NOT NULL DEFAULT '',
	PRIMARY KEY (FieldID, PID),
	FOREIGN KEY (FieldID) REFERENCES customFields (ID) ON DELETE CASCADE ON UPDATE CASCADE,
	FOREIGN KEY (PID) REFERENCES participants (ID) ON DELETE CASCADE ON UPDATE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_customFieldValues_pid ON customFieldValues (PID);
)sql";

}  // namespace qelserver::database::sqlite::internal

namespace qelserver::database::sqlite {

using dbmodel::CustomFieldValue;

Result<std::vector<CustomFieldValue>> SQLite::CustomFieldValuesLoad() { return CustomFieldValuesLoadByField(0); }

Result<std::vector<CustomFieldValue>> SQLite::CustomFieldValuesLoadByField(std::int64_t fieldID) {
    auto select = Builder::Select({"FieldID", "PID", "Value"}).From("customFieldValues");
    if (fieldID != 0) select.WhereEquals("FieldID", fieldID);
    return internal::loadWith<std::vector<CustomFieldValue>>(
        *this, select.Build(), [](const Row& row, CustomFieldValue& v) { return row.Scan(v.FieldID, v.PID, v.Value); });
}

Result<void> SQLite::CustomFieldValueCreateOrUpdate(const CustomFieldValue& v) {
    // The row of (FieldID, PID) is replaced when it exists.
    static constexpr std::string_view kColumns[] = {"FieldID", "PID", "Value"};
    const Value values[] = {v.FieldID, v.PID, v.Value};
    return internal::execWithMsg(*this,
                                 Builder::InsertOrReplace("customFieldValues").Columns(kColumns).Values(values).Build(),
                                 "update failed: <nil>");
}

Result<void> SQLite::CustomFieldsValueDelete(std::int64_t fieldID, std::int64_t pid) {
    return internal::execWithMsg(
        *this, Builder::Delete("customFieldValues").Where("(FieldID = ? AND PID = ?)", {fieldID, pid}).Build(),
        fmt::format("could not delete FieldID[{}] Bib[{}] <nil>", fieldID, pid));
}

}  // namespace qelserver::database::sqlite
