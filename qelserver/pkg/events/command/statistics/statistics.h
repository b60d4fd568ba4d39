// statistics: the figures behind the statistics pages, reports and presenter screens of one open
// event. Statistics answers six reads: participants per contest by sex, age and finish
// (ContestStatistic), participants with a time per result (ResultStatistic), entry fees per fee and
// per value of a column field (EntryFeeStatistic), participants with a time per result and contest as
// a compact text (ResultsStatistic), and the read rates and extremes per split (SplitsReadRates,
// SplitsMinMax). Each field is evaluated once for all selected participants.
//
//   Statistics stats(engine, sync);
//   auto rows = stats.ContestStatistic(0, -1, "");          // every contest, every result
//   auto counts = stats.ResultStatistic(0, "");             // {"R1":12,"R2":3}
//   auto table = stats.EntryFeeStatistic("Sex", "", 5);     // sums per fee and sex, then the total
//   auto text = stats.ResultsStatistic("");                 // "1|1:12;4:3\r\n2|\r\n"
//
// Nothing here takes a lock or changes data: the reads run under the event's read lock held by its
// dispatcher.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/contest.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/mapslice.h"
#include "lib/log/errors/errors.h"
#include "qelserver/pkg/events/command/jobsync/jobsync.h"
#include "qelserver/pkg/events/engine/engine.h"
#include "qelserver/pkg/events/engine/splits/statistics.h"

namespace qelserver::events::command::statistics {

using eventmodel::variant::Variant;
using lib::log::errors::Result;

// The entry-fee statistic's modes; any other mode counts only.
inline constexpr std::int64_t kModeCount = 1;
inline constexpr std::int64_t kModeMin = 2;
inline constexpr std::int64_t kModeMax = 3;
inline constexpr std::int64_t kModeAverage = 4;
inline constexpr std::int64_t kModeSum = 5;

class Statistics {
public:
    // The command object of the event; both must outlive it.
    Statistics(engine::Engine& engine, jobsync::Sync& sync) : engine_(engine), sync_(sync) {}

    // Returns one record per contest (contest 0: every contest of the event plus one per other contest
    // ID the participants have), ascending by ID, each with one entry per result (result -1: every
    // result; 0: finishers). Fails with "contest N not found" (-404) and the result table's errors.
    Result<std::vector<eventmodel::ContestStatistics>> ContestStatistic(std::int64_t contest, std::int64_t result,
                                                                        std::string_view filter);
    // Returns "R<id>" -> the number of participants with a time, for each result without formula in
    // ID order. contest 0: all contests.
    Result<lib::helpers::MapSlice> ResultStatistic(std::int64_t contest, std::string_view filter);
    // Returns the header row ("1", then each fee name) and one row per distinct column value (ascending,
    // letter case ignored) plus the total row (first cell empty): counts in mode 1, else decimals.
    // Returns the entry-fee calculation's error.
    Result<std::vector<std::vector<Variant>>> EntryFeeStatistic(std::string_view colField, std::string_view filter,
                                                                std::int64_t mode);
    // Returns one line per result, "<id>|" then "<contest>:<count>" pairs ascending by contest, joined by
    // ";", each line ending in CR LF; empty without results.
    Result<std::string> ResultsStatistic(std::string_view filter);
    // Return the split calculation's read rates / earliest and latest times of the participants the
    // filter keeps (all for an empty filter).
    std::vector<engine::splits::readrates::Contest> SplitsReadRates(std::string_view filter);
    std::vector<engine::splits::minmax::Contest> SplitsMinMax(std::string_view filter);

private:
    engine::Engine& engine_;
    jobsync::Sync& sync_;  // kept for the group's shape; the reads take no lock of their own
};

}  // namespace qelserver::events::command::statistics
