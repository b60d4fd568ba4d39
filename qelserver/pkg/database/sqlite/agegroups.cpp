// The table agegroups: age groups.
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kAgeGroupsSchema = R"sql(CREATE TABLE IF NOT EXISTS agegroups (
	ID INTEGER NOT NULL UNIQUE,
	Name TEXT NOT NULL DEFAULT '',
	ShortName TEXT NOT NULL DEFAULT '',
	Sex TEXT NOT NULL DEFAULT '',
	DoBFrom DATE NOT NULL DEFAULT '0000-00-00',
	DoBTo DATE NOT NULL DEFAULT '0000-00-00',
	AgeFrom INTEGER NOT NULL DEFAULT 0,
	AgeTo INTEGER NOT NULL DEFAULT 0,
	Contest INTEGER NOT NULL DEFAULT 0,
	OrderPos INTEGER NOT NULL DEFAULT 0,
	AGSet INTEGER NOT NULL DEFAULT 0,
	PRIMARY KEY (ID AUTOINCREMENT)
);
)sql";

}  // namespace qelserver::database::sqlite::internal
