// The table splits: split definitions.
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kSplitsSchema = R"sql(CREATE TABLE IF NOT EXISTS splits (
	ID INTEGER NOT NULL UNIQUE,
	Contest INTEGER NOT NULL DEFAULT 0,
	SplitType INTEGER NOT NULL DEFAULT 0,
	Name TEXT NOT NULL DEFAULT '',
	TimingPoint TEXT NOT NULL DEFAULT '',
	[Backup] TEXT NOT NULL DEFAULT '',
	BackupOffset INTEGER NOT NULL DEFAULT 0,
	TypeOfSport INTEGER NOT NULL DEFAULT 0,
	Distance INTEGER NOT NULL DEFAULT 0,
	DistanceUnit TEXT NOT NULL DEFAULT '',
	DistanceFrom INTEGER NOT NULL DEFAULT 0,
	PaceMin INTEGER NOT NULL DEFAULT 0,
	PaceMax INTEGER NOT NULL DEFAULT 0,
	SectorFrom INTEGER NOT NULL DEFAULT 0,
	SectorTo INTEGER NOT NULL DEFAULT 0,
	Color TEXT NOT NULL DEFAULT '',
	OrderPos INTEGER NOT NULL DEFAULT 0,
	SpeedOrPace TEXT NOT NULL DEFAULT '',
	TimeMode INTEGER NOT NULL DEFAULT 0,
	Label TEXT NOT NULL DEFAULT '',
	SectorFrom2 INTEGER NOT NULL DEFAULT 0,
	SectorTo2 INTEGER NOT NULL DEFAULT 0,
	PRIMARY KEY (ID AUTOINCREMENT)
);
)sql";

}  // namespace qelserver::database::sqlite::internal
