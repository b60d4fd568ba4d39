// The table contests: contests.
#include "qelserver/pkg/database/sqlite/internal/columns.h"
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kContestsSchema = R"sql(CREATE TABLE IF NOT EXISTS contests (
	ID INTEGER NOT NULL UNIQUE,
	Name TEXT NOT NULL DEFAULT '',
	NameShort TEXT NOT NULL DEFAULT '',
	Color TEXT NOT NULL DEFAULT '',
	DoBFrom DATE NOT NULL DEFAULT '0000-00-00',
	DoBTo DATE NOT NULL DEFAULT '0000-00-00',
	Sex TEXT NOT NULL DEFAULT '',
	Start INTEGER NOT NULL DEFAULT 0,
	TimeFormat TEXT NOT NULL DEFAULT '',
	TimeRounding INTEGER NOT NULL DEFAULT 0,
	StartTransponder INTEGER NOT NULL DEFAULT 0,
	StartResult INTEGER NOT NULL DEFAULT 0,
	TimeDifference INTEGER NOT NULL DEFAULT 0,
	FinishResult INTEGER NOT NULL DEFAULT 0,
	Sort1 TEXT NOT NULL DEFAULT '',
	SortDesc1 BOOL NOT NULL DEFAULT FALSE,
	Sort2 TEXT NOT NULL DEFAULT '',
	SortDesc2 BOOL NOT NULL DEFAULT FALSE,
	Sort3 TEXT NOT NULL DEFAULT '',
	SortDesc3 BOOL NOT NULL DEFAULT FALSE,
	Sort4 TEXT NOT NULL DEFAULT '',
	SortDesc4 BOOL NOT NULL DEFAULT FALSE,
	Inactive BOOL NOT NULL DEFAULT FALSE,
	FinishTimeLimit INTEGER NOT NULL DEFAULT 0,
	Day INTEGER NOT NULL DEFAULT 0,
	Laps INTEGER NOT NULL DEFAULT 0,
	Length INTEGER NOT NULL DEFAULT 0,
	LengthUnit TEXT NOT NULL DEFAULT '',
	MinResultID INTEGER NOT NULL DEFAULT 0,
	MinLapTime INTEGER NOT NULL DEFAULT 0,
	OrderPos FLOAT NOT NULL DEFAULT 0,
	TimingMode INTEGER NOT NULL DEFAULT 0,
	TimingModeFilter TEXT NOT NULL DEFAULT '',
	Attributes TEXT NOT NULL DEFAULT '',
	PRIMARY KEY (ID)
);
)sql";

}  // namespace qelserver::database::sqlite::internal

namespace qelserver::database::sqlite {

namespace {

using eventmodel::Contest;
using internal::field;

const internal::Columns<Contest>& contestColumns() {
    static const internal::Columns<Contest> kCols("contests", {{"ID", field<&Contest::ID>},
                                                               {"Name", field<&Contest::Name>},
                                                               {"NameShort", field<&Contest::NameShort>},
                                                               {"Color", field<&Contest::Color>},
                                                               {"Sex", field<&Contest::Sex>},
                                                               {"TimeFormat", field<&Contest::TimeFormat>},
                                                               {"Sort1", field<&Contest::Sort1>},
                                                               {"SortDesc1", field<&Contest::SortDesc1>},
                                                               {"Sort2", field<&Contest::Sort2>},
                                                               {"SortDesc2", field<&Contest::SortDesc2>},
                                                               {"Sort3", field<&Contest::Sort3>},
                                                               {"SortDesc3", field<&Contest::SortDesc3>},
                                                               {"Sort4", field<&Contest::Sort4>},
                                                               {"SortDesc4", field<&Contest::SortDesc4>},
                                                               {"Inactive", field<&Contest::Inactive>},
                                                               {"DoBFrom", field<&Contest::AgeStart>},
                                                               {"DoBTo", field<&Contest::AgeEnd>},
                                                               {"OrderPos", field<&Contest::OrderPos>},
                                                               {"Start", field<&Contest::StartTime>},
                                                               {"TimeDifference", field<&Contest::TimeDifference>},
                                                               {"FinishTimeLimit", field<&Contest::FinishTimeLimit>},
                                                               {"Length", field<&Contest::Length>},
                                                               {"LengthUnit", field<&Contest::LengthUnit>},
                                                               {"MinLapTime", field<&Contest::MinLapTime>},
                                                               {"TimeRounding", field<&Contest::TimeRounding>},
                                                               {"StartTransponder", field<&Contest::StartTransponder>},
                                                               {"StartResult", field<&Contest::StartResult>},
                                                               {"FinishResult", field<&Contest::FinishResult>},
                                                               {"Day", field<&Contest::Day>},
                                                               {"Laps", field<&Contest::Laps>},
                                                               {"MinResultID", field<&Contest::MinResultID>},
                                                               {"TimingMode", field<&Contest::TimingMode>},
                                                               {"TimingModeFilter", field<&Contest::TimingModeFilter>},
                                                               {"Attributes", field<&Contest::Attributes>}});
    return kCols;
}

}  // namespace

Result<Refs<Contest>> SQLite::ContestsLoad() {
    const auto& cols = contestColumns();
    return internal::loadRefs(*this, cols,
                              Builder::Select(cols.names).From(cols.table).Where("ID > ?", {std::int64_t{0}}).Build());
}

Result<std::int64_t> SQLite::ContestCreateOrUpdate(std::int64_t oldID, const Contest& c) {
    const auto& cols = contestColumns();
    if (oldID == 0 || oldID == c.ID) return internal::writeRow(*this, cols, c);
    return InLevel([&]() -> Result<std::int64_t> {
        if (c.ID < 1) return std::unexpected(lib::log::errors::New("no new contest ID given"));
        // One statement moves the row; its bib ranges follow through their foreign key.
        auto update = Builder::Update(cols.table);
        update.Set("ID", c.ID);
        const auto values = internal::rowValues(cols, c);
        for (std::size_t i = 0; i < values.size(); ++i) update.Set(cols.valueNames()[i], values[i]);
        if (auto r = internal::execWithMsg(*this, update.WhereEquals("ID", oldID).Build(), "update failed: <nil>"); !r)
            return std::unexpected(r.error());
        return c.ID;
    });
}

Result<void> SQLite::ContestDelete(std::int64_t id) {
    return internal::deleteByID(*this, "contests", id, "could not delete id [{}] <nil>");
}

}  // namespace qelserver::database::sqlite
