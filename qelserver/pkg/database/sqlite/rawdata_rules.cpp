// The table rawdatarules: raw-data rules.
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kRawDataRulesSchema = R"sql(CREATE TABLE IF NOT EXISTS rawdatarules (
	ID INTEGER NOT NULL UNIQUE,
	ResultID INTEGER,
	ContestID INTEGER,
	Mode INTEGER,
	N INTEGER,
	Min INTEGER,
	MinOffset INTEGER,
	Max INTEGER,
	MaxOffset INTEGER,
	Ref INTEGER,
	RefOffset INTEGER,
	PRIMARY KEY (ID AUTOINCREMENT)
);
)sql";

}  // namespace qelserver::database::sqlite::internal
