// The table history: change history of participant fields.
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kHistorySchema = R"sql(CREATE TABLE IF NOT EXISTS history (
	ID INTEGER NOT NULL UNIQUE,
	PID INTEGER NOT NULL DEFAULT 0,
	Timestamp TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
	Field INTEGER NOT NULL DEFAULT 0,
	User TEXT NOT NULL DEFAULT '',
	Application TEXT NOT NULL DEFAULT '',
	OldValue TEXT NOT NULL DEFAULT '',
	NewValue TEXT NOT NULL DEFAULT '',
	PRIMARY KEY (ID AUTOINCREMENT),
	FOREIGN KEY (PID) REFERENCES participants (ID) ON DELETE CASCADE ON UPDATE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_history_pid ON history (PID);
)sql";

}  // namespace qelserver::database::sqlite::internal
