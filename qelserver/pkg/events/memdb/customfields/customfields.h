// customfields: the custom field definitions of an open event, each paired with the value store of
// its field (valuestore.h), so the table is also the way to every custom-field value: defaults for
// new participants, copies between participants and to temporary records, and forgetting the values
// of deleted participants.
//
// The definitions are loaded on first use and never let go; the idle sweep reaches the value stores
// instead. Every saved definition gets a new value store, so values are read again from the file in
// the definition's current type; the values of temporary records are carried over.
//
//   CustomFields fields(db, aug, settings, partIDs);
//   auto ids = fields.InsertChange({shirt});                  // the first definition gets ID 1001
//   auto store = fields.GetValueStore((*ids)[0]);
//   auto saved = (*store)->SaveValue(pid, RString("XL"));
//   fields.OnParticipantAdded(newPID);                        // the defaults of every field
//
// Lock order: the definitions, then a field's values, then its dummy values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/contest.h"
#include "qelserver/pkg/events/memdb/customfields/valuestore.h"
#include "qelserver/pkg/events/memdb/entitytable/entitytable.h"

namespace qelserver::events::memdb::customfields {

using entitytable::Ref;
using eventmodel::CustomField;

// The lowest ID the file may hold for a definition, and the ID of the first one.
inline constexpr std::int64_t kMaxReservedID = 1000;
inline constexpr std::int64_t kFirstID = 1001;

// A definition with the value store of its field.
struct ModelAndStore {
    std::shared_ptr<const CustomField> model;
    std::shared_ptr<ValueStore> store;
};

class CustomFields : private entitytable::ListTable<ModelAndStore> {
public:
    // A table that is not loaded; everything given must outlive it.
    CustomFields(database::Connection& db, const gen::LogAugmentor& aug, settings::Settings& settings,
                 gen::PartIDs& partIDs, const locked::Clock& clock = locked::CoarseClock());

    // ---- definitions ----

    // Returns every definition in list order (by OrderPos).
    Result<std::vector<std::shared_ptr<const CustomField>>> Get();
    // Returns the definitions of the type code in list order (possibly none).
    Result<std::vector<std::shared_ptr<const CustomField>>> GetByType(CustomFieldType type);
    // Returns the first definition whose Name or AltName equals name in upper case; -404 "custom field
    // \"<name>\" not found" when none does.
    Result<std::shared_ptr<const CustomField>> GetByName(std::string_view name);
    // As GetByName, but null when none does: the field parser asks for every name it reads, and most
    // are no custom field. Fails only when the table cannot be loaded.
    Result<std::shared_ptr<const CustomField>> FindByName(std::string_view name);
    // Returns the definition; -404 "custom field with ID <id> not found" when missing.
    Result<std::shared_ptr<const CustomField>> GetByID(std::int64_t id);
    // Returns the Name of every definition in list order.
    Result<std::vector<std::string>> GetNames();
    // Returns the field's value store; GetByID's error when missing.
    Result<std::shared_ptr<ValueStore>> GetValueStore(std::int64_t id);

    // Saves copies of the definitions in order: ID 0 takes the file's new ID (1001 in an empty
    // table), an ID up to 1000 or negative is refused (-400), an OrderPos of 0 or less goes after the
    // last. Each gets a new value store keeping the old one's temporary records. Returns the IDs; on a
    // failure the IDs saved before it together with the error (those stay saved).
    struct Saved {
        std::vector<std::int64_t> ids;
        Error err{};
    };
    Saved InsertChange(const std::vector<CustomField>& definitions);
    // Deletes the definition (its values go with it in the file); -400 and nothing written when missing.
    Result<void> Delete(std::int64_t id);

    // ---- values through the definitions ----

    // Saves every non-empty default (but "0" of a boolean field) for the handle; every field is tried
    // and the last error returned.
    Result<void> SetDefaultValues(PartID pid);
    Result<void> OnParticipantAdded(PartID pid) { return SetDefaultValues(pid); }
    // Saves the value of source (or the type default) for target in every field; stops at the first
    // error, the fields before it copied.
    Result<void> Copy(PartID source, PartID target);
    // Copies the stored values of source to the temporary record dummy; every field is tried and the
    // last error returned.
    Result<void> CopyForDummy(PartID source, PartID dummy);
    // Forgets the temporary record's values in every field; 0: of all temporary records.
    void RemoveDummy(PartID pid);
    // Forgets, in memory, the values of deleted participants in every field (an empty list: all);
    // nothing while the definitions are not loaded.
    Result<void> OnParticipantDeleted(const PartIDList& pids);
    // Lets the idle values of every field go (the definitions themselves stay).
    void ReduceMem();

    // The container's own operations.
    using ListTable::AddKey;
    using ListTable::IsLoaded;
    using ListTable::Read;
    using ListTable::Write;

private:
    std::shared_ptr<ValueStore> newStore(const CustomField& cf) const;
    // Runs fn(const ModelAndStore&) -> Result<void> for every entry under the read lock.
    template <class Fn>
    Result<void> forEach(Fn&& fn);

    settings::Settings& settings_;
    gen::PartIDs& partIDs_;
    const locked::Clock& clock_;
};

}  // namespace qelserver::events::memdb::customfields
