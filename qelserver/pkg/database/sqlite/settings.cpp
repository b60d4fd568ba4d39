// The table settings: named settings of the event.
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kSettingsSchema = R"sql(CREATE TABLE IF NOT EXISTS settings (
	ID INTEGER NOT NULL UNIQUE,
	Name TEXT NOT NULL DEFAULT '' COLLATE NOCASE,
	Type INTEGER NOT NULL DEFAULT 0,
	ForeignID INTEGER NOT NULL DEFAULT 0,
	Value TEXT NOT NULL DEFAULT '',
	RandomVersionID INTEGER NOT NULL DEFAULT 0,
	PRIMARY KEY (ID AUTOINCREMENT)
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_settings_name_foreignid ON settings (Name, ForeignID);
)sql";

}  // namespace qelserver::database::sqlite::internal
