// The table overwriteValues: overwrite values of results.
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
