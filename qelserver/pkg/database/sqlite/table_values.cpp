// The table tableValues: entries of value tables.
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
