// participantscmd: the participant commands of one open event (the Participants group).
//
//   fields.cpp   GetFieldsFromPID / GetFields: values of fields and pseudo-fields of one participant;
//                GetFieldsWithChanges: the same for a temporary copy with unsaved changes applied;
//                ApplyChangesToDummy, AssignAgeGroupsToDummy: the changes and age groups of such a copy.
//   bibs.cpp     the bib allocation (first free, after the highest, inside bib ranges) and its entry
//                points, the applicable bib ranges and the forbidden bibs.
//   bulk.cpp     ReassignBibs, ResetBibs, SwapBibs, CreateBlanks: renumbering in one write job each.
//
// Reads (fields, allocation, ranges) run under the event's read lock taken by the caller and write
// nothing but temporary records; the bulk operations take one write job of the event's Sync each.
// An allocation's answer is only good inside the write job that asked for it.
//
// Pseudo-fields (any letter case): "LEGS[]", "LEGS[OVERALL]", "LEGS[GENDER]", "LEGS[AGEGROUP]", the same
// four of "SPLITS", and "RANKS[]", "TIMES[]", "TEAMSCORES[]" with their "…RT[]" forms that compute on
// demand; plain forms answer "?" for what is not calculated yet.
//
//   Participants parts(engine, sync);
//   auto answer = parts.GetFields(pid, {"Bib", "times[]"});           // Result<MapSlice>
//   auto preview = parts.GetFieldsWithChanges(0, {"AgeGroup1.Name"}, {{"Age", RInt(30)}});
//   auto bib = parts.GetNewBib(true, 0, 1);                          // first free bib
//   Error err = parts.ResetBibs("LastName DESC", 1, false, "", false, job);
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/contest.h"
#include "eventmodel/variant/variantmap.h"
#include "lib/helpers/mapslice.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/events/command/jobsync/jobsync.h"
#include "qelserver/pkg/events/engine/engine.h"

namespace qelserver::events::command::participantscmd {

using eventmodel::BibRange;
using eventmodel::variant::VariantMap;
using lib::helpers::MapSlice;
using lib::log::errors::Error;
using lib::log::errors::Result;
using lib::qelbase::job::QELJob;
using memdb::gen::PartID;

// The highest bib a participant can hold.
inline constexpr std::int64_t kMaxBib = 999'999'999;
// CreateBlanks refuses more bibs than this in one call: the write lock is held for all of them.
inline constexpr std::int64_t kMaxBlanksPerCall = 100'000;
// The workers that fill one results list.
inline constexpr int kTimesWorkers = 6;

class Participants {
 public:
  // The group over the event's engine and write serialiser; both must outlive it.
  Participants(engine::Engine& engine, jobsync::Sync& sync) : engine_(engine), sync_(sync) {}
  Participants(const Participants&) = delete;
  Participants& operator=(const Participants&) = delete;

  // ---- field retrieval ----

  // Returns one pair per name in request order, keyed by the name as given: a pseudo-field's object
  // or list, else the field's value (empty for an unknown name). A pseudo-field's store error ends
  // the call with no answer.
  Result<MapSlice> GetFieldsFromPID(PartID pid, const std::vector<std::string>& names);
  Result<MapSlice> GetFields(PartID pid, const std::vector<std::string>& names) { return GetFieldsFromPID(pid, names); }
  // Returns GetFieldsFromPID for a temporary copy of the participant (pid 0: a new record) with the
  // changes applied and, when they call for it, its age groups assigned again. The copy is gone
  // afterwards, also after an error.
  Result<MapSlice> GetFieldsWithChanges(PartID pid, const std::vector<std::string>& names, const VariantMap& changes);

  // ---- bib allocation (reads only) ----

