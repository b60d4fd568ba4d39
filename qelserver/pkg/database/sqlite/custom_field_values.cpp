// The table customFieldValues: one value of one custom field for one participant.
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kCustomFieldValuesSchema = R"sql(CREATE TABLE IF NOT EXISTS customFieldValues (
	FieldID INTEGER NOT NULL,
	PID INTEGER NOT NULL,
	Value TEXT NOT NULL DEFAULT '',
	PRIMARY KEY (FieldID, PID),
	FOREIGN KEY (FieldID) REFERENCES customFields (ID) ON DELETE CASCADE ON UPDATE CASCADE,
	FOREIGN KEY (PID) REFERENCES participants (ID) ON DELETE CASCADE ON UPDATE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_customFieldValues_pid ON customFieldValues (PID);
)sql";

}  // namespace qelserver::database::sqlite::internal
