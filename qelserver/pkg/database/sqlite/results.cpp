// The table results: result definitions.
#include "eventmodel/timing.h"
#include "qelserver/pkg/database/sqlite/internal/columns.h"
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kResultsSchema = R"sql(CREATE TABLE IF NOT EXISTS results (
	ID INTEGER NOT NULL DEFAULT 0 UNIQUE,
	Name TEXT NOT NULL DEFAULT '',
	Formula TEXT NOT NULL DEFAULT '',
	TimeFormat TEXT NOT NULL DEFAULT '',
	TimeRounding INTEGER NOT NULL DEFAULT 0,
	Location TEXT NOT NULL DEFAULT '',
	GroupName TEXT NOT NULL DEFAULT '',
	PRIMARY KEY (ID AUTOINCREMENT)
);
)sql";

}  // namespace qelserver::database::sqlite::internal

namespace qelserver::database::sqlite {

namespace {

using Def = eventmodel::Result;  // "Result" is the error-or-value type here
using internal::field;

const internal::Columns<Def>& resultColumns() {
    static const internal::Columns<Def> kCols("results", {{"ID", field<&Def::ID>},
                                                          {"Name", field<&Def::Name>},
                                                          {"Formula", field<&Def::Formula>},
                                                          {"TimeFormat", field<&Def::TimeFormat>},
                                                          {"TimeRounding", field<&Def::TimeRounding>},
                                                          {"Location", field<&Def::Location>},
                                                          {"GroupName", field<&Def::Group>}});
    return kCols;
}

}  // namespace

Result<Refs<eventmodel::Result>> SQLite::ResultsLoad() {
    const auto& cols = resultColumns();
    return internal::loadRefs(*this, cols, Builder::Select(cols.names).From(cols.table).OrderBy("ID").Build());
}

Result<std::int64_t> SQLite::ResultCreateOrUpdateWithID(std::int64_t oldID, const eventmodel::Result& r) {
    const auto& cols = resultColumns();
    if (oldID == 0 || oldID == r.ID) return internal::writeRow(*this, cols, r);
    if (r.ID < 1) return std::unexpected(lib::log::errors::New("no new result ID given"));
    const auto values = internal::rowValues(cols, r);
    return InLevel([&]() -> Result<std::int64_t> {
        // One statement moves the row; its times follow through their foreign key.
        auto update = Builder::Update(cols.table);
        update.Set("ID", r.ID);
        for (std::size_t i = 0; i < values.size(); ++i) update.Set(cols.valueNames()[i], values[i]);
        auto st = update.WhereEquals("ID", oldID).Build();
        if (!st) return std::unexpected(lib::log::errors::WithMsg(st.error(), "query build failed"));
        auto moved = Exec(*st);
        if (!moved) return std::unexpected(lib::log::errors::WithMsg(moved.error(), "update failed: <nil>"));
        if (moved->rowsAffected > 0) return r.ID;

        // No row had the old ID: store the definition under its new one, so that it is not held in
        // memory alone. A row that has the new ID already refuses the insert.
        std::vector<std::string_view> names(cols.valueNames().begin(), cols.valueNames().end());
        names.push_back(cols.names[0]);
        std::vector<Value> insertValues = values;
        insertValues.emplace_back(r.ID);
        auto ins = Builder::Insert(cols.table).Columns(names).Values(insertValues).Build();
        if (!ins) return std::unexpected(lib::log::errors::WithMsg(ins.error(), "query build failed"));
        if (auto added = Exec(*ins); !added)
            return std::unexpected(lib::log::errors::WithMsg(added.error(), "update failed: <nil>"));
        return r.ID;
    });
}

Result<void> SQLite::ResultDelete(std::int64_t id) {
    return internal::deleteByID(*this, "results", id, "could not delete ID[{}] <nil>");
}

}  // namespace qelserver::database::sqlite
