// contestfields: the properties of each participant's contest — "Contest.Name", "Contest.Length.Meters",
// "Contest.DateX.UTC", "Contest.INFOTEXT1", … — read through the participant field "CONTEST".
//
// Names are 8 to 100 bytes and begin with "CONTEST", any letter case. A dotted name ("CONTEST." and a
// sub-name) is always claimed: a sub-name outside the table reads the contest attribute of that name.
// An undotted name ("CONTESTNAME") claims only the table's sub-names and "INFOTEXT1" to "INFOTEXT4";
// undotted "START" and "FINISHTIMELIMIT" are the decimal times, dotted ones their "D:hh:mm:ss" texts.
// "CONTEST" alone is the participant field. A field evaluates "CONTEST" once and asks the contest
// table once for the whole list; a participant without contest gets the sub-field's value for none
// (0, "", the empty value, 1 for "LapsDefault1", the event date for "DateX", …). Contest dates are
// "EventDate" plus the contest's day minus one; their UTC forms start the day at local midnight in the
// event's time zone, with that day's offset.
//
//   ContestFields family(*engine.Contests, contestField, *engine.Settings, engine.LogAugmentor);
//   FieldPtr f = family.GetField("contestname", IsFieldMode::kAll, nullptr);
//   f->ToString(false, 0);                                   // "Contest.Name"
//   f->GetValueMulti(pids, env);                             // a StringList
//   family.parseField("CONTEST.TIMEFORMAT", false);          // the field handed to the timing points
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qelserver/pkg/events/engine/contests/contests.h"
#include "qelserver/pkg/events/engine/fields/family.h"
#include "qelserver/pkg/events/engine/settings/settings.h"

namespace qelserver::events::engine::fields::contestfields {

using lib::log::errors::Result;
using memdb::contests::Contest;
using memdb::contests::Ref;

// The sub-fields, in the order of their codes.
enum class subFieldContest : std::uint8_t {
    kID,
    kName,
    kNameShort,
    kColor,
    kStartDecimal,
    kStart,
    kFinishTimeLimitDecimal,
    kFinishTimeLimit,
    kTimeDifference,
    kLength,
    kLengthUnit,
    kLengthMeters,
    kMinLapTime,
    kStartResult,
    kFinishResult,
    kLaps,
    kLapsDefault1,
    kDate,
    kDateX,
    kDateUTC,
    kDateXUTC,
    kTimeRounding,
    kTimeFormat,
    kTimeFormatWithDefault,
    kDayTimeFormat,
    kOrderPos,
    kAttribute,
};

class ContestFields;

// One contest property.
class Field final : public FamilyField<Field> {
public:
    Field(subFieldContest subField, std::string attributeName, Routine routine, const ContestFields& family);

    // Adds what "CONTEST" reads, then the contests entity.
    void AddDependency(Dependency& dep) const override;

    // The sub-field, and for an attribute its upper-case name.
    const subFieldContest SubField;
    const std::string AttributeName;

    // The routines; each returns one value per handle.
    RListPtr getValueMultiID(const PartIDList& pids, GetValueEnv* env) const;
    template <auto Member>
    RListPtr getValueMultiText(const PartIDList& pids, GetValueEnv* env) const;
    template <auto Member>
    RListPtr getValueMultiDecimal(const PartIDList& pids, GetValueEnv* env) const;
    template <auto Member>
    RListPtr getValueMultiInteger(const PartIDList& pids, GetValueEnv* env) const;
    template <auto Member>
    RListPtr getValueMultiTimeText(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr getValueMultiLengthMeters(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr getValueMultiLapsDefault1(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr getValueMultiDate(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr getValueMultiDateX(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr getValueMultiDateUTC(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr getValueMultiTimeFormatWithDefault(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr getValueMultiDayTimeFormat(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr getValueMultiOrderPos(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr getValueMultiAttribute(const PartIDList& pids, GetValueEnv* env) const;

private:
    const ContestFields* family_;
};

class ContestFields final : public Handler {
public:
    // Reads the contests of a list of IDs in its order, null where an ID names none.
    using Reader = std::function<Result<std::vector<Ref<Contest>>>(const std::vector<std::int64_t>&)>;
    // Sets the contest ID of each handle (0 for none) as "CONTEST" gives it, without the records.
    using ContestIDs = std::function<Result<void>(const PartIDList&, std::vector<std::int64_t>&)>;

    // The family over the event's contests, the participant field "CONTEST" and the settings; all
    // given must outlive the family and its fields. contestIDs, when given, answers what "CONTEST" would
    // (which the fields still depend on) from the participants' contest column.
    ContestFields(contests::Contests& contests, FieldPtr fieldContest, settings::Settings& settings,
                  const memdb::gen::LogAugmentor& log, ContestIDs contestIDs = {});
    // The family reading contests through read, its fields depending on the entity entityID.
    ContestFields(Reader read, std::int64_t entityID, FieldPtr fieldContest, settings::Settings& settings,
                  const memdb::gen::LogAugmentor& log);

    // Returns parseField(text, false): the field of a contest name, or null.
    FieldPtr GetField(std::string_view text, IsFieldMode mode, GetFieldEnv* env) const override;
    // Returns the field of the name, parsed as its undotted form when undotted is set; null when the
    // name is no contest field.
    FieldPtr parseField(std::string_view text, bool undotted) const;
    // Returns the field of the sub-field (attributeName for kAttribute).
    FieldPtr newField(subFieldContest subField, std::string attributeName) const;

    // Returns each handle's contest, null where it has none; one table call.
    std::vector<Ref<Contest>> getContests(const PartIDList& pids, GetValueEnv* env) const;
    // Returns each handle's contest ID, 0 where it has none.
    std::vector<std::int64_t> getContestIDs(const PartIDList& pids, GetValueEnv* env) const;
    // Returns the contests of the IDs in their order, null where an ID names none (or the table
    // cannot be read, which is logged).
    std::vector<Ref<Contest>> getContestsByIDs(const std::vector<std::int64_t>& ids) const;
    // Returns the date "EventDate" (1899-12-30 when unset), which contest days count from.
    eventmodel::date::Date BaseDate() const;

    // Return the contests entity, the "CONTEST" field and the settings.
    std::int64_t EntityID() const noexcept { return entityID_; }
    const FieldPtr& FieldContest() const noexcept { return fieldContest_; }
    settings::Settings& Settings() const noexcept { return settings_; }

private:
    Reader read_;
    ContestIDs contestIDs_;
    std::int64_t entityID_;
    FieldPtr fieldContest_;
    settings::Settings& settings_;
    const memdb::gen::LogAugmentor& log_;
};

}  // namespace qelserver::events::engine::fields::contestfields
