// The table vouchers: vouchers.
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kVouchersSchema = R"sql(CREATE TABLE IF NOT EXISTS vouchers (
	ID INTEGER NOT NULL UNIQUE,
	Type INTEGER NOT NULL DEFAULT 0,
	Code TEXT NOT NULL DEFAULT '',
	Remark TEXT NOT NULL DEFAULT '',
	Amount INTEGER NOT NULL DEFAULT 0,
	UseCounter INTEGER NOT NULL DEFAULT 0,
	Reusable INTEGER NOT NULL DEFAULT 0,
	Category TEXT NOT NULL DEFAULT '',
	ValidFrom DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
	ValidUntil DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
	Contest INTEGER NOT NULL DEFAULT 0,
	Contests TEXT NOT NULL DEFAULT '',
	Tax INTEGER NOT NULL DEFAULT 0,
	OrderPos FLOAT NOT NULL DEFAULT 0,
	PRIMARY KEY (ID AUTOINCREMENT)
);
)sql";

}  // namespace qelserver::database::sqlite::internal
