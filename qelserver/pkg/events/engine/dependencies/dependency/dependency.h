// dependency: what every entity of an event's dependency graph implements, and the record through
// which an entity (or a field evaluated on its behalf) names the entities it reads.
//
// An entity's GetDependency builds a fresh Dependency each time the graph asks; the fields it
// evaluates add their entity IDs and flags through AddEntity and the public flags. A record holds
// each ID once, in the order added; past ten IDs it keeps a presence table indexed by ID, so that
// filling the inputs of a large calculation stays linear.
//
//   std::optional<Dependency> ResultCalculator::GetDependency() {
//     Dependency dep = NewDependency();
//     dep.AddEntity(contestsEntityID);
//     formula->AddDependency(dep);          // fields add what they read
//     if (dep.InterRecordDependency) ...;
//     return dep;
//   }
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qelserver/pkg/events/memdb/gen/partid.h"

namespace qelserver::events::engine::dependencies::dependency {

class Dependency {
public:
    // An empty record with room for ten IDs.
    Dependency();

    // Returns true and appends id when the record does not hold it yet; else false.
    bool AddEntity(std::int64_t id);
    // AddEntity for each ID in order.
    void AddEntities(std::span<const std::int64_t> ids);
    // Returns whether the record holds id (a linear search that leaves the presence table alone).
    bool HasEntityID(std::int64_t id) const noexcept;
    // Returns the IDs in the order they were added.
    const std::vector<std::int64_t>& GetEntityIDs() const noexcept { return entityIDs_; }

    // A value of one participant depends on other participants' values.
    bool InterRecordDependency = false;
    // A ranking field reads the top, previous, next or last participant of a ranking.
    bool TopPrevNextLastDependency = false;
    // A function over result ranges has added every result; such functions add nothing more.
    bool AlreadyHasAllResults = false;
    // User-defined fields and functions already expanded into this record.
    std::vector<std::string> UDFInvolved;

private:
    // Returns whether id is held; records it as present once the presence table exists.
    bool existing(std::int64_t id);

    std::vector<std::int64_t> entityIDs_;
    std::int64_t maxEntityID_ = 0;
    std::vector<bool> existingCache_;  // indexed by ID; empty until more than ten IDs are held
};

// Returns an empty record.
inline Dependency NewDependency() { return Dependency(); }

// An entity of the dependency graph: settings, tables, calculators, indexes, user fields.
class DependencyEntity {
public:
    virtual ~DependencyEntity() = default;
    // Returns the entities this one reads, built afresh, or none when it reads nothing.
    virtual std::optional<Dependency> GetDependency() = 0;
    // The configuration (not the data) of one of the inputs changed: drop what was derived from it.
    virtual void InfluentialsChangedConfigNotification() = 0;
    // Recalculates for these participants; the list {0} means all participants.
    virtual void Update(const memdb::gen::PartIDList& participants) = 0;
};

// An entity that reads nothing (settings, stored tables): no dependency, nothing to drop or update.
class SourceEntity : public DependencyEntity {
public:
    std::optional<Dependency> GetDependency() override { return std::nullopt; }
    void InfluentialsChangedConfigNotification() override {}
    void Update(const memdb::gen::PartIDList&) override {}
};

}  // namespace qelserver::events::engine::dependencies::dependency
