// participantfields: the stored columns of a participant under their names — "Bib", "LastName",
// "DateOfBirth", "Contest", "Status", … and "PID", the handle itself.
//
// The names and numbers are those of the participant field table (memdb/participants/participant):
// a name of at most 50 bytes, any letter case, is looked up there ("gender" is "SEX"); the field reads
// the column for a whole handle list with one VisitByPIDs call and copies it into a list of the
// column's kind (texts, integers, dates, date-times, decimals). A handle without a record gets the
// kind's zero ("", 0, the undefined date, the zero date-time); "PID" reads no record, and "CONTEST"
// reads the store's contest column where the family has one, so neither needs the records loaded. "LANGUAGE" is
// left to the custom fields while the event has a custom field of that name. Fields print the
// upper-case column name and tell the filter acceleration their number (ParticipantFieldKind).
//
//   ParticipantFields family(engine.Participants, engine.CustomFields.get(), engine.LogAugmentor);
//   FieldPtr bib = family.GetField("[bib]", IsFieldMode::kAll, nullptr);   // after the registry unwraps
//   bib->GetValueMulti(PartIDList{3, 9, 3}, env);                         // an IntList, 3's bib twice
//   bib->ToString(false, 0);                                               // "BIB"
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "qelserver/pkg/events/engine/customfields/customfields.h"
#include "qelserver/pkg/events/engine/fields/expressions/filter.h"
#include "qelserver/pkg/events/engine/fields/family.h"
#include "qelserver/pkg/events/engine/participants/participants.h"

namespace qelserver::events::engine::fields::participantfields {

using lib::log::errors::Result;
using memdb::participants::participant::SubField;
using Row = memdb::participants::Participants::Row;

class ParticipantFields;

// One participant column.
class Field final : public FamilyField<Field>, public expressions::ParticipantFieldKind {
public:
    Field(memdb::participants::participant::SubField number, Routine routine, const ParticipantFields& family);

    // Adds the participants entity.
    void AddDependency(Dependency& dep) const override;
    // Returns the column's number.
    int ParticipantSubField() const override { return SubField; }

    // The column's number in the participant field table.
    const memdb::participants::participant::SubField SubField;

    // The routines, one per kind of column; each returns one value per handle.
    RListPtr getValueMultiText(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr getValueMultiInteger(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr getValueMultiDate(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr getValueMultiDateTime(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr getValueMultiDecimal(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr getValueMultiPID(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr getValueMultiContest(const PartIDList& pids, GetValueEnv* env) const;

private:
    template <class List, class Member>
    RListPtr copyColumn(const PartIDList& pids, Member member) const;

    const memdb::participants::participant::Field* column_;  // null for PID
    const ParticipantFields* family_;
};

class ParticipantFields final : public Handler {
public:
    // Calls visit(i, row) for every handle pids[i] that has a record (VisitByPIDs).
    using Visit = std::function<void(std::size_t, const Row&)>;
    using Reader = std::function<Result<void>(const PartIDList&, const Visit&)>;
    // Sets contests[i] to the contest of pids[i] (ContestsByPIDs).
    using ContestReader = std::function<Result<void>(const PartIDList&, std::vector<std::int64_t>&)>;

    // The family over the event's participants and custom fields (null: none); all given must outlive
    // the family and its fields.
    ParticipantFields(participants::Participants& participants, customfields::CustomFields* customFields,
                      const memdb::gen::LogAugmentor& log);
    // The family reading through read, its fields depending on the entity entityID; the contest
    // through contests, or through read when contests is empty.
    ParticipantFields(Reader read, std::int64_t entityID, customfields::CustomFields* customFields,
                      const memdb::gen::LogAugmentor& log, ContestReader contests = {});

    // Returns the field of a column name of at most 50 bytes, any letter case; null for any other text
    // and for "LANGUAGE" while a custom field of that name or alternative name exists.
    FieldPtr GetField(std::string_view text, IsFieldMode mode, GetFieldEnv* env) const override;
    // Returns the field of the column number, or null for a number without a column.
    FieldPtr NewField(SubField number) const;

    // Return the reader, the participants entity and the event's log augmentor.
    const Reader& Read() const noexcept { return read_; }
    const ContestReader& Contests() const noexcept { return contests_; }
    std::int64_t EntityID() const noexcept { return entityID_; }
    const memdb::gen::LogAugmentor& Log() const noexcept { return log_; }

private:
    Reader read_;
    ContestReader contests_;
    std::int64_t entityID_;
    customfields::CustomFields* customFields_;
    const memdb::gen::LogAugmentor& log_;
};

}  // namespace qelserver::events::engine::fields::participantfields
