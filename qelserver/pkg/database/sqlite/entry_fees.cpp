// The table entryfees: entry fees.
#include "qelserver/pkg/database/sqlite/internal/columns.h"
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kEntryFeesSchema = R"sql(CREATE TABLE IF NOT EXISTS entryfees (
	ID INTEGER NOT NULL UNIQUE,
	Name TEXT NOT NULL DEFAULT '',
	Contest INTEGER NOT NULL DEFAULT 0,
	DoBFrom DATE NOT NULL DEFAULT '1900-01-01',
	DoBTo DATE NOT NULL DEFAULT '2100-12-31',
	RegFrom DATE NOT NULL DEFAULT '1900-01-01',
	RegTo DATE NOT NULL DEFAULT '2100-12-31',
	Field TEXT NOT NULL DEFAULT '',
	Operator TEXT NOT NULL DEFAULT '',
	Value TEXT NOT NULL DEFAULT '',
	Fee INTEGER NOT NULL DEFAULT 0,
	ShowAsBasicFee INTEGER NOT NULL DEFAULT 0,
	IsMultiplicator INTEGER NOT NULL DEFAULT 0,
	Multiplication TEXT NOT NULL DEFAULT '',
	Category TEXT NOT NULL DEFAULT '',
	Tax INTEGER NOT NULL DEFAULT 0,
	OrderPos INTEGER NOT NULL DEFAULT 0,
	PRIMARY KEY (ID AUTOINCREMENT)
);
)sql";

}  // namespace qelserver::database::sqlite::internal

namespace qelserver::database::sqlite {

namespace {

using eventmodel::EntryFee;

const internal::Columns<EntryFee>& entryFeeColumns() {
    using internal::field;
    static const internal::Columns<EntryFee> kCols("entryfees", {{"ID", field<&EntryFee::ID>},
                                                                 {"Name", field<&EntryFee::Name>},
                                                                 {"Contest", field<&EntryFee::Contest>},
                                                                 {"DoBFrom", field<&EntryFee::DateStart>},
                                                                 {"DoBTo", field<&EntryFee::DateEnd>},
                                                                 {"RegFrom", field<&EntryFee::RegStart>},
                                                                 {"RegTo", field<&EntryFee::RegEnd>},
                                                                 {"Field", field<&EntryFee::Field>},
                                                                 {"Operator", field<&EntryFee::Operator>},
                                                                 {"Value", field<&EntryFee::Value>},
                                                                 {"Fee", field<&EntryFee::Fee>},
                                                                 {"ShowAsBasicFee", field<&EntryFee::ShowAsBasicFee>},
                                                                 {"IsMultiplicator", field<&EntryFee::IsMultiplicator>},
                                                                 {"Multiplication", field<&EntryFee::Multiplication>},
                                                                 {"Category", field<&EntryFee::Category>},
                                                                 {"Tax", field<&EntryFee::Tax>},
                                                                 {"OrderPos", field<&EntryFee::OrderPos>}});
    return kCols;
}

}  // namespace

Result<Refs<EntryFee>> SQLite::EntryFeesLoad() {
    // Fees of one contest first, by contest, then the fees of every contest (Contest 0).
    const auto& cols = entryFeeColumns();
    return internal::loadRefs(
        *this, cols,
        Builder::Select(cols.names).From(cols.table).OrderBy("Contest=0 ASC, Contest, OrderPos, ID").Build());
}

Result<std::int64_t> SQLite::EntryFeeCreateOrUpdate(const EntryFee& fee) {
    return internal::writeRow(*this, entryFeeColumns(), fee);
}

Result<void> SQLite::EntryFeeDelete(std::int64_t id) {
    return internal::deleteByID(*this, "entryfees", id, "could not delete id [{}] <nil>");
}

}  // namespace qelserver::database::sqlite
