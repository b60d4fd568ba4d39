// participantscmd: the participant commands of one open event (the Participants group).
//
//   fields.cpp   GetFieldsFromPID / GetFields: values of fields and pseudo-fields of one participant;
//                GetFieldsWithChanges: the same for a temporary copy with unsaved changes applied;
//                ApplyChangesToDummy, AssignAgeGroupsToDummy: the changes and age groups of such a copy.
//   bibs.cpp     the bib allocation (first free, after the highest, inside bib ranges) and its entry
//                points, the applicable bib ranges and the forbidden bibs.
//   bulk.cpp     ReassignBibs, ResetBibs, SwapBibs, CreateBlanks: renumbering in one write job each.
//   update.cpp   UpdateParticipant: one participant changed from named field values (inside a write
//                job); ReassignAgeGroups and its write job; parseAnyDate, parseTimeWithFormat.
//   search.cpp   Search: the best matches of a few typed words; FrequentClubs: club names for a text.
//   save.cpp     GetPIDFromBibOrID, SaveValue, SaveExpression, SaveFields, DataManipulation, New, Delete,
//                ResetIDs, EntryFeesJSON, ClearBankInformation.
//   imports.cpp  Import (rows of a table) and ImportQEL (participants of another event file).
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
//   auto pid = parts.GetPIDFromBibOrID(12, 0, true);                  // Result<PartID>
//   err = parts.SaveFields({{*pid, {{"City", RString("Bern")}}}}, false, job);
//   lib::qelbase::job::JobResult answer = parts.Import(rows, true, true, 2, job);
//   auto rows = parts.Search({"mül", "anna"}, {"Bib", "Lastname"});   // at most kSearchMax rows
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eventmodel/contest.h"
#include "eventmodel/participant.h"
#include "eventmodel/variant/variantmap.h"
#include "lib/helpers/mapslice.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/events/command/archives/archives.h"
#include "qelserver/pkg/events/command/jobsync/jobsync.h"
#include "qelserver/pkg/events/engine/engine.h"

namespace qelserver::events::command::participantscmd {

using eventmodel::BibRange;
using eventmodel::variant::Variant;
using eventmodel::variant::VariantMap;
using lib::helpers::MapSlice;
using lib::log::errors::Error;
using lib::log::errors::Result;
using lib::qelbase::job::QELJob;
using memdb::gen::PartID;
using memdb::gen::PartIDList;

// The highest bib a participant can hold.
inline constexpr std::int64_t kMaxBib = 999'999'999;
// CreateBlanks refuses more bibs than this in one call: the write lock is held for all of them.
inline constexpr std::int64_t kMaxBlanksPerCall = 100'000;
// The workers that fill one results list.
inline constexpr int kTimesWorkers = 6;
// Search answers at most this many participants.
inline constexpr std::size_t kSearchMax = 20;
// FrequentClubs answers this many names when asked for 0 or fewer.
inline constexpr std::int64_t kFrequentClubsDefault = 8;

// Named field values for UpdateParticipant: each field as the registry parsed its name.
using FieldValues = std::vector<std::pair<engine::fields::FieldPtr, Variant>>;

// One participant's values to save: PID 0 adds a participant with the map's "Bib" (any case).
struct SaveFieldsRecord {
    PartID PID = 0;
    VariantMap Data{};
};

// One table row per participant for Import: row 0 names the fields.
using ImportTable = std::vector<std::vector<Variant>>;

class Participants {
public:
    // The group over the event's engine and write serialiser and the event's participant archive (null:
    // none, FrequentClubs counts only the participants); all must outlive it.
    Participants(engine::Engine& engine, jobsync::Sync& sync, archives::Archives* archive = nullptr)
        : engine_(engine), sync_(sync), archive_(archive) {}
    Participants(const Participants&) = delete;
    Participants& operator=(const Participants&) = delete;

    // ---- field retrieval ----

