// times: the time commands of one open event (the Times group).
//
//   add.cpp   Add: a batch of passings in one write job. Each passing finds or creates its participant
//             (by bib, by the chip file, by the transponder fields), is filed as a time where the timing
//             point's rules let it, and is always stored as raw data; the answer holds one status per
//             passing (eventmodel::times_add) and, when asked, field values of the participants.
//
// Status of an answer item and the Result of its raw data: 0 to 2 a time was stored (Result = its
// result ID); 3 and up no time (Result = -status): 3 double detection, 5 before the start, 6 replaced a
// later time (Result = that result), 7 unknown participant, 8 after the finish time limit, 9 ignored,
// 10 raw data only, 11 start transponder or marker without participant (raw-data PID -1 for a marker).
// A passing whose own ResultID names a formula result ("cannot insert time, result is formula result")
// or no result ("result unknown"), like a store error, ends the batch with the passings before it kept.
//
//   change.cpp Delete, Swap, Swap2, Copy, SingleStart, RandomTimes, Interpolate: each one write job
//             (participant data); the unknown or formula results and the bounds are refused before it.
//   read.cpp   Count and Get (JSON or CSV) of the stored and calculated times.
//
//   GroupTimes groups(engine, sync);
//   Times times(engine, sync, groups);
//   Added answer = times.Add({"Bib", "Lastname"}, 0, false, passings, job);
//   if (answer.error) ...;                       // answer.items are filled as far as the batch got
//   Error err = times.SingleStart(1, 0, FromInt(36000), FromInt(30), "Bib DESC", "", false, job);
//   auto csv = times.Get(0, 1, true);              // Result<std::string>
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eventmodel/timing.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/events/command/grouptimes/grouptimes.h"
#include "qelserver/pkg/events/command/jobsync/jobsync.h"
#include "qelserver/pkg/events/engine/engine.h"

namespace qelserver::events::command::times {

using eventmodel::PassingToProcess;
using eventmodel::TimesAddResponseItem;
using eventmodel::decimal::Decimal;
using lib::log::errors::Error;
using lib::log::errors::Result;
using lib::qelbase::job::QELJob;
using memdb::gen::PartID;
using memdb::gen::PartIDList;

// The bib a passing without bib gets when it creates a participant: one above the highest bib in use,
// and at least this plus one.
inline constexpr std::int64_t kNewBibFloor = 50000;
// The info text of times filled in by Interpolate, and its number of neighbours each way when none
// is given.
inline constexpr std::string_view kInterpolatedInfo = "Interpol.";
inline constexpr std::int64_t kDefaultNeighbours = 5;

// What Add answers: one item per passing in input order, and the first error met. The items of the
// passings after a store error stay zero.
struct Added {
    std::vector<TimesAddResponseItem> items;
    Error error{};
};

// Where a transponder code was found.
struct TransponderHolder {
    PartID pid = 0;
    bool found = false;
};

class Times {
public:
    // The group over the event's engine, write serialiser and group-times commands; all must outlive it.
    Times(engine::Engine& engine, jobsync::Sync& sync, grouptimes::GroupTimes& groupTimes)
        : engine_(engine), sync_(sync), groupTimes_(groupTimes) {}
    Times(const Times&) = delete;
    Times& operator=(const Times&) = delete;

    // ---- adding passings ----

    // Files the passings in one write job (participant data) and answers one item per passing; with
    // returnFields each item gets those fields' values of its participant (an empty map without one).
    // contestFilter 0 accepts every contest; ignoreBibToBibAssign turns the chip file's bib-to-bib mode
    // off. An empty batch answers nothing, writes nothing and logs nothing; any other logs
    // "Added <n> time(s) in <elapsed>".
    Added Add(const std::vector<std::string>& returnFields, std::int64_t contestFilter, bool ignoreBibToBibAssign,
              std::vector<PassingToProcess> passings, const QELJob& job);
    // Returns the first participant whose Transponder1, else Transponder2, else transponder custom field
    // (in the store's order) equals the code (any letter case), through the fields' value indexes; the
    // error of reading the custom fields.
    Result<TransponderHolder> findTransponderInFields(std::string_view code);

    // ---- changing stored times (one write job each; errors end it, earlier changes stay) ----

