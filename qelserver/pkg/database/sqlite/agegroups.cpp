// The table agegroups: age groups.
#include "qelserver/pkg/database/sqlite/internal/columns.h"
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kAgeGroupsSchema = R"sql(CREATE TABLE IF NOT EXISTS agegroups (
	ID INTEGER NOT NULL UNIQUE,
	Name TEXT NOT NULL DEFAULT '',
	ShortName TEXT NOT NULL DEFAULT '',
	Sex TEXT NOT NULL DEFAULT '',
	DoBFrom DATE NOT NULL DEFAULT '0000-00-00',
	DoBTo DATE NOT NULL DEFAULT '0000-00-00',
	AgeFrom INTEGER NOT NULL DEFAULT 0,
	AgeTo INTEGER NOT NULL DEFAULT 0,
	Contest INTEGER NOT NULL DEFAULT 0,
	OrderPos INTEGER NOT NULL DEFAULT 0,
	AGSet INTEGER NOT NULL DEFAULT 0,
	PRIMARY KEY (ID AUTOINCREMENT)
);
)sql";

}  // namespace qelserver::database::sqlite::internal

namespace qelserver::database::sqlite {

namespace {

using eventmodel::AgeGroup;

const internal::Columns<AgeGroup>& ageGroupColumns() {
    using internal::field;
    static const internal::Columns<AgeGroup> kCols("agegroups", {{"ID", field<&AgeGroup::ID>},
                                                                 {"Name", field<&AgeGroup::Name>},
                                                                 {"ShortName", field<&AgeGroup::NameShort>},
                                                                 {"Sex", field<&AgeGroup::Sex>},
                                                                 {"DoBFrom", field<&AgeGroup::DateStart>},
                                                                 {"DoBTo", field<&AgeGroup::DateEnd>},
                                                                 {"Contest", field<&AgeGroup::Contest>},
                                                                 {"OrderPos", field<&AgeGroup::OrderPos>},
                                                                 {"AgeFrom", field<&AgeGroup::AgeFrom>},
                                                                 {"AgeTo", field<&AgeGroup::AgeTo>},
                                                                 {"AGSet", field<&AgeGroup::AGSet>}});
    return kCols;
}

}  // namespace

Result<Refs<AgeGroup>> SQLite::AgeGroupsLoad() {
    const auto& cols = ageGroupColumns();
    return internal::loadRefs(*this, cols, Builder::Select(cols.names).From(cols.table).OrderBy("ID").Build());
}

Result<std::int64_t> SQLite::AgeGroupCreateOrUpdate(const AgeGroup& ag) {
    return internal::writeRow(*this, ageGroupColumns(), ag);
}

Result<void> SQLite::AgeGroupDelete(std::int64_t id) {
    return internal::deleteByID(*this, "agegroups", id, "could not delete id [{}] <nil>");
}

Result<void> SQLite::AgeGroupChangeContestID(std::int64_t oldID, std::int64_t newID) {
    return internal::execWithMsg(
        *this, Builder::Update("agegroups").Set("Contest", newID).WhereEquals("Contest", oldID).Build(),
        fmt::format("could not update contest id from [{}] to [{}] <nil>", oldID, newID));
}

}  // namespace qelserver::database::sqlite
