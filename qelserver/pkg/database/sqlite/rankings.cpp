// The table rankings: ranking definitions.
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kRankingsSchema = R"sql(CREATE TABLE IF NOT EXISTS rankings (
	ID INTEGER NOT NULL UNIQUE,
	Name TEXT NOT NULL DEFAULT '',
	Group1 TEXT NOT NULL DEFAULT '',
	Group2 TEXT NOT NULL DEFAULT '',
	Group3 TEXT NOT NULL DEFAULT '',
	Group4 TEXT NOT NULL DEFAULT '',
	Sort1 TEXT NOT NULL DEFAULT '',
	Sort2 TEXT NOT NULL DEFAULT '',
	Sort3 TEXT NOT NULL DEFAULT '',
	Sort4 TEXT NOT NULL DEFAULT '',
	SortDesc1 INTEGER NOT NULL DEFAULT 0,
	SortDesc2 INTEGER NOT NULL DEFAULT 0,
	SortDesc3 INTEGER NOT NULL DEFAULT 0,
	SortDesc4 INTEGER NOT NULL DEFAULT 0,
	UseTies INTEGER NOT NULL DEFAULT 0,
	Filter TEXT NOT NULL DEFAULT '',
	ContestSort INTEGER NOT NULL DEFAULT 0,
	PRIMARY KEY (ID AUTOINCREMENT)
);
)sql";

}  // namespace qelserver::database::sqlite::internal