    // Deletes times: of one participant (pid > 0; nothing when a filter is given and it does not pass),
    // of the participants passing the filter (and in the contest when not 0), or without filter of
    // the result (0 all) and contest (0 all). result 0 deletes in every stored-times result; a non-empty
    // info text deletes only times with exactly that info text.
    Error Delete(PartID pid, std::int64_t contest, std::int64_t result, std::string_view filter, std::string_view info,
                 const QELJob& job);
    // Swap exchanges the raw data and the times of two participants, Swap2 their times only; Copy copies
    // the source's times to the target where it has none or overwrite is set. All with history.
    Error Swap(PartID a, PartID b, const QELJob& job);
    Error Swap2(PartID a, PartID b, const QELJob& job);
    Error Copy(PartID source, PartID target, bool overwrite, const QELJob& job);
    // Gives the participants passing the filter (and in the contest when not 0), sorted by the sort
    // fields (an entry ending " DESC" descending), the times first, first + interval, ... in the result.
    Error SingleStart(std::int64_t result, std::int64_t contest, Decimal firstTime, Decimal interval,
                      std::string_view sort, std::string_view filter, bool noHistory, const QELJob& job);
    // Gives every chosen participant minTime plus a whole number of 1/10000 s drawn from [0, max - min)
    // (min itself when equal), plus its time in offsetResult when that is >= 0 and known (0: T0).
    // maxTime below minTime is refused (-400).
    Error RandomTimes(std::int64_t result, std::int64_t contest, Decimal minTime, Decimal maxTime,
                      std::int64_t offsetResult, std::string_view filter, bool noHistory, const QELJob& job);
    // Fills the missing destination times of participants with a helper time (in the contest when not
    // 0): the mean of up to `neighbours` (<= 0: 5) destination times each way in helper-time order,
    // truncated to whole units, rounded half up to 0.1 s (0 without any), info text "Interpol.".
    Error Interpolate(std::int64_t destResult, std::int64_t helperResult, std::int64_t contest, std::int64_t neighbours,
                      const QELJob& job);

    // ---- reading times ----

    // Returns the number of times of the participant (0: all) in the contest (0: all) passing the filter
    // (empty: all) in the result, or in all stored-times results for result 0; 0 for an unknown result.
    Result<std::int64_t> Count(PartID pid, std::int64_t contest, std::int64_t result, std::string_view filter);
    // Returns the times of the participant (0: all) in the result (0: every defined result; the special
    // results only by ID), result by result: a JSON list of Time records, or CSV lines
    // "PID","Result","DecimalTime","TimeText","InfoText" joined by CR LF, every quote doubled.
    Result<std::string> Get(PartID pid, std::int64_t result, bool csv);

private:
    // Returns those of pids in the contest (0: all) that pass the filter (empty: all), in their order.
    PartIDList chooseParticipants(PartIDList pids, std::string_view filter, std::int64_t contest);
    // Returns the -404 / -400 refusals of a result that is not defined or holds a formula.
    Error checkStoredTimesResult(std::int64_t result);

    struct Batch;
    struct Filing;
    // Files the i-th passing of the batch: the steps below in their order.
    Result<void> addOne(Batch& batch, std::size_t i);
    // A bib that the chip file or a transponder field knows becomes the chip code (bib-to-bib modes).
    Result<void> bibAsChipCode(Filing& f);
    // A passing without bib gets the bib of its chip: from the chip file, else from the transponder fields.
    Result<void> bibOfChip(Filing& f);
    // The passing's timing point, the previous passing's record reused for the same name.
    Result<void> lookUpTimingPoint(Filing& f);
    // Returns whether the event has the passing already; then its item is set and nothing more is filed.
    Result<bool> alreadyStored(Filing& f);
    Result<void> findOrCreateParticipant(Filing& f);
    // Raw-data-only and unknown timing points, the timing point's time window, the contest filter.
    void applyTimingPointRules(Filing& f);
    // The time relative to T0 for the answer, the pre-start check and the time to store.
    void relativeAndStoredTime(Filing& f);
    void checkFinishLimit(Filing& f);
    // The timing point's "time already present" result and the double-detection window.
    void checkTimesPresent(Filing& f);
    // The first free result when the passing has none.
    void chooseResult(Filing& f);
    // Stores the time; a result of the passing's own that takes no times ends the batch.
    Result<void> storeTime(Filing& f);
    Result<void> fileRawData(Filing& f);
    void fillItem(Filing& f);
    // Returns the ID of the raw data row stored already for the passing, 0 when it is new.
    Result<std::int64_t> storedID(const eventmodel::RawData& rd, std::int64_t bib, bool marker);
    Result<bool> startTransponder(Batch& batch, std::size_t i, std::int64_t bib);
    void fillReturnFields(const std::vector<std::string>& names, Batch& batch);

    engine::Engine& engine_;
    jobsync::Sync& sync_;
    grouptimes::GroupTimes& groupTimes_;
};

}  // namespace qelserver::events::command::times
