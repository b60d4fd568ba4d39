// contests: the contests of an open event as the engine holds them. Contests wraps the contest table
// of the in-memory tables and makes it one entity of the dependency graph. A save fires
// ContestIDChanged (when the contest moved to another ID) and ContestChanged, makes the readers of
// contests collect their inputs again when its start or finish result changed (they decide what a
// result calculation reads), and marks the contests changed for all participants; a delete fires
// ContestDeleted and marks. A failing table step returns its error and tells nobody; a failing
// listener returns its error and ends the operation, while the table's change stays. Every other
// operation is the table's.
//
//   Contests contests(mdb.Contests(), graph);             // entity "contests"
//   auto saved = contests.InsertChange(5, rec);           // rec.ID 7: ContestIDChanged(5, 7), ContestChanged(7)
//   if (!saved) return std::unexpected(saved.error);      // saved.id may still be set
//   auto c = contests.GetByID(7);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/tableaccess/tableaccess.h"
#include "qelserver/pkg/events/memdb/contests/contests.h"

namespace qelserver::events::engine::contests {

using dependencies::Dependencies;
using lib::log::errors::Error;
using lib::log::errors::Result;
using memdb::contests::Contest;
using memdb::contests::Ref;
using Store = memdb::contests::Contests;

// What InsertChange did: the contest's final ID (0 when the table refused) and the error, which may
// be a listener's while the contest stays saved.
struct Saved {
    std::int64_t id = 0;
    Error error{};
    explicit operator bool() const noexcept { return !error; }
};

class Contests final : public dependencies::dependency::SourceEntity, public tableaccess::TableAccess<Store> {
public:
    // Wraps the table and registers it in the graph as "contests"; both must outlive the wrapper.
    Contests(Store& store, Dependencies& graph);
    // Takes the entity out of the graph.
    ~Contests() override;
    Contests(const Contests&) = delete;
    Contests& operator=(const Contests&) = delete;

    // ---- writes that tell the graph and the listeners ----

    // Saves the record, which was stored under previousID before (0 for a new contest); then fires
    // ContestIDChanged(previousID, final ID) when previousID is above 0 and differs, ContestChanged(final
    // ID), re-collects the inputs of the contests' readers when the start or finish result of the stored
    // contest rec.ID changed, and marks the contests changed for all.
    Saved InsertChange(std::int64_t previousID, const eventmodel::Contest& rec);
    // Deletes the contest ("contest <id> not found", -400, when missing), fires ContestDeleted, marks.
    Result<void> Delete(std::int64_t id);

    // ---- passed through to the table ----

    Result<std::vector<Ref<Contest>>> Get() { return store_.Get(); }
    Result<Ref<Contest>> GetByID(std::int64_t id) { return store_.GetByID(id); }
    Result<std::vector<Ref<Contest>>> GetByIDs(const std::vector<std::int64_t>& ids) { return store_.GetByIDs(ids); }
    Result<std::vector<std::int64_t>> ExistingIDs() { return store_.ExistingIDs(); }
    Result<std::optional<std::int64_t>> GetIDByName(std::string_view name) { return store_.GetIDByName(name); }
    Result<std::vector<Ref<Contest>>> GetByStartTransponder(std::int64_t transponder) {
        return store_.GetByStartTransponder(transponder);
    }
    Result<std::vector<std::int64_t>> StartResultIDs() { return store_.StartResultIDs(); }
    Result<std::vector<std::int64_t>> FinishResultIDs() { return store_.FinishResultIDs(); }

    // ---- as a graph entity: a source that reads nothing ----

    // Returns the ID the contests are registered under.
    std::int64_t EntityID() const noexcept { return entityID_; }

private:
    Dependencies& dependencies_;
    std::int64_t entityID_;
};

}  // namespace qelserver::events::engine::contests
