// The table splits: split definitions.
#include "eventmodel/split.h"
#include "qelserver/pkg/database/sqlite/internal/columns.h"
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

namespace qelserver::database::sqlite {

namespace {

using eventmodel::Split;

// The columns in the order of the loads; PaceMin and PaceMax hold TimeMin and TimeMax.
const internal::Columns<Split>& splitColumns() {
    using internal::field;
    static const internal::Columns<Split> kCols("splits", {{"ID", field<&Split::ID>},
                                                           {"Contest", field<&Split::Contest>},
                                                           {"Name", field<&Split::Name>},
                                                           {"TimingPoint", field<&Split::TimingPoint>},
                                                           {"Backup", field<&Split::Backup>},
                                                           {"BackupOffset", field<&Split::BackupOffset>},
                                                           {"TypeOfSport", field<&Split::TypeOfSport>},
                                                           {"Distance", field<&Split::Distance>},
                                                           {"DistanceUnit", field<&Split::DistanceUnit>},
                                                           {"DistanceFrom", field<&Split::DistanceFrom>},
                                                           {"PaceMin", field<&Split::TimeMin>},
                                                           {"PaceMax", field<&Split::TimeMax>},
                                                           {"Color", field<&Split::Color>},
                                                           {"OrderPos", field<&Split::OrderPos>},
                                                           {"SplitType", field<&Split::SplitType>},
                                                           {"SectorFrom", field<&Split::SectorFrom>},
                                                           {"SectorTo", field<&Split::SectorTo>},
                                                           {"SpeedOrPace", field<&Split::SpeedOrPace>},
                                                           {"TimeMode", field<&Split::TimeMode>},
                                                           {"Label", field<&Split::Label>},
                                                           {"SectorFrom2", field<&Split::SectorFrom2>},
                                                           {"SectorTo2", field<&Split::SectorTo2>}});
    return kCols;
}

}  // namespace

Result<Refs<Split>> SQLite::SplitsLoad() {
    const auto& cols = splitColumns();
    return internal::loadRefs(*this, cols, Builder::Select(cols.names).From(cols.table).OrderBy("OrderPos").Build());
}

Result<std::int64_t> SQLite::SplitCreateOrUpdate(const Split& s) {
    return internal::writeRow(*this, splitColumns(), s);
}

Result<void> SQLite::SplitDelete(std::int64_t id) {
    return internal::deleteByID(*this, "splits", id, "could not delete ID[{}] <nil>\n");
}

Result<void> SQLite::SplitsUpdateContest(std::int64_t oldID, std::int64_t newID) {
    return internal::execWithMsg(*this,
                                 Builder::Update("splits").Set("Contest", newID).WhereEquals("Contest", oldID).Build(),
                                 "update failed: <nil>\n");
}

}  // namespace qelserver::database::sqlite
