// The table timingpointrules: timing-point rules.
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kTimingPointRulesSchema = R"sql(CREATE TABLE IF NOT EXISTS timingpointrules (
	ID INTEGER NOT NULL UNIQUE,
	DecoderID TEXT NOT NULL DEFAULT '',
	DecoderName TEXT NOT NULL DEFAULT '',
	LoopID INTEGER NOT NULL DEFAULT 0,
	ChannelID INTEGER NOT NULL DEFAULT 0,
	OrderID INTEGER NOT NULL DEFAULT 0,
	MinTime INTEGER NOT NULL DEFAULT 0,
	MaxTime INTEGER NOT NULL DEFAULT 0,
	OrderPos INTEGER NOT NULL DEFAULT 0,
	TimingPoint TEXT NOT NULL DEFAULT '',
	PRIMARY KEY (ID AUTOINCREMENT)
);
)sql";

}  // namespace qelserver::database::sqlite::internal
