// The table times: stored times of participants.
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kTimesSchema = R"sql(CREATE TABLE IF NOT EXISTS times (
	PID INTEGER NOT NULL DEFAULT 0,
	ResultID INTEGER NOT NULL DEFAULT 0,
	DecimalTime INTEGER NOT NULL DEFAULT 0,
	InfoText TEXT NOT NULL DEFAULT '',
	PRIMARY KEY (PID, ResultID),
	FOREIGN KEY (PID) REFERENCES participants (ID) ON DELETE CASCADE ON UPDATE CASCADE,
	FOREIGN KEY (ResultID) REFERENCES results (ID) ON DELETE CASCADE ON UPDATE CASCADE
);
)sql";

}  // namespace qelserver::database::sqlite::internal
