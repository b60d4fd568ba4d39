// The table teamScores: team score definitions.
#include "eventmodel/split.h"
#include "qelserver/pkg/database/sqlite/internal/columns.h"
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kTeamScoresSchema = R"sql(CREATE TABLE IF NOT EXISTS teamScores (
	ID INTEGER NOT NULL UNIQUE,
	Name TEXT NOT NULL DEFAULT '',
	ResultID1 INTEGER NOT NULL DEFAULT 0,
	SortDesc1 INTEGER NOT NULL DEFAULT 0,
	ResultMode1 INTEGER NOT NULL DEFAULT 0,
	ResultID2 INTEGER NOT NULL DEFAULT 0,
	SortDesc2 INTEGER NOT NULL DEFAULT 0,
	ResultMode2 INTEGER NOT NULL DEFAULT 0,
	ResultID3 INTEGER NOT NULL DEFAULT 0,
	SortDesc3 INTEGER NOT NULL DEFAULT 0,
	ResultMode3 INTEGER NOT NULL DEFAULT 0,
	ResultID4 INTEGER NOT NULL DEFAULT 0,
	ResultMode4 INTEGER NOT NULL DEFAULT 0,
	MinTotal INTEGER NOT NULL DEFAULT 0,
	MaxTotal INTEGER NOT NULL DEFAULT 0,
	MinFemale INTEGER NOT NULL DEFAULT 0,
	MaxFemale INTEGER NOT NULL DEFAULT 0,
	MaxTeams INTEGER NOT NULL DEFAULT 0,
	[Filter] TEXT NOT NULL DEFAULT '',
	RealTime INTEGER NOT NULL DEFAULT 0,
	TimeFormat TEXT NOT NULL DEFAULT '',
	LapTimes INTEGER NOT NULL DEFAULT 0,
	LapTimesLemans INTEGER NOT NULL DEFAULT 0,
	LapTimesZeroStart INTEGER NOT NULL DEFAULT 0,
	LapModeLocation TEXT NOT NULL DEFAULT '',
	TeamSort TEXT NOT NULL DEFAULT '',
	Assigning1 TEXT NOT NULL DEFAULT '',
	Grouping1 TEXT NOT NULL DEFAULT '',
	Assigning2 TEXT NOT NULL DEFAULT '',
	Grouping2 TEXT NOT NULL DEFAULT '',
	Assigning3 TEXT NOT NULL DEFAULT '',
	Grouping3 TEXT NOT NULL DEFAULT '',
	Assigning4 TEXT NOT NULL DEFAULT '',
	Grouping4 TEXT NOT NULL DEFAULT '',
	UseTies INTEGER NOT NULL DEFAULT 0,
	LapTimesSubtractT0 INTEGER NOT NULL DEFAULT 0,
	LapTimesPenaltyTimeResult INTEGER NOT NULL DEFAULT 0,
	LapTimesPenaltyLapsResult INTEGER NOT NULL DEFAULT 0,
	LapTimesCountLemansAsLap INTEGER NOT NULL DEFAULT 0,
	LapTimesMinLapTime INTEGER NOT NULL DEFAULT 0,
	LapTimesIgnoreBefore INTEGER NOT NULL DEFAULT 0,
	LapTimesIgnoreAfter INTEGER NOT NULL DEFAULT 0,
	PRIMARY KEY (ID AUTOINCREMENT)
);
)sql";

}  // namespace qelserver::database::sqlite::internal

namespace qelserver::database::sqlite {

namespace {

using eventmodel::TeamScore;

// Every column has the record field of its name; flags read any number above 0 as true, so a foreign
// 2 leaves the definitions loadable.
const internal::Columns<TeamScore>& teamScoreColumns() {
    using internal::field;
    static const internal::Columns<TeamScore> kCols(
        "teamScores", {{"ID", field<&TeamScore::ID>},
                       {"Name", field<&TeamScore::Name>},
                       {"ResultID1", field<&TeamScore::ResultID1>},
                       {"SortDesc1", field<&TeamScore::SortDesc1>},
                       {"ResultMode1", field<&TeamScore::ResultMode1>},
                       {"ResultID2", field<&TeamScore::ResultID2>},
                       {"SortDesc2", field<&TeamScore::SortDesc2>},
                       {"ResultMode2", field<&TeamScore::ResultMode2>},
                       {"ResultID3", field<&TeamScore::ResultID3>},
                       {"SortDesc3", field<&TeamScore::SortDesc3>},
                       {"ResultMode3", field<&TeamScore::ResultMode3>},
                       {"ResultID4", field<&TeamScore::ResultID4>},
                       {"ResultMode4", field<&TeamScore::ResultMode4>},
                       {"MinTotal", field<&TeamScore::MinTotal>},
                       {"MaxTotal", field<&TeamScore::MaxTotal>},
                       {"MinFemale", field<&TeamScore::MinFemale>},
                       {"MaxFemale", field<&TeamScore::MaxFemale>},
                       {"MaxTeams", field<&TeamScore::MaxTeams>},
                       {"Filter", field<&TeamScore::Filter>},
                       {"RealTime", field<&TeamScore::RealTime>},
                       {"TimeFormat", field<&TeamScore::TimeFormat>},
                       {"LapTimes", field<&TeamScore::LapTimes>},
                       {"LapTimesLemans", field<&TeamScore::LapTimesLemans>},
                       {"LapTimesZeroStart", field<&TeamScore::LapTimesZeroStart>},
                       {"LapModeLocation", field<&TeamScore::LapModeLocation>},
                       {"TeamSort", field<&TeamScore::TeamSort>},
                       {"Assigning1", field<&TeamScore::Assigning1>},
                       {"Grouping1", field<&TeamScore::Grouping1>},
                       {"Assigning2", field<&TeamScore::Assigning2>},
                       {"Grouping2", field<&TeamScore::Grouping2>},
                       {"Assigning3", field<&TeamScore::Assigning3>},
                       {"Grouping3", field<&TeamScore::Grouping3>},
                       {"Assigning4", field<&TeamScore::Assigning4>},
                       {"Grouping4", field<&TeamScore::Grouping4>},
                       {"UseTies", field<&TeamScore::UseTies>},
                       {"LapTimesSubtractT0", field<&TeamScore::LapTimesSubtractT0>},
                       {"LapTimesPenaltyTimeResult", field<&TeamScore::LapTimesPenaltyTimeResult>},
                       {"LapTimesPenaltyLapsResult", field<&TeamScore::LapTimesPenaltyLapsResult>},
                       {"LapTimesCountLemansAsLap", field<&TeamScore::LapTimesCountLemansAsLap>},
                       {"LapTimesMinLapTime", field<&TeamScore::LapTimesMinLapTime>},
                       {"LapTimesIgnoreBefore", field<&TeamScore::LapTimesIgnoreBefore>},
                       {"LapTimesIgnoreAfter", field<&TeamScore::LapTimesIgnoreAfter>}});
    return kCols;
}

}  // namespace

Result<Refs<TeamScore>> SQLite::TeamScoresLoad() {
    const auto& cols = teamScoreColumns();
    return internal::loadRefs(*this, cols, Builder::Select(cols.names).From(cols.table).OrderBy("ID").Build());
}

Result<std::int64_t> SQLite::TeamScoreCreateOrUpdate(const TeamScore& ts) {
    return internal::writeRow(*this, teamScoreColumns(), ts);
}

Result<void> SQLite::TeamScoreDelete(std::int64_t id) {
    return internal::deleteByID(*this, "teamScores", id, "could not delete team score ID[{}] <nil>");
}

}  // namespace qelserver::database::sqlite
