// customfields: the custom fields of an open event as the engine holds them. CustomFields wraps the
// custom-field table of the in-memory tables (definitions, each with the value store of its field) and
// makes it one entity of the dependency graph, a source that is never calculated:
//   - a change of the definitions makes every parsed field of the event stale (a name may now mean
//     another field): saves mark all participants and then re-analyse the graph, deletes only
//     re-analyse (that marks the readers of the deleted field);
//   - a value that changed marks the participant, after a history row with the job's user and
//     connection (not for temporary records, for a job-less caller or with the no-history flag);
//   - the table gives new participants their defaults and forgets deleted participants' values
//     (registered for ParticipantDeleted and ParticipantAdded, in this order).
// Every other operation is the table's.
//
//   CustomFields cf(mdb.CustomFields(), mdb.History(), mdb.PartIDs(), graph);   // entity "CustomFields"
//   auto ids = cf.InsertChange({shirt});                     // 1001 for the event's first field
//   auto saved = cf.SaveValue(pid, 1001, RString("XL"), false, &job);
//   if (!saved) return std::unexpected(saved.error);         // saved.changed may still be true
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/tableaccess/tableaccess.h"
#include "qelserver/pkg/events/memdb/customfields/customfields.h"
#include "qelserver/pkg/events/memdb/history/history.h"

namespace qelserver::events::engine::customfields {

using dependencies::Dependencies;
using eventmodel::CustomField;
using eventmodel::CustomFieldType;
using eventmodel::variant::Variant;
using lib::log::errors::Error;
using lib::log::errors::Result;
using lib::qelbase::job::QELJob;
using memdb::customfields::ValueStore;
using memdb::gen::PartID;
using memdb::gen::PartIDList;
using Store = memdb::customfields::CustomFields;

// What SaveValue did: whether the value changed, and the error, which may come after the change
// (a history row that could not be written).
struct ValueSaved {
    bool changed = false;
    Error error{};
    explicit operator bool() const noexcept { return !error; }
};

class CustomFields final : public dependencies::dependency::SourceEntity,
                           public dependencies::ListenerParticipantDeleted,
                           public dependencies::ListenerParticipantAdded,
                           public tableaccess::TableAccess<Store> {
public:
    // Wraps the table, registers it in the graph as "CustomFields" and the table's participant
    // listeners; the history receives the value changes. Everything given must outlive the wrapper.
    CustomFields(Store& store, memdb::history::History& history, memdb::gen::PartIDs& partIDs, Dependencies& graph);
    // Takes the listeners and the entity out of the graph.
    ~CustomFields() override;
    CustomFields(const CustomFields&) = delete;
    CustomFields& operator=(const CustomFields&) = delete;

    // ---- writes that tell the graph ----

    // Saves the definitions in order (the table's rules); then marks all participants and makes every
    // parsed field stale. Returns their IDs, or the first failure: the definitions saved before it stay
    // saved, and are marked all the same.
    Result<std::vector<std::int64_t>> InsertChange(const std::vector<CustomField>& definitions);
    // Deletes the definition with its values ("custom field with ID <id> not found", -400, when
    // missing); then makes every parsed field stale.
    Result<void> Delete(std::int64_t id);
    // Saves the value of the field for the participant, converted to the field's type. A change of a
    // stored participant's value writes a history row (unless noHistory or job is null) and then marks
    // the participant. Returns whether it changed, with the store's error (nothing changed) or the
    // history's (changed, not marked).
    ValueSaved SaveValue(PartID pid, std::int64_t fieldID, const Variant& value, bool noHistory, const QELJob* job);

    // ---- passed through to the table ----

    Result<std::vector<std::shared_ptr<const CustomField>>> Get() { return store_.Get(); }
    Result<std::shared_ptr<const CustomField>> GetByID(std::int64_t id) { return store_.GetByID(id); }
    Result<std::shared_ptr<const CustomField>> GetByName(std::string_view name) { return store_.GetByName(name); }
    Result<std::shared_ptr<const CustomField>> FindByName(std::string_view name) { return store_.FindByName(name); }
    Result<std::vector<std::shared_ptr<const CustomField>>> GetByType(CustomFieldType type) {
        return store_.GetByType(type);
    }
    Result<std::vector<std::string>> GetNames() { return store_.GetNames(); }
    Result<std::shared_ptr<ValueStore>> GetValueStore(std::int64_t id) { return store_.GetValueStore(id); }
    Result<void> Copy(PartID source, PartID target) { return store_.Copy(source, target); }
    Result<void> CopyForDummy(PartID source, PartID dummy) { return store_.CopyForDummy(source, dummy); }
    void RemoveDummy(PartID pid) { store_.RemoveDummy(pid); }
    Result<void> SetDefaultValues(PartID pid) { return store_.SetDefaultValues(pid); }
    Result<void> OnParticipantAdded(PartID pid) override { return store_.OnParticipantAdded(pid); }
    Result<void> OnParticipantDeleted(const PartIDList& pids) override { return store_.OnParticipantDeleted(pids); }

    // ---- as a graph entity: a source that reads nothing ----

    // Returns the ID the custom fields are registered under.
    std::int64_t EntityID() const noexcept { return entityID_; }

private:
    memdb::history::History& history_;
    memdb::gen::PartIDs& partIDs_;
    Dependencies& dependencies_;
    std::int64_t entityID_;
};

}  // namespace qelserver::events::engine::customfields
