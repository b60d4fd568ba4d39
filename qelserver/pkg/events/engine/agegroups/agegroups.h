// agegroups: the age groups of an open event as the engine holds them. AgeGroups wraps the age-group
// table of the in-memory tables and makes it one entity of the dependency graph: a save or delete marks
// the age groups changed for all participants. The table follows contests that move or go (it is
// registered for ContestIDChanged and ContestDeleted, in this order) without marking anything: the
// contests' own mark follows. Every other operation is the table's.
//
//   AgeGroups groups(mdb.AgeGroups(), graph);               // entity "AgeGroups"
//   auto ids = groups.InsertChange({m40, w40});             // readers pending for all
//   auto id = groups.Find("m", dob, contestID, 1);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/tableaccess/tableaccess.h"
#include "qelserver/pkg/events/memdb/agegroups/agegroups.h"

namespace qelserver::events::engine::agegroups {

using dependencies::Dependencies;
using eventmodel::AgeGroup;
using lib::log::errors::Result;
using memdb::agegroups::Ref;
using Store = memdb::agegroups::AgeGroups;

class AgeGroups final : public dependencies::dependency::SourceEntity,
                        public dependencies::ListenerContestIDChanged,
                        public dependencies::ListenerContestDeleted,
                        public tableaccess::TableAccess<Store> {
public:
    // Wraps the table, registers it in the graph as "AgeGroups" and the table's contest listeners; both
    // must outlive the wrapper.
    AgeGroups(Store& store, Dependencies& graph);
    // Takes the listeners and the entity out of the graph.
    ~AgeGroups() override;
    AgeGroups(const AgeGroups&) = delete;
    AgeGroups& operator=(const AgeGroups&) = delete;

    // ---- writes that mark the age groups changed ----

    // The table's save of the records (all or nothing); then marks. Returns their IDs or its error.
    Result<std::vector<std::int64_t>> InsertChange(const std::vector<AgeGroup>& records);
    // The table's delete of the groups matching ID, contest and set (below 1 matches all); then marks.
    Result<void> Delete(std::int64_t id, std::int64_t contestID, std::int64_t set);

    // ---- passed through to the table ----

    Result<std::optional<std::int64_t>> Find(std::string_view sex, const eventmodel::date::Date& dateOfBirth,
                                             std::int64_t contestID, std::int64_t set) {
        return store_.Find(sex, dateOfBirth, contestID, set);
    }
    Result<std::vector<std::optional<std::int64_t>>> FindAll(std::span<const Store::Person> people, std::int64_t set) {
        return store_.FindAll(people, set);
    }
    Result<Ref<AgeGroup>> FindByName(std::string_view name, std::int64_t contestID) {
        return store_.FindByName(name, contestID);
    }
    Result<std::vector<Ref<AgeGroup>>> Get(std::int64_t contestID, std::int64_t set, std::string_view name,
                                           bool perContest) {
        return store_.Get(contestID, set, name, perContest);
    }
    Result<Ref<AgeGroup>> GetByID(std::int64_t id) { return store_.GetByID(id); }
    Result<std::vector<Ref<AgeGroup>>> GetByIDs(const std::vector<std::int64_t>& ids) { return store_.GetByIDs(ids); }
    Result<void> OnContestIDChanged(std::int64_t oldID, std::int64_t newID) override {
        return store_.OnContestIDChanged(oldID, newID);
    }
    Result<void> OnContestDeleted(std::int64_t contestID) override { return store_.OnContestDeleted(contestID); }

    // ---- as a graph entity: a source that reads nothing ----

    // Returns the ID the age groups are registered under.
    std::int64_t EntityID() const noexcept { return entityID_; }

private:
    Dependencies& dependencies_;
    std::int64_t entityID_;
};

}  // namespace qelserver::events::engine::agegroups
