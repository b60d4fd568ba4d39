// The table rawdatarules: raw-data rules.
#include "eventmodel/timing.h"
#include "qelserver/pkg/database/sqlite/internal/columns.h"
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kRawDataRulesSchema = R"sql(CREATE TABLE IF NOT EXISTS rawdatarules (
	ID INTEGER NOT NULL UNIQUE,
	ResultID INTEGER,
	ContestID INTEGER,
	Mode INTEGER,
	N INTEGER,
	Min INTEGER,
	MinOffset INTEGER,
	Max INTEGER,
	MaxOffset INTEGER,
	Ref INTEGER,
	RefOffset INTEGER,
	PRIMARY KEY (ID AUTOINCREMENT)
);
)sql";

}  // namespace qelserver::database::sqlite::internal

namespace qelserver::database::sqlite {

namespace {

using eventmodel::RawDataRule;
using internal::field;

const internal::Columns<RawDataRule>& ruleColumns() {
    static const internal::Columns<RawDataRule> kCols("rawdatarules", {{"ID", field<&RawDataRule::ID>},
                                                                       {"ResultID", field<&RawDataRule::ResultID>},
                                                                       {"ContestID", field<&RawDataRule::ContestID>},
                                                                       {"Mode", field<&RawDataRule::Mode>},
                                                                       {"N", field<&RawDataRule::N>},
                                                                       {"Min", field<&RawDataRule::Min>},
                                                                       {"MinOffset", field<&RawDataRule::MinOffset>},
                                                                       {"Max", field<&RawDataRule::Max>},
                                                                       {"MaxOffset", field<&RawDataRule::MaxOffset>},
                                                                       {"Ref", field<&RawDataRule::Ref>},
                                                                       {"RefOffset", field<&RawDataRule::RefOffset>}});
    return kCols;
}

}  // namespace

Result<Refs<RawDataRule>> SQLite::RawDataRulesLoad() {
    const auto& cols = ruleColumns();
    return internal::loadRefs(*this, cols, Builder::Select(cols.names).From(cols.table).OrderBy("ID").Build());
}

Result<std::int64_t> SQLite::RawDataRuleCreateOrUpdate(const RawDataRule& rule) {
    return internal::writeRow(*this, ruleColumns(), rule);
}

Result<void> SQLite::RawDataRuleDelete(std::int64_t id) {
    return internal::deleteByID(*this, "rawdatarules", id, "could not delete ID[{}] <nil>");
}

}  // namespace qelserver::database::sqlite
