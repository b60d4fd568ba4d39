// The table timingpoints: timing points, keyed by their exact name.
#include "eventmodel/timing.h"
#include "qelserver/pkg/database/sqlite/internal/columns.h"
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kTimingPointsSchema = R"sql(CREATE TABLE IF NOT EXISTS timingpoints (
	Name TEXT NOT NULL,
	Type INTEGER NOT NULL DEFAULT 0,
	DDT INTEGER NOT NULL DEFAULT 0,
	IgnoreIfTimeIn INTEGER NOT NULL DEFAULT 0,
	IgnoreBefore INTEGER NOT NULL DEFAULT 0,
	IgnoreAfter INTEGER NOT NULL DEFAULT 0,
	[Position] TEXT NOT NULL DEFAULT '',
	OrderPos INTEGER NOT NULL DEFAULT 0,
	SubtractT0 INTEGER NOT NULL DEFAULT 0,
	IgnorePS INTEGER NOT NULL DEFAULT 0,
	Color TEXT NOT NULL DEFAULT '',
	MinRSSI INTEGER NOT NULL DEFAULT 0,
	PRIMARY KEY (Name)
);
)sql";

}  // namespace qelserver::database::sqlite::internal

namespace qelserver::database::sqlite {

namespace {

using eventmodel::TimingPoint;

const internal::Columns<TimingPoint>& timingPointColumns() {
    using internal::field;
    static const internal::Columns<TimingPoint> kCols("timingpoints",
                                                      {{"Name", field<&TimingPoint::Name>},
                                                       {"Type", field<&TimingPoint::Type>},
                                                       {"DDT", field<&TimingPoint::DDT>},
                                                       {"IgnoreIfTimeIn", field<&TimingPoint::IgnoreIfTimeIn>},
                                                       {"IgnoreBefore", field<&TimingPoint::IgnoreBefore>},
                                                       {"IgnoreAfter", field<&TimingPoint::IgnoreAfter>},
                                                       {"Position", field<&TimingPoint::Position>},
                                                       {"OrderPos", field<&TimingPoint::OrderPos>},
                                                       {"SubtractT0", field<&TimingPoint::SubtractT0>},
                                                       {"IgnorePS", field<&TimingPoint::IgnorePS>},
                                                       {"Color", field<&TimingPoint::Color>},
                                                       {"MinRSSI", field<&TimingPoint::MinRSSI>}});
    return kCols;
}

}  // namespace

Result<Refs<TimingPoint>> SQLite::TimingPointsLoad() {
    const auto& cols = timingPointColumns();
    return internal::loadRefs(*this, cols, Builder::Select(cols.names).From(cols.table).OrderBy("OrderPos").Build());
}

Result<void> SQLite::TimingPointCreateOrUpdate(const TimingPoint& tp) {
    const auto& cols = timingPointColumns();
    const auto values = internal::rowValues(cols, tp, 0);  // Name too
    // One row per name: a row of the same name is replaced as a whole.
    return internal::execWithMsg(*this, Builder::InsertOrReplace(cols.table).Columns(cols.names).Values(values).Build(),
                                 "update failed: <nil>");
}

Result<void> SQLite::TimingPointUpdate(const std::string& oldName, const TimingPoint& tp) {
    const auto& cols = timingPointColumns();
    const auto values = internal::rowValues(cols, tp, 0);  // Name too
    auto update = Builder::Update(cols.table);
    for (std::size_t i = 0; i < cols.names.size(); ++i) update.Set(cols.names[i], values[i]);
    return internal::execWithMsg(*this, update.WhereEquals("Name", oldName).Build(), "update failed: <nil>");
}

Result<void> SQLite::TimingPointDelete(const std::string& name) {
    return internal::execWithMsg(*this, Builder::Delete("timingpoints").WhereEquals("Name", name).Build(),
                                 fmt::format("could not delete name [{}] <nil>", name));
}

}  // namespace qelserver::database::sqlite
