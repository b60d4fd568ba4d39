// The table entryfees: entry fees.
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kEntryFeesSchema = R"sql(CREATE TABLE IF NOT EXISTS entryfees (
	ID INTEGER NOT NULL UNIQUE,
	Name TEXT NOT NULL DEFAULT '',
	Contest INTEGER NOT NULL DEFAULT 0,
	DoBFrom DATE NOT NULL DEFAULT '1900-01-01',
	DoBTo DATE NOT NULL DEFAULT '2100-12-31',
	RegFrom DATE NOT NULL DEFAULT '1900-01-01',
	RegTo DATE NOT NULL DEFAULT '2100-12-31',
	Field TEXT NOT NULL DEFAULT '',
	Operator TEXT NOT NULL DEFAULT '',
	Value TEXT NOT NULL DEFAULT '',
	Fee INTEGER NOT NULL DEFAULT 0,
	ShowAsBasicFee INTEGER NOT NULL DEFAULT 0,
	IsMultiplicator INTEGER NOT NULL DEFAULT 0,
	Multiplication TEXT NOT NULL DEFAULT '',
	Category TEXT NOT NULL DEFAULT '',
	Tax INTEGER NOT NULL DEFAULT 0,
	OrderPos INTEGER NOT NULL DEFAULT 0,
	PRIMARY KEY (ID AUTOINCREMENT)
);
)sql";

}  // namespace qelserver::database::sqlite::internal
