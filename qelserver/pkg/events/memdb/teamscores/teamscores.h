// teamscores: the team-score definitions of an open event, in ID order. The table does not look into
// a definition beyond its ID; the team-score calculation reads them, the engine changes them.
//
//   TeamScores ts(db, aug);
//   auto id = ts.InsertChange(def);   // the file first; a new ID for ID 0
//   auto all = ts.Get();              // Result<std::vector<Ref<TeamScore>>>
#pragma once

#include <cstdint>

#include "eventmodel/split.h"
#include "qelserver/pkg/events/memdb/entitytable/entitytable.h"

namespace qelserver::events::memdb::teamscores {

using entitytable::Ref;
using entitytable::Result;

class TeamScores : public entitytable::ListTable<eventmodel::TeamScore> {
public:
    TeamScores(database::Connection& db, const gen::LogAugmentor& aug,
               const gen::locked::Clock& clock = gen::locked::CoarseClock());

    // Logs "Deleting team score <id>", then deletes as the pattern does (-400 when missing).
    Result<void> Delete(std::int64_t id);
};

}  // namespace qelserver::events::memdb::teamscores
