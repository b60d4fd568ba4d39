// rankings: the stored ranking definitions of an open event, in ID order. The rankings engine builds
// its calculators from them and numbers its automatic rankings above MaxID.
//
//   Rankings r(db, aug);
//   auto id = r.InsertChange(def);
//   std::int64_t top = *r.MaxID();   // 0 for none
#pragma once

#include <cstdint>

#include "eventmodel/split.h"
#include "qelserver/pkg/events/memdb/entitytable/entitytable.h"

namespace qelserver::events::memdb::rankings {

using entitytable::Ref;
using entitytable::Result;

class Rankings : public entitytable::ListTable<eventmodel::Ranking> {
public:
    Rankings(database::Connection& db, const gen::LogAugmentor& aug,
             const gen::locked::Clock& clock = gen::locked::CoarseClock());

    // Logs "Deleting rank <id>", then deletes as the pattern does (-400 when missing).
    Result<void> Delete(std::int64_t id);
    // Returns the largest ID of all definitions, 0 for none.
    Result<std::int64_t> MaxID();
};

}  // namespace qelserver::events::memdb::rankings
