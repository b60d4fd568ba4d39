#include "qelserver/pkg/events/memdb/rankings/rankings.h"

#include <algorithm>

#include "lib/gofmt/gofmt.h"

namespace qelserver::events::memdb::rankings {

using eventmodel::Ranking;

Rankings::Rankings(database::Connection& db, const gen::LogAugmentor& aug, const gen::locked::Clock& clock)
    : ListTable(
          db, aug,
          {.words = {"ranking", "Start loading rankings", "Rankings loaded [%d]", "could not load rankings"},
           .save = [&db](const Ranking& r) { return db.RankingCreateOrUpdate(r); },
           .remove = [&db](const std::int64_t& id) { return db.RankingDelete(id); },
           .sorter = [](const Ranking& a, const Ranking& b) { return a.ID < b.ID; }},
          [&db] { return db.RankingsLoad(); }, clock) {}

Result<void> Rankings::Delete(std::int64_t id) {
    entitytable::LogInfo(aug_, lib::gofmt::Sprintf("Deleting rank %d", id));
    return ListTable::Delete(id);
}

Result<std::int64_t> Rankings::MaxID() {
    return Read([](const Reader& rd) -> Result<std::int64_t> {
        std::int64_t top = 0;
        rd.Iterate([&](const Ref<Ranking>& r) { top = std::max(top, r->ID); });
        return top;
    });
}

}  // namespace qelserver::events::memdb::rankings
