// The table customFields: definitions of custom fields.
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kCustomFieldsSchema = R"sql(CREATE TABLE IF NOT EXISTS customFields (
	ID INTEGER NOT NULL UNIQUE,
	Name TEXT NOT NULL DEFAULT '',
	AltName TEXT NOT NULL DEFAULT '',
	Label TEXT NOT NULL DEFAULT '',
	[Group] TEXT NOT NULL DEFAULT '',
	FieldType INTEGER NOT NULL DEFAULT 0,
	Enabled BOOLEAN NOT NULL DEFAULT TRUE,
	Config TEXT NOT NULL DEFAULT '',
	OrderPos INTEGER NOT NULL DEFAULT 0,
	[Default] TEXT NOT NULL DEFAULT '',
	Placeholder TEXT NOT NULL DEFAULT '',
	Mandatory BOOLEAN NOT NULL DEFAULT FALSE,
	MinLen INTEGER NOT NULL DEFAULT 0,
	MaxLen INTEGER NOT NULL DEFAULT 0,
	PRIMARY KEY (ID AUTOINCREMENT)
);
)sql";

}  // namespace qelserver::database::sqlite::internal
