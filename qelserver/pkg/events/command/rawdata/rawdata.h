// rawdata: the raw-data commands of one open event (the RawData group): reading, counting and
// exporting stored passings, correcting them (invalid, deleted, moved to another timing point),
// adding manual passings and markers, copying and exchanging two participants' raw data, and the
// time span in which each contest's reads arrive.
//
// Participant filter: an expression choosing participants whose raw data is meant. When it is not
// empty and nobody passes it, an operation does nothing at all (no write job; Get and Export answer
// none, Count 0). An empty one sets no participant restriction, so raw data without participant
// counts too. The record filter (eventmodel::RawDataFilter) narrows the records in either case.
//
//   RawData rd(engine, sync);
//   auto rows = rd.Get("[Contest]=1", {"Lastname"}, 0, 0, "time", {});   // none: nobody in contest 1
//   Error err = rd.SetTimingPointBatch("Finish", "", job, filter);       // -404 for an unknown point
//   auto spans = rd.GetIntervals(10, 90, {});                            // per contest [10 %, 90 %]
//
// Every change is one write job (participant data); participants are chosen and T0 is added before it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/timing.h"
#include "eventmodel/variant/variant.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/events/command/jobsync/jobsync.h"
#include "qelserver/pkg/events/engine/engine.h"

namespace qelserver::events::command::rawdata {

using eventmodel::RawDataFilter;
using eventmodel::RawDataWithAdditionalFields;
using eventmodel::decimal::Decimal;
using eventmodel::variant::Variant;
using lib::log::errors::Error;
using lib::log::errors::Result;
using lib::qelbase::job::QELJob;
using memdb::gen::PartID;
using memdb::gen::PartIDList;

// Room reserved for the reads of one contest in GetIntervals.
inline constexpr std::size_t kIntervalReserve = 1024;

// One contest's span of GetIntervals: the reads at the start and at the end quantile.
struct Interval {
    std::int64_t Contest = 0;
    Decimal From{};
    Decimal To{};
};

class RawData {
public:
    // The group over the event's engine and write serialiser; both must outlive it.
    RawData(engine::Engine& engine, jobsync::Sync& sync) : engine_(engine), sync_(sync) {}
    RawData(const RawData&) = delete;
    RawData& operator=(const RawData&) = delete;

    // ---- changes (one write job each) ----

    // Marks the one record invalid or valid again / deletes it (a missing record: -400).
    Error SetInvalid(std::int64_t id, bool invalid, const QELJob& job);
    Error DeleteID(std::int64_t id, const QELJob& job);
    // Delete, mark or move the records of the chosen participants that pass the record filter.
    Error Delete(std::string_view participantFilter, const QELJob& job, const RawDataFilter& filter);
    Error SetInvalidBatch(bool invalid, std::string_view participantFilter, const QELJob& job,
                          const RawDataFilter& filter);
    // Refuses an unknown timing point (any case) before any change: "timing point \"<name>\" not
    // found", -404.
    Error SetTimingPointBatch(std::string_view timingPoint, std::string_view participantFilter, const QELJob& job,
                              const RawDataFilter& filter);
    // Adds a manual passing of the participant (Result -255, DeviceID "Manual"), with addT0 at the time
    // plus the participant's T0; fails when the participant has no stored ID.
    Error AddManual(std::string_view timingPoint, PartID pid, Decimal time, bool addT0, const QELJob& job);
    // Adds a manual marker (PID -1, Result -11, DeviceID "Manual"); the time is never shifted by a T0.
    Error AddMarkerManual(std::string_view timingPoint, Decimal time, const QELJob& job);
    // Copy adds the source's raw data to the target; Swap exchanges the two participants' raw data.
    Error Copy(PartID source, PartID target, const QELJob& job);
    Error Swap(PartID a, PartID b, const QELJob& job);

    // ---- reads ----

    // Returns the records (rows from firstRow, maxRows of them, in the sort key's order as the raw-data
    // manager pages and sorts) with the participant's bib and, when names are given, those fields'
    // values; none when the participant filter chooses nobody.
    Result<std::optional<std::vector<RawDataWithAdditionalFields>>> Get(std::string_view participantFilter,
                                                                        const std::vector<std::string>& fields,
                                                                        std::int64_t firstRow, std::int64_t maxRows,
                                                                        std::string_view sortKey,
                                                                        const RawDataFilter& filter);
    // Returns the number of records Get would select without paging.
    Result<std::int64_t> Count(std::string_view participantFilter, const RawDataFilter& filter);
    // Returns the distinct device IDs, order IDs, battery values, hits and RSSI values.
    Result<eventmodel::RawDataDistinctValues> DistinctValues();
    // Returns one row per record (sorted by the key, "ID" when empty): the fields' values evaluated
    // for the record's participant with the record as the current raw-data entry ("RD_Time", ...);
    // none when the participant filter chooses nobody.
    Result<std::optional<std::vector<std::vector<Variant>>>> Export(std::string_view participantFilter,
                                                                    const std::vector<std::string>& fields,
                                                                    std::string_view sortKey,
                                                                    const RawDataFilter& filter);
    // Returns per contest the reads at the start and end quantile (percent; start below 0 counts as 0,
    // end below 1 as 100, both at most 100) of its participants' valid reads from their T0 up to their
    // finish time limit (when set), by ascending contest ID; contests without such reads give no row.
    Result<std::vector<Interval>> GetIntervals(std::int64_t startQuantile, std::int64_t endQuantile,
                                               const RawDataFilter& filter);

private:
    // Returns the participants the filter chooses (an empty list for an empty filter) and whether the
    // operation goes on: false when a non-empty filter chooses nobody.
    bool chooseParticipants(std::string_view participantFilter, PartIDList& pids);

    engine::Engine& engine_;
    jobsync::Sync& sync_;
};

}  // namespace qelserver::events::command::rawdata
