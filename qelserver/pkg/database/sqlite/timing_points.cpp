// The table timingpoints: timing points.
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kTimingPointsSchema = R"sql(CREATE TABLE IF NOT EXISTS timingpoints (
	Name TEXT NOT NULL,
	Type INTEGER NOT NULL DEFAULT 0,
	DDT INTEGER NOT NULL DEFAULT 0,
	IgnoreIfTimeIn INTEGER NOT NULL DEFAULT 0,
	IgnoreBefore INTEGER NOT NULL DEFAULT 0,
	IgnoreAfter INTEGER NOT NULL DEFAULT 0,
	[Position] TEXT NOT NULL DEFAULT '',
	OrderPos INTEGER NOT NULL DEFAULT 0,
	SubtractT0 INTEGER NOT NULL DEFAULT 0,
	IgnorePS INTEGER NOT NULL DEFAULT 0,
	Color TEXT NOT NULL DEFAULT '',
	MinRSSI INTEGER NOT NULL DEFAULT 0,
	PRIMARY KEY (Name)
);
)sql";

}  // namespace qelserver::database::sqlite::internal
