// The table rankings: ranking definitions.
#include "eventmodel/split.h"
#include "qelserver/pkg/database/sqlite/internal/columns.h"
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kRankingsSchema = R"sql(CREATE TABLE IF NOT EXISTS rankings (
	ID INTEGER NOT NULL UNIQUE,
	Name TEXT NOT NULL DEFAULT '',
	Group1 TEXT NOT NULL DEFAULT '',
	Group2 TEXT NOT NULL DEFAULT '',
	Group3 TEXT NOT NULL DEFAULT '',
	Group4 TEXT NOT NULL DEFAULT '',
	Sort1 TEXT NOT NULL DEFAULT '',
	Sort2 TEXT NOT NULL DEFAULT '',
	Sort3 TEXT NOT NULL DEFAULT '',
	Sort4 TEXT NOT NULL DEFAULT '',
	SortDesc1 INTEGER NOT NULL DEFAULT 0,
	SortDesc2 INTEGER NOT NULL DEFAULT 0,
	SortDesc3 INTEGER NOT NULL DEFAULT 0,
	SortDesc4 INTEGER NOT NULL DEFAULT 0,
	UseTies INTEGER NOT NULL DEFAULT 0,
	Filter TEXT NOT NULL DEFAULT '',
	ContestSort INTEGER NOT NULL DEFAULT 0,
	PRIMARY KEY (ID AUTOINCREMENT)
);
)sql";

}  // namespace qelserver::database::sqlite::internal

namespace qelserver::database::sqlite {

namespace {

using eventmodel::Ranking;

// The flat row of a ranking: four groups, four sorts with their directions.
struct RankingSQL {
    std::int64_t ID = 0;
    std::string Name, Group1, Group2, Group3, Group4, Sort1, Sort2, Sort3, Sort4, Filter, GroupName;
    bool SortDesc1 = false, SortDesc2 = false, SortDesc3 = false, SortDesc4 = false, UseTies = false,
         ContestSort = false;
};

const internal::Columns<RankingSQL>& rankingColumns() {
    using internal::field;
    static const internal::Columns<RankingSQL> kCols("rankings", {{"ID", field<&RankingSQL::ID>},
                                                                  {"Name", field<&RankingSQL::Name>},
                                                                  {"Group1", field<&RankingSQL::Group1>},
                                                                  {"Group2", field<&RankingSQL::Group2>},
                                                                  {"Group3", field<&RankingSQL::Group3>},
                                                                  {"Group4", field<&RankingSQL::Group4>},
                                                                  {"Sort1", field<&RankingSQL::Sort1>},
                                                                  {"Sort2", field<&RankingSQL::Sort2>},
                                                                  {"Sort3", field<&RankingSQL::Sort3>},
                                                                  {"Sort4", field<&RankingSQL::Sort4>},
                                                                  {"SortDesc1", field<&RankingSQL::SortDesc1>},
                                                                  {"SortDesc2", field<&RankingSQL::SortDesc2>},
                                                                  {"SortDesc3", field<&RankingSQL::SortDesc3>},
                                                                  {"SortDesc4", field<&RankingSQL::SortDesc4>},
                                                                  {"UseTies", field<&RankingSQL::UseTies>},
                                                                  {"Filter", field<&RankingSQL::Filter>},
                                                                  {"ContestSort", field<&RankingSQL::ContestSort>},
                                                                  {"GroupName", field<&RankingSQL::GroupName>}});
    return kCols;
}

// Entry i of a list, or the empty value; the file keeps four.
template <class T>
T entry(const eventmodel::record::List<T>& list, std::size_t i) {
    return list && i < list->size() ? (*list)[i] : T{};
}

RankingSQL newRankSQL(const Ranking& r) {
    return RankingSQL{.ID = r.ID,
                      .Name = r.Name,
                      .Group1 = entry(r.Group, 0),
                      .Group2 = entry(r.Group, 1),
                      .Group3 = entry(r.Group, 2),
                      .Group4 = entry(r.Group, 3),
                      .Sort1 = entry(r.Sort, 0),
                      .Sort2 = entry(r.Sort, 1),
                      .Sort3 = entry(r.Sort, 2),
                      .Sort4 = entry(r.Sort, 3),
                      .Filter = r.Filter,
                      .GroupName = r.GroupName,
                      .SortDesc1 = entry(r.SortDesc, 0),
                      .SortDesc2 = entry(r.SortDesc, 1),
                      .SortDesc3 = entry(r.SortDesc, 2),
                      .SortDesc4 = entry(r.SortDesc, 3),
                      .UseTies = r.UseTies,
                      .ContestSort = r.ContestSort};
}

void rankingModel(RankingSQL&& s, Ranking& r) {
    r.ID = s.ID;
    r.Name = std::move(s.Name);
    r.Group =
        std::vector<std::string>{std::move(s.Group1), std::move(s.Group2), std::move(s.Group3), std::move(s.Group4)};
    r.Sort = std::vector<std::string>{std::move(s.Sort1), std::move(s.Sort2), std::move(s.Sort3), std::move(s.Sort4)};
    r.SortDesc = std::vector<bool>{s.SortDesc1, s.SortDesc2, s.SortDesc3, s.SortDesc4};
    r.UseTies = s.UseTies;
    r.ContestSort = s.ContestSort;
    r.Filter = std::move(s.Filter);
    r.GroupName = std::move(s.GroupName);
}

}  // namespace

Result<Refs<Ranking>> SQLite::RankingsLoad() {
    // The flags read any number above 0 as true, so a foreign 2 leaves the rankings loadable.
    const auto& cols = rankingColumns();
    return internal::loadWith<Refs<Ranking>>(*this, Builder::Select(cols.names).From(cols.table).OrderBy("ID").Build(),
                                             [&](const Row& row, Ranking& r) -> Result<void> {
                                                 RankingSQL s;
                                                 if (auto e = internal::scanRow(cols, row, s); !e) return e;
                                                 rankingModel(std::move(s), r);
                                                 return {};
                                             });
}

Result<std::int64_t> SQLite::RankingCreateOrUpdate(const Ranking& r) {
    return internal::writeRow(*this, rankingColumns(), newRankSQL(r));
}

Result<void> SQLite::RankingDelete(std::int64_t id) {
    return internal::deleteByID(*this, "rankings", id, "could not delete ID[{}] <nil>");
}

}  // namespace qelserver::database::sqlite
