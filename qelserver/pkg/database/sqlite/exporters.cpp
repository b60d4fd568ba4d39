// The table exporters: exporter definitions.
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kExportersSchema = R"sql(CREATE TABLE IF NOT EXISTS exporters (
	ID INTEGER NOT NULL UNIQUE,
	Name TEXT NOT NULL DEFAULT '',
	[Filter] TEXT NOT NULL DEFAULT '',
	TriggerTimingPoint TEXT NOT NULL DEFAULT '',
	TriggerResultID INTEGER NOT NULL DEFAULT 0,
	TriggerSplit TEXT NOT NULL DEFAULT '',
	DestinationType TEXT NOT NULL DEFAULT '',
	Destination TEXT NOT NULL DEFAULT '',
	[Data] TEXT NOT NULL DEFAULT '',
	MTB INTEGER NOT NULL DEFAULT 0,
	MQL INTEGER NOT NULL DEFAULT 0,
	ProcessingDelay INTEGER NOT NULL DEFAULT 0,
	LineEnding TEXT NOT NULL DEFAULT '',
	StartPaused INTEGER NOT NULL DEFAULT 0,
	IgnoreBefore INTEGER NOT NULL DEFAULT 0,
	IgnoreAfter INTEGER NOT NULL DEFAULT 0,
	Encoding TEXT NOT NULL DEFAULT '',
	OrderPos INTEGER NOT NULL DEFAULT 0,
	ConnectMsg TEXT NOT NULL DEFAULT '',
	PRIMARY KEY (ID AUTOINCREMENT)
);
)sql";

}  // namespace qelserver::database::sqlite::internal
