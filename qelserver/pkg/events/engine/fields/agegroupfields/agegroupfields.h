// agegroupfields: the age group of each participant in each of the three sets — "AgeGroup1.Name",
// "AgeGroup2.NameShort", "AgeGroupOrderPos3", … — read through the participant fields "AGEGROUP1" to
// "AGEGROUP3".
//
// Names are 8 to 35 bytes, any letter case: "AGEGROUP." (set 1) or "AGEGROUP1." to "AGEGROUP3."
// followed by "ID", "NAME", "NAMESHORT" or "ORDERPOS", and the undotted "AGEGROUPNAME"n,
// "AGEGROUPNAMESHORT"n and "AGEGROUPORDERPOS"n. "AGEGROUP1" alone is the participant field. A field
// evaluates its set's participant field once and asks the age-group table once for the whole list; a
// participant whose assignment names no age group gets 0 or "".
//
//   AgeGroupFields family(*engine.AgeGroups, {ag1, ag2, ag3}, engine.LogAugmentor);
//   FieldPtr f = family.GetField("agegroup.name", IsFieldMode::kAll, nullptr);
//   f->ToString(false, 0);                                   // "AgeGroup1.Name"
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "qelserver/pkg/events/engine/agegroups/agegroups.h"
#include "qelserver/pkg/events/engine/fields/family.h"

namespace qelserver::events::engine::fields::agegroupfields {

using eventmodel::AgeGroup;
using lib::log::errors::Result;
using memdb::agegroups::Ref;

// The sub-fields, in the order of their codes.
enum class subFieldAgeGroup : std::uint8_t { kID, kName, kNameShort, kOrderPos };

class AgeGroupFields;

// One age-group property of one set.
class Field final : public FamilyField<Field> {
public:
    Field(int agSet, subFieldAgeGroup subField, Routine routine, const AgeGroupFields& family);

    // Adds what the set's participant field reads, then the age-groups entity.
    void AddDependency(Dependency& dep) const override;
    // Returns the participant field number that holds the set's age-group ID (47 to 49).
    int GetSource() const noexcept { return partSubField; }

    // The set (1 to 3), its participant field and that field's number, and the sub-field.
    const int AGSet;
    const FieldPtr sourceField;
    const int partSubField;
    const subFieldAgeGroup subField;

    // The routines; each returns one value per handle.
    RListPtr getValueMultiID(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr getValueMultiName(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr getValueMultiNameShort(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr getValueMultiOrderPos(const PartIDList& pids, GetValueEnv* env) const;

private:
    std::vector<Ref<AgeGroup>> groups(const PartIDList& pids, GetValueEnv* env) const;

    const AgeGroupFields* family_;
};

class AgeGroupFields final : public Handler {
public:
    // Reads the age groups of a list of IDs in its order, null where an ID names none.
    using Reader = std::function<Result<std::vector<Ref<AgeGroup>>>(const std::vector<std::int64_t>&)>;

    // The family over the event's age groups and the participant fields "AGEGROUP1" to "AGEGROUP3";
    // all given must outlive the family and its fields.
    AgeGroupFields(agegroups::AgeGroups& ageGroups, std::array<FieldPtr, 3> fieldsAgeGroup,
                   const memdb::gen::LogAugmentor& log);
    // The family reading age groups through read, its fields depending on the entity entityID.
    AgeGroupFields(Reader read, std::int64_t entityID, std::array<FieldPtr, 3> fieldsAgeGroup,
                   const memdb::gen::LogAugmentor& log);

    // Returns the field of an age-group name, or null.
    FieldPtr GetField(std::string_view text, IsFieldMode mode, GetFieldEnv* env) const override;
    // Returns the field of the set (1 to 3) and sub-field.
    FieldPtr newField(int agSet, subFieldAgeGroup subField) const;

    // Returns each entry's age group (one table call), null where the ID names none.
    std::vector<Ref<AgeGroup>> getByIDs(const std::vector<std::int64_t>& ids) const;
    // Return the age-groups entity and the participant field of a set (1 to 3).
    std::int64_t EntityID() const noexcept { return entityID_; }
    const FieldPtr& SourceField(int agSet) const noexcept {
        return fieldsAgeGroup_[static_cast<std::size_t>(agSet - 1)];
    }

private:
    Reader read_;
    std::int64_t entityID_;
    std::array<FieldPtr, 3> fieldsAgeGroup_;
    const memdb::gen::LogAugmentor& log_;
};

}  // namespace qelserver::events::engine::fields::agegroupfields
