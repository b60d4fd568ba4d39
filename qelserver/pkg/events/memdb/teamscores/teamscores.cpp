#include "qelserver/pkg/events/memdb/teamscores/teamscores.h"

#include "lib/gofmt/gofmt.h"

namespace qelserver::events::memdb::teamscores {

using eventmodel::TeamScore;

TeamScores::TeamScores(database::Connection& db, const gen::LogAugmentor& aug, const gen::locked::Clock& clock)
    : ListTable(
          db, aug,
          {.words = {"team score", "Start loading team scores", "Team scores loaded [%d]",
                     "could not load team scores"},
           .save = [&db](const TeamScore& t) { return db.TeamScoreCreateOrUpdate(t); },
           .remove = [&db](const std::int64_t& id) { return db.TeamScoreDelete(id); },
           .sorter = [](const TeamScore& a, const TeamScore& b) { return a.ID < b.ID; }},
          [&db] { return db.TeamScoresLoad(); }, clock) {}

Result<void> TeamScores::Delete(std::int64_t id) {
    entitytable::LogInfo(aug_, lib::gofmt::Sprintf("Deleting team score %d", id));
    return ListTable::Delete(id);
}

}  // namespace qelserver::events::memdb::teamscores
