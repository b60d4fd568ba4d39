// The table bibranges: bib ranges.
#include "qelserver/pkg/database/sqlite/internal/columns.h"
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

namespace qelserver::database::sqlite {

namespace {

using eventmodel::BibRange;

const internal::Columns<BibRange>& bibRangeColumns() {
    using internal::field;
    static const internal::Columns<BibRange> kCols("bibranges", {{"ID", field<&BibRange::ID>},
                                                                 {"BibStart", field<&BibRange::BibStart>},
                                                                 {"BibEnd", field<&BibRange::BibEnd>},
                                                                 {"ContestID", field<&BibRange::Contest>},
                                                                 {"TimeDifference", field<&BibRange::TimeDifference>},
                                                                 {"FinishTimeLimit", field<&BibRange::FinishTimeLimit>},
                                                                 {"Comment", field<&BibRange::Comment>},
                                                                 {"Filter", field<&BibRange::Filter>},
                                                                 {"Disabled", field<&BibRange::Disabled>}});
    return kCols;
}

}  // namespace

Result<Refs<BibRange>> SQLite::BibRangesLoad() {
    const auto& cols = bibRangeColumns();
    return internal::loadRefs(*this, cols,
                              Builder::Select(cols.names).From(cols.table).OrderBy("ContestID, ID").Build());
}

Result<std::int64_t> SQLite::BibRangeCreateOrUpdate(const BibRange& br) {
    return internal::writeRow(*this, bibRangeColumns(), br);
}

Result<void> SQLite::BibRangeDelete(std::int64_t id) {
    return internal::deleteByID(*this, "bibranges", id, "could not delete id [{}] <nil>\n");
}

}  // namespace qelserver::database::sqlite
