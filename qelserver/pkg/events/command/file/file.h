// file: the event-wide commands of one open event (the File group): the change counters, a full
// recalculation, the server clock and the event's time information, compaction of the event file, a
// check of an expression, the short description of the file, the clock of a timing decoder as a client
// last reported it, the checked-out flag that pauses webhooks, and the multi-request that answers
// several reads in one job.
//
//   File file(forwarding, settings, groupTimes, engine, sync);
//   auto info = file.TimeInfo();                            // Result<TimeInfo>
//   file.SetDecoderTime(FromInt(36000).Raw(), job);          // the decoder reads 10:00:00 now
//   file.DecoderTime();                                      // "36000.0123" 12.3 ms later
//   auto answer = file.MultiRequest({"Contests", "settings:EventName"});   // {"Contests":[...],"Settings":{...}}
//
// Everything runs in the calling job's task under the event's read lock; only the recalculation is a
// write job, and the compaction runs under the write side of the event's lock, so no write job and no
// transaction of one is open while the file is copied.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eventmodel/date/date.h"
#include "eventmodel/record/record.h"
#include "eventmodel/zone/zone.h"
#include "lib/helpers/mapslice.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/events/command/forwarding/forwarding.h"
#include "qelserver/pkg/events/command/grouptimes/grouptimes.h"
#include "qelserver/pkg/events/command/jobsync/jobsync.h"
#include "qelserver/pkg/events/command/settings/settings.h"
#include "qelserver/pkg/events/engine/engine.h"
#include "qelserver/pkg/events/memdb/gen/locked/clock.h"

namespace qelserver::events::command::file {

using lib::log::errors::Error;
using lib::log::errors::Result;
using lib::qelbase::job::QELJob;

// The event's clock and day ("file/timeinfo"); the field names are the JSON keys.
struct TimeInfo {
    eventmodel::record::Timestamp ServerTime{};     // in the computer's zone
    eventmodel::record::Timestamp ServerTimeETZ{};  // the same instant in the event's zone
    std::string EventTimeZone{};                    // the zone's name, "Local" for the computer's
    eventmodel::date::Date EventDate{};             // the setting "EventDate"; "" when unset
    eventmodel::date::Date TimingStartDate{};       // the day of the first received raw data; "" when none
    std::int64_t EventDay = 0;                      // counted from 0
    std::int64_t EventElapsed = 0;                  // seconds since midnight of event day 0
};
const eventmodel::record::Table& JSONTable(const TimeInfo*);

// Returns the pieces of the text between commas, as they stand ("" gives one empty piece): the
// setting names of a multi-request and of the file info.
std::vector<std::string> SplitAtComma(std::string_view text);

// How long a decoder reading answers after it was stored (inclusive).
inline constexpr std::chrono::seconds kDecoderTimeValid{60};

class File {
public:
    // The group over the event's forwarding, settings and group-time groups, engine and write
    // serialiser, all of which must outlive it; the clock's wall time is "now" (tests hand a manual one).
    File(forwarding::Forwarding& forwarding, settings::Settings& settings, grouptimes::GroupTimes& groupTimes,
         engine::Engine& engine, jobsync::Sync& sync,
         const memdb::gen::locked::Clock& clock = memdb::gen::locked::CoarseClock());
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Returns the general and the settings change counter as they stand.
    std::pair<std::int64_t, std::int64_t> ModJobIDs() const;
    // Marks rankings, results, team scores and splits for a full calculation in a write job (results
    // failing leaves the last two unmarked); the after-write hook calculates. Reports nothing.
    void Rescore(const QELJob& job);
    // Returns now in the event's zone.
    eventmodel::zone::Time ServerTime() const;
    // Returns the time information, or the first error of the settings or raw-data store.
    Result<file::TimeInfo> TimeInfo() const;
    // Compacts the event file while no write job runs; returns the store's error.
    Error CompactRepair();
    // Returns the expression as the field engine parsed it without simplification: one line, or with
    // tree each function argument on a line of its own indented four blanks per level.
    std::string CheckExpression(std::string_view expression, bool tree) const;
    // Returns "ID", "FileName", "FilePath", "Participants", then the non-empty named settings.
    Result<lib::helpers::MapSlice> Info(const std::vector<std::string>& settingNames) const;
    // Stores the decoder's reading (1/10000 s) taken now and hands the job to the online forwarding.
    void SetDecoderTime(std::int64_t reading, const QELJob& job);
    // Returns the decoder clock now as seconds with up to four decimals; empty when no reading was
    // stored within the last 60 s.
    std::string DecoderTime() const;
    // Returns the JSON object answering each name (see file.cpp for the names), keys in byte order;
    // the first failing read is the error.
    Result<std::string> MultiRequest(const std::vector<std::string>& names);
    // Sets the checked-out flag (webhooks paused while set).
    void SetCheckedOut(bool flag) { engine_.CheckedOutSet(flag); }

private:
    std::chrono::system_clock::time_point now() const { return clock_.Wall(); }

    forwarding::Forwarding& cmdForwarding_;
    settings::Settings& cmdSettings_;
    grouptimes::GroupTimes& cmdGroupTimes_;
    engine::Engine& engine_;
    jobsync::Sync& sync_;
    const memdb::gen::locked::Clock& clock_;

    mutable std::mutex decoderMux_;
    std::chrono::system_clock::time_point decoderTimeOffset_{};     // when the decoder clock stood at 0
    std::chrono::system_clock::time_point decoderTimeOffsetSet_{};  // when the reading was stored
    bool decoderTimeSet_ = false;
};

}  // namespace qelserver::events::command::file
