// The table results: result definitions.
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kResultsSchema = R"sql(CREATE TABLE IF NOT EXISTS results (
	ID INTEGER NOT NULL DEFAULT 0 UNIQUE,
	Name TEXT NOT NULL DEFAULT '',
	Formula TEXT NOT NULL DEFAULT '',
	TimeFormat TEXT NOT NULL DEFAULT '',
	TimeRounding INTEGER NOT NULL DEFAULT 0,
	Location TEXT NOT NULL DEFAULT '',
	GroupName TEXT NOT NULL DEFAULT '',
	PRIMARY KEY (ID AUTOINCREMENT)
);
)sql";

}  // namespace qelserver::database::sqlite::internal
