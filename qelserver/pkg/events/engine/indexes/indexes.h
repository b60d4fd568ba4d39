// indexes: the value indexes of one open event, one per field text, made on demand.
//
// GetIndex returns the index of a field, building it when there is none. The build (which evaluates
// the field for everyone) runs without the table's lock, so a field that itself asks this table for
// an index builds that one meanwhile; when two tasks build the same index, the first stored wins and
// the other is destroyed. Making an index sweeps the table: an index not looked up for five minutes is
// destroyed and leaves the table, and the next GetIndex of its field builds it again. Lock order: the
// table's lock, then an index's own.
//
//   Indexes indexes(&settings, partIDs, &graph, eventLog);
//   auto idx = indexes.GetIndex(registry.GetField("[Transponder1]", nullptr));
//   PartIDList holders = idx->GetEqualArray(RString("ABC123"));
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qelserver/pkg/events/engine/indexes/index/index.h"
#include "qelserver/pkg/events/memdb/gen/env.h"
#include "qelserver/pkg/events/memdb/gen/locked/clock.h"
#include "qelserver/pkg/events/memdb/gen/locked/rw_lock.h"

namespace qelserver::events::engine::indexes {

using index::Index;

class Indexes {
public:
    // An empty table over the event's settings, handles and graph (graph may be null in tests), which
    // must outlive it.
    Indexes(const index::Settings* settings, memdb::gen::PartIDs& partIDs, index::Dependencies* graph,
            const memdb::gen::LogAugmentor& logAugmentor,
            const index::Clock& clock = memdb::gen::locked::CoarseClock());
    // Destroys every index.
    ~Indexes();
    Indexes(const Indexes&) = delete;
    Indexes& operator=(const Indexes&) = delete;

    // Returns the live index of the field (keyed by its text form), or null when there is none.
    std::shared_ptr<Index> GetExistingIndex(const fields::Field& field) const;
    // Returns the index of the field, built, filled and registered when missing; null for a null field.
    std::shared_ptr<Index> GetIndex(const index::FieldPtr& field);
    // Returns the number of live indexes.
    std::size_t Size() const;

private:
    struct Retired {
        std::shared_ptr<Index> index;
        std::int64_t since;
    };
    std::shared_ptr<Index> find(const std::string& key) const;
    // Destroys the unused indexes and frees those retired long ago; the write lock is held.
    void sweep();

    const index::Settings* settings_;
    memdb::gen::PartIDs& partIDs_;
    index::Dependencies* dependencies_;
    const memdb::gen::LogAugmentor& logAugmentor_;
    const index::Clock& clock_;
    std::unordered_map<std::string, std::shared_ptr<Index>> items_;
    // Destroyed indexes are kept a while: the graph may still be inside their Update.
    std::vector<Retired> retired_;
    mutable memdb::gen::locked::RwLock itemsMux_;  // guards items_ and retired_
};

}  // namespace qelserver::events::engine::indexes