    // Returns one pair per name in request order, keyed by the name as given: a pseudo-field's object
    // or list, else the field's value (empty for an unknown name). A pseudo-field's store error ends
    // the call with no answer.
    Result<MapSlice> GetFieldsFromPID(PartID pid, const std::vector<std::string>& names);
    Result<MapSlice> GetFields(PartID pid, const std::vector<std::string>& names) {
        return GetFieldsFromPID(pid, names);
    }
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
    Result<std::int64_t> GetNewBibInRangesForPID(bool firstFree, std::int64_t minimum, std::int64_t preferred,
                                                 PartID pid);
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
    Error ResetBibs(std::string_view sort, std::int64_t firstBib, bool useRanges, std::string_view filter,
                    bool noHistory, const QELJob& job);
    // Exchanges the bibs of two participants, with history rows.
    Error SwapBibs(PartID pid1, PartID pid2, const QELJob& job);
    // Adds a participant of the contest for every bib from first to last that is not held (nor
    // forbidden, with skipForbidden). Refused (-400, nothing added) outside 1..kMaxBib or for more than
    // kMaxBlanksPerCall bibs.
    Error CreateBlanks(std::int64_t first, std::int64_t last, std::int64_t contest, bool skipForbidden,
                       const QELJob& job);

    // ---- save, create, delete (one write job each unless said) ----

    // Returns the PID of the bib or of the stored participant ID (-400 "both bib and pid given", "bib
    // not found", "pid not found", and with required "neither bib nor pid given"); 0 when neither.
    Result<PartID> GetPIDFromBibOrID(std::int64_t bib, std::int64_t participantID, bool required);
    // SaveFields of one field: the value as text / the expression's value for the participant now.
    Error SaveValue(PartID pid, bool noHistory, std::string_view field, std::string_view value, const QELJob& job);
    Error SaveExpression(PartID pid, bool noHistory, std::string_view field, std::string_view expression,
                         const QELJob& job);
    // Saves the records in order (PID 0 adds one with its "Bib"; -400 "no bib given" without one); the
    // first error ends it, earlier records stay saved. One record whose only key is "OPJSON" is saved
    // at once, outside the write path.
    Error SaveFields(const std::vector<SaveFieldsRecord>& records, bool noHistory, const QELJob& job);
    // Sets each field to its expression's value for every participant the filter selects (all for an
    // empty one); every value is computed before the first change.
    Error DataManipulation(std::string_view filter, bool noHistory,
                           const std::map<std::string, std::string>& expressions, const QELJob& job);
    // Adds a participant with the bib (0 or below: a free one, in the contest's ranges when contest > 0),
    // a copy of the participant with stored ID copyOf when it is not 0 (-400 "copyOf pid not found").
    Result<eventmodel::ParticipantNewResponse> New(std::int64_t bib, std::int64_t contest, bool firstFree,
                                                   std::int64_t copyOf, const QELJob& job);
    // Deletes the participant, or those the filter and contest select, or with neither every participant
    // and invoice (then resetting the ID counter with resetIDs, which nothing else may accompany: -400).
    Error Delete(PartID pid, std::int64_t contest, std::string_view filter, bool resetIDs, const QELJob& job);
    // Lets participant IDs start from 1 again; -400 while the event has participants.
    Error ResetIDs(const QELJob& job);
    // Returns the itemised entry fees of the participants by bib (decimal text); no write job.
    Result<std::map<std::string, std::vector<eventmodel::EntryFeeItem>>> EntryFeesJSON(const PartIDList& pids);
    // Empties the seven bank fields of the participant (0: all) narrowed by filter and contest, without
    // history rows, and deletes their bank fields' history rows.
    Error ClearBankInformation(PartID pid, std::int64_t contest, std::string_view filter, const QELJob& job);

    // Sets AgeGroup1..3 (set 0: all three, 1..3: that one) of the participant (0: all, narrowed to the
    // contest unless 0) to the groups found; onlyEmpty keeps a group that exists. Inside a write job.
    Error ReassignAgeGroups(std::int64_t contest, PartID pid, std::int64_t set, bool onlyEmpty, bool noHistory,
                            const QELJob& job);
    // ReassignAgeGroups with history rows in a write job of its own (participant data).
    Error ReassignAgeGroupsWriteJob(std::int64_t contest, PartID pid, std::int64_t set, bool onlyEmpty,
                                    const QELJob& job);

