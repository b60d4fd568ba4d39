// The table bibranges: bib ranges.
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kBibRangesSchema = R"sql(CREATE TABLE IF NOT EXISTS bibranges (
	ID INTEGER NOT NULL UNIQUE,
	BibStart INTEGER NOT NULL DEFAULT 0,
	BibEnd INTEGER NOT NULL DEFAULT 0,
	ContestID INTEGER NOT NULL DEFAULT 0,
	TimeDifference INTEGER NOT NULL DEFAULT 0,
	FinishTimeLimit INTEGER NOT NULL DEFAULT 0,
	Comment TEXT NOT NULL DEFAULT '',
	Filter TEXT NOT NULL DEFAULT '',
	Disabled BOOL NOT NULL DEFAULT FALSE,
	PRIMARY KEY (ID AUTOINCREMENT),
	FOREIGN KEY (ContestID) REFERENCES contests (ID) ON DELETE CASCADE ON UPDATE CASCADE
);
)sql";

}  // namespace qelserver::database::sqlite::internal
