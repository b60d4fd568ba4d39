// grouptimes: the start times and finish time limits of the groups participants start and close in:
// per contest, per bib range or per wave (the value of a participant field). Get lists one kind with
// the number of participants per group; Save writes a changed list back where the times live (the
// contest records, the bib-range records, or the wave table setting). Every changed start time is
// appended to the start-time log, the setting "ContestHistory": CR LF separated lines of
// "yyyy-mm-dd hh:mm:ss<TAB>group<TAB>bib range<TAB>old<TAB>new" in the event's zone.
//
//   GroupTimes groups(engine, sync);                      // engine::Engine&, jobsync::Sync&
//   auto starts = groups.Get("StartTimes");               // Result<eventmodel::GroupTimes>
//   Error err = groups.Save("", "", starts->Items.value_or({}), "starttimes", job);
//   groups.AddToStartTimesHistory("1: 10 km", "", FromInt(36000), FromInt(36060));  // inside a write job
//
// The mode settings are compared exactly: "Wave" and "BibRange"; any other text means contests.
#pragma once

#include <string_view>
#include <vector>

#include "eventmodel/split.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/events/command/jobsync/jobsync.h"
#include "qelserver/pkg/events/engine/engine.h"
#include "qelserver/pkg/events/memdb/gen/locked/clock.h"

namespace qelserver::events::command::grouptimes {

using eventmodel::GroupTime;
using eventmodel::decimal::Decimal;
using lib::log::errors::Error;
using lib::log::errors::Result;
using lib::qelbase::job::QELJob;

// The setting that holds the start-time log.
inline constexpr std::string_view kStartTimesHistorySetting = "ContestHistory";

class GroupTimes {
public:
    // The group over the event's engine and write serialiser; the clock stamps the log lines (tests hand a
    // manual one). All three must outlive it.
    GroupTimes(engine::Engine& engine, jobsync::Sync& sync,
               const memdb::gen::locked::Clock& clock = memdb::gen::locked::CoarseClock())
        : engine_(engine), sync_(sync), clock_(clock) {}
    GroupTimes(const GroupTimes&) = delete;
    GroupTimes& operator=(const GroupTimes&) = delete;

    // Returns the mode and wave field settings of the type ("starttimes" or "finishtimelimits", any case)
    // and one item per group: waves sorted by name (numerically when both are integers), bib ranges and
    // contests in table order; Items stays null without groups. "unsupported type" (-400) for another type.
    Result<eventmodel::GroupTimes> Get(std::string_view type);
    // Saves the mode and wave field when not empty, then the items' times (ID and Time only) in one write
    // job with the settings flag. Changed start times are logged; finish limits are always rewritten and
    // never logged. Wave names are upper-cased. The first failing look-up or save ends the job, what was
    // saved before it stays. "unsupported type" (-400) with nothing written for another type.
    Error Save(std::string_view mode, std::string_view waveField, const std::vector<GroupTime>& items,
               std::string_view type, const QELJob& job);
    // Appends one line for a changed start time to the start-time log (only inside a running write job);
    // returns the settings' error.
    Result<void> AddToStartTimesHistory(std::string_view group, std::string_view range, Decimal oldTime,
                                        Decimal newTime);

private:
    Result<void> saveItems(std::string_view mode, std::string_view waveField, const std::vector<GroupTime>& items,
                           bool startTimes);
    Result<void> saveWaves(const std::vector<GroupTime>& items, bool startTimes);
    Result<void> saveBibRanges(const std::vector<GroupTime>& items, bool startTimes);
    Result<void> saveContests(const std::vector<GroupTime>& items, bool startTimes);

    engine::Engine& engine_;
    jobsync::Sync& sync_;
    const memdb::gen::locked::Clock& clock_;
};

}  // namespace qelserver::events::command::grouptimes