    // ---- search (reads only) ----

    // Returns the values of the return fields for the best kSearchMax participants whose searched fields
    // (names, bib, ID, club, city, e-mail, license, transponders, foreign key, enabled text-like custom
    // fields) contain every word, accents and case aside; the candidates are those with a value that
    // begins with the first two characters of the first word. Ordered by score, then handle; a number
    // word only matches an equal number. Empty when nothing matches; the custom fields' error.
    Result<std::vector<std::vector<Variant>>> Search(const std::vector<std::string>& words,
                                                     const std::vector<std::string>& returnFields);
    // Returns up to maxNumber (0 or below: kFrequentClubsDefault) club names that contain the wildcard
    // (case aside), the most often used in archive and participants first; the archive's error.
    Result<std::vector<std::string>> FrequentClubs(std::string_view wildcard, std::int64_t maxNumber);

    // ---- imports ----

    // Imports the rows of the table (row 0 the field names): existing participants found by bib or by the
    // first identityCols columns, added with add and changed with update. Answers the ImportResult as
    // JSON or the error; the table's errors (-400) and changed matches ("participants changed", -400)
    // come before any change.
    lib::qelbase::job::JobResult Import(const ImportTable& table, bool add, bool update, std::int64_t identityCols,
                                        const QELJob& job);
    // Copies the participants of another event file (its bytes) that contestFrom and the filter select,
    // found by the identity fields ("bib": the bib), with the times of timesFrom into timesTo (both 0:
    // the same IDs; either below 0: none) and the raw data. The file is opened privately from a
    // temporary copy that is always removed.
    Result<eventmodel::ImportResult> ImportQEL(std::string_view file, std::string_view filter,
                                               std::string_view identity, bool add, bool update,
                                               std::int64_t contestFrom, std::int64_t contestTo, std::int64_t timesFrom,
                                               std::int64_t timesTo, bool importRawData, const QELJob& job);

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
    Error saveRecord(const SaveFieldsRecord& record, bool noHistory, const QELJob& job);

    engine::Engine& engine_;
    jobsync::Sync& sync_;
    archives::Archives* archive_;
};

// Applies the changes to the temporary record: participant fields, "Age" and "Year" (as a date of
// birth), custom fields (time texts read as times). Returns whether its age groups must be assigned
// again: Sex, Contest, DateOfBirth, Age or Year applied and no age group given explicitly.
bool ApplyChangesToDummy(engine::Engine& engine, memdb::participants::Participant& dummy, const VariantMap& changes);
// Sets AgeGroup1..3 of the temporary record to the groups found for its sex, date of birth and
// contest (0 where none fits); the age groups' error ends it.
Result<void> AssignAgeGroupsToDummy(engine::Engine& engine, memdb::participants::Participant& dummy);

// Changes one participant from named field values inside a write job: participant fields, dates of
// birth from text, countries by name, result times and info texts, Age and Year, flag bits (the paid
// entry fee follows the paid flag), custom fields (time texts read as times) and age groups by name;
// history rows unless noHistory. Returns the participant's and the table's errors; failing times and
// custom-field values are logged and skipped.
Error UpdateParticipant(engine::Engine& engine, PartID pid, const FieldValues& changes, bool noHistory,
                        const QELJob& job);
// Returns whether UpdateParticipant writes a change of the field (a field it cannot write is skipped).
bool WritesField(const engine::fields::FieldPtr& field);
// Returns the date of a typed text: ISO, the event's date layout, y-m-d, m/d/y ("EventCountry" 840)
// or d/m/y, d.m.y; two-digit years in this century unless that is ahead. Undefined when unreadable or
// when the day does not exist in that month.
eventmodel::Date parseAnyDate(engine::Engine& engine, std::string_view text);
// Returns the time of a text in 1/10000 s read by a digit template ("hh:mm:ss", "mmsskk", ...); a
// leading "-" negates it.
std::int64_t parseTimeWithFormat(std::string_view text, std::string_view format);

}  // namespace qelserver::events::command::participantscmd