  // Return a free bib: without ranges / in the contest's ranges (their filters not checked) / in the
  // ranges that apply to the participant / in those that apply to a new record with the values.
  // firstFree searches gaps from the minimum up, else after the highest bib; a usable preferred bib
  // (above 0) wins. Errors: reading the ranges, evaluating a range filter.
  Result<std::int64_t> GetNewBib(bool firstFree, std::int64_t preferred, std::int64_t minimum);
  Result<std::int64_t> GetNewBibInRangesForContest(bool firstFree, std::int64_t preferred, std::int64_t contest);
  Result<std::int64_t> GetNewBibInRangesForPID(bool firstFree, std::int64_t minimum, std::int64_t preferred, PartID pid);
  Result<std::int64_t> GetNewBibInRangesForRecord(bool firstFree, std::int64_t preferred, const VariantMap& changes);
  // Returns GetNewBib (contest 0 or below, minimum used) or GetNewBibInRangesForContest, first-free
  // unless maxBibPlus1.
  Result<std::int64_t> FreeBib(bool maxBibPlus1, std::int64_t contest, std::int64_t preferred, std::int64_t minimum);
  // Returns a free bib in that one range (even when it is disabled the rules of ranges hold); the
  // range's look-up error ("bib range <id> not found", -404) for an unknown ID.
  Result<std::int64_t> FreeBibInRange(bool maxBibPlus1, std::int64_t rangeID);
  // Returns the ranges that apply to the participant with that stored ID (0 or below: a new record),
  // the changes (may be null) applied first; "pid not found" (-400) for an unknown ID.
  Result<std::vector<BibRange>> BibRanges(std::int64_t participantID, const VariantMap* changes);
  // Returns the forbidden bibs in ascending order, with the forbidden-bib list's refusal of huge sets.
  Result<std::vector<std::int64_t>> ForbiddenBibs();

  // ---- renumbering (one write job each; the first error ends it, earlier changes stay) ----

  // Gives the participants the filter selects (all for an empty one) a bib acceptable under their
  // ranges, keeping a current bib that is.
  Error ReassignBibs(std::string_view filter, bool firstFree, bool noHistory, const QELJob& job);
  // Numbers the selected participants in the order of the sort fields ("bib" when empty; " DESC"
  // descends) from firstBib (0 or below: 1), in their ranges or skipping forbidden and held bibs.
  // Refused (-400, nothing changed) when the temporary bibs would pass kMaxBib.
  Error ResetBibs(std::string_view sort, std::int64_t firstBib, bool useRanges, std::string_view filter, bool noHistory,
                  const QELJob& job);
  // Exchanges the bibs of two participants, with history rows.
  Error SwapBibs(PartID pid1, PartID pid2, const QELJob& job);
  // Adds a participant of the contest for every bib from first to last that is not held (nor
  // forbidden, with skipForbidden). Refused (-400, nothing added) outside 1..kMaxBib or for more than
  // kMaxBlanksPerCall bibs.
  Error CreateBlanks(std::int64_t first, std::int64_t last, std::int64_t contest, bool skipForbidden, const QELJob& job);

  // Return the engine and the write serialiser (for the group's other commands).
  engine::Engine& Engine() const noexcept { return engine_; }
  jobsync::Sync& Sync() const noexcept { return sync_; }

 private:
  struct Allocation;

  Result<std::int64_t> getNewBibWithSettings(const Allocation& a);
  Result<std::vector<BibRange>> getBibRangesForPidAndChanges(PartID pid, const VariantMap* changes);
  // Runs fn(dummy PID) for a temporary copy of pid with the changes applied; the copy is removed on
  // every way out.
  Result<void> withDummy(PartID pid, const VariantMap& changes, const std::function<Result<void>(PartID)>& fn);

  engine::Engine& engine_;
  jobsync::Sync& sync_;
};

// Applies the changes to the temporary record: participant fields, "Age" and "Year" (as a date of
// birth), custom fields (time texts read as times). Returns whether its age groups must be assigned
// again: Sex, Contest, DateOfBirth, Age or Year applied and no age group given explicitly.
bool ApplyChangesToDummy(engine::Engine& engine, memdb::participants::Participant& dummy, const VariantMap& changes);
// Sets AgeGroup1..3 of the temporary record to the groups found for its sex, date of birth and
// contest (0 where none fits); the age groups' error ends it.
Result<void> AssignAgeGroupsToDummy(engine::Engine& engine, memdb::participants::Participant& dummy);

// Returns the time of a text in 1/10000 s for a custom field's time format.
std::int64_t parseTimeWithFormat(std::string_view text, std::string_view format);

}  // namespace qelserver::events::command::participantscmd
