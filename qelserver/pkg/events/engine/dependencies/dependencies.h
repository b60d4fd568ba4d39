// dependencies: the dependency graph of one open event and its change listeners.
//
//   dependency/dependency.h  DependencyEntity, Dependency (what an entity reads)
//   listeners.h              Listeners and the sixteen Listener… interfaces
//   dependencies.h           Dependencies: registration, analysis, marking, Solve, diagnostics
//
// Every stored or calculated part of the event that others read registers as an entity and gets an
// ID (its slot; freed slots are reused). The graph reads each entity's inputs (GetDependency) and keeps
// the edges both ways. A writer reports a change with EntityDataChanged and the participant concerned;
// the entities that read it become pending for that participant (past 100 distinct ones, for all).
// Solve, at the end of every write job, updates the pending entities in ID order, an entity after its
// pending inputs, at most five times each, until nothing is pending.
//
// Locks: one reader/writer lock over entities, edges and pending lists, and one exclusive lock that
// serialises full analyses, taken first. No entity is called while the graph holds its reader/writer
// lock: inputs are read without it and swapped in under it, and Solve releases it around each Update,
// so entities may report changes and (un)register from inside these calls.
//
//   Dependencies graph(fields, eventLog);
//   auto contests = graph.RegisterEntity("Contests", "", contestsEntity);
//   auto result = graph.RegisterEntity("Result5", "Finish", calculator);   // reads contests
//   graph.EntityDataChanged(contests, pid);    // result pending for pid
//   graph.Solve();                             // calculator.Update({pid})
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qelserver/pkg/events/engine/dependencies/dependency/dependency.h"
#include "qelserver/pkg/events/engine/dependencies/listeners.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/memdb/gen/env.h"
#include "qelserver/pkg/events/memdb/gen/locked/rw_lock.h"

namespace qelserver::events::engine::dependencies {

using dependency::Dependency;
using dependency::DependencyEntity;

class Dependencies {
public:
    // A pending list turns into "all participants" past this many distinct handles.
    static constexpr std::size_t kMaxPendingPIDs = 100;
    // Updates of one entity per Solve; further work is dropped with a warning.
    static constexpr int kMaxUpdateRounds = 5;

    // An empty, not analysed graph with empty listeners; the registry and the augmenter must outlive it.
    Dependencies(fields::Fields& fields, const memdb::gen::LogAugmentor& logAugmentor);
    Dependencies(const Dependencies&) = delete;
    Dependencies& operator=(const Dependencies&) = delete;

    // Returns the new entity's ID: the first free slot, else the next one. The entity must stay alive
    // until it is unregistered.
    std::int64_t RegisterEntity(std::string name, std::string label, DependencyEntity& entity);
    // Frees the entity's slot; an ID of no entity is ignored (as by every operation below).
    void UnregisterEntity(std::int64_t id);
    // Marks the entities that read id pending for the participant (0 all; a negative handle nothing).
    void EntityDataChanged(std::int64_t id, PartID pid);
    // Marks entity id itself pending for the participant (0 all).
    void EntityNeedsUpdate(std::int64_t id, PartID pid);
    // Drops the pending work of entity id: it has calculated everything.
    void EntityCalculated(std::int64_t id);
    // Tells the readers of id that its configuration changed, and reads its inputs again later.
    void UpdateMyDependencies(std::int64_t id);
    // Makes the entities that read id read their inputs again.
    void UpdateEntityDependenciesUsingMe(std::int64_t id);
    // Reads the inputs of every entity marked for it again.
    void UpdateDependencies();
    // Clears the field registry's cache and analyses the whole graph again, marking every entity whose
    // inputs changed pending for all.
    void FieldMeaningsChanged();
    // Runs the pending updates until nothing is pending.
    void Solve();

    // Returns one line per circular reference ("A->B->A", each arrow pointing to a reader), lines
    // separated by CR LF; empty when there is none.
    std::string CircularReferences();
    // Returns the graph as text trees: every entity that reads something with its inputs below it.
    std::string Show();

    // Returns the event's change listeners.
    dependencies::Listeners& Listeners() noexcept { return listeners_; }
    // Returns true while a full analysis runs.
    bool IsAnalyzing() const noexcept { return isAnalyzing_.load(std::memory_order_acquire) != 0; }

private:
    struct Item {
        DependencyEntity* entity;
        std::int64_t id;
        std::string name;
        std::string label;
        std::vector<std::int64_t> influentials;
        std::vector<std::int64_t> dependents;
        PartIDList toUpdatePID;  // {0}: all participants; its buffer is kept between markings
        bool pending = false;
        bool circRefChecked = false;
        bool dependenciesNeedUpdate = false;
    };

    // The lock is held by the callers of these.
    Item* item(std::int64_t id) noexcept;
    void entityNeedsUpdate(std::int64_t id, PartID pid);
    void removeMeAsDependent(const Item& it);
    // Returns the record's IDs without the item's own and those of no entity, logging each dropped one.
    std::vector<std::int64_t> validInfluentials(const Item& it, const std::optional<Dependency>& dep,
                                                std::string_view where, bool dump);
    void followCircular(std::int64_t id, std::vector<std::int64_t>& path, int& cycles, std::int64_t& visits);
    std::string draw(const Item& it, const std::string& prefix, std::int64_t& drawn) const;

    void analyzeDependencies(bool notify);
    void updateMyDependencies(std::int64_t id);
    // Brings the edges up to date: a full analysis before the first, else UpdateDependencies.
    void prepare();

    fields::Fields& fields_;
    const memdb::gen::LogAugmentor& logAugmentor_;

    std::vector<std::optional<Item>> entities_;
    std::int64_t toUpdateCounter_ = 0;
    std::int64_t entityIDGaps_ = 0;
    std::string circularReferences_;
    bool circularReferencesChecked_ = false;
    std::atomic<std::int32_t> dependenciesAnalyzed_{0};
    std::atomic<std::int32_t> isAnalyzing_{0};
    std::atomic<bool> dependenciesNeedUpdate_{false};
    dependencies::Listeners listeners_;
    mutable memdb::gen::locked::RwLock localMux_;
    std::mutex analyzeMux_;
};

}  // namespace qelserver::events::engine::dependencies
