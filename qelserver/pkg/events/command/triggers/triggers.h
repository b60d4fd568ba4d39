// triggers: the trigger commands of one open event (the Triggers group). A connection defines triggers
// on the event and then hears of matching changes pushed on that connection; a late subscriber can
// have raw data recorded earlier replayed to one of its triggers from a raw-data ID on.
//
//   Triggers triggers(engine, sync);
//   auto id = triggers.Create(1, job, def);        // a type-4 trigger, all raw data replayed
//   Error err = triggers.Replay(*id, 5000, job);   // again from raw-data ID 5000; the older replay ends
//   triggers.Delete(0, job);                       // every trigger of the job's connection
//   triggers.Close();                              // at event close: replays end and are joined
//
// None of these is a write job: they change no event data and raise no change counter. A replay runs
// on the replay pool (replaypool.h), outside any job and event lock, in the bounds of its connection
// and of the pool: 100 ms after it was asked, it hands the records up to the highest raw-data ID of
// its start to the trigger, reading at most 50,000 IDs at a time and letting go of each record once
// handed over, and tells an exporter trigger that asked for it when it has handed them all (not when
// it failed or a newer replay or the trigger's deletion ended it), so that its subscriber knows that
// nothing older is still to come, messages the exporter's filters dropped included. It holds its
// trigger (shared); the trigger's sender holds its connection only weakly, so messages to a closed
// connection are dropped.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "eventmodel/timing.h"
#include "eventmodel/trigger.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/database/connection.h"
#include "qelserver/pkg/events/command/jobsync/jobsync.h"
#include "qelserver/pkg/events/command/triggers/replaypool.h"
#include "qelserver/pkg/events/engine/engine.h"

namespace qelserver::events::command::triggers {

using lib::log::errors::Error;
using lib::log::errors::Result;
using lib::qelbase::job::QELJob;

// The raw-data IDs one read of a replay covers at most.
inline constexpr std::int64_t kReplayPageIDs = 50'000;
// A replay hands over no more while this many bytes wait to be written to its connection, so that it
// goes at the pace its client reads; a connection that takes nothing for kReplayPatience is waited for
// no more (the job server's bound on what waits then closes it).
inline constexpr std::size_t kReplayRoom = 1 << 20;
inline constexpr std::chrono::seconds kReplayPatience{5};

// The raw data a replay reads: the event's raw-data store, or a stand-in in tests and benchmarks.
class RawDataPages {
public:
    virtual ~RawDataPages() = default;
    // Returns the highest raw-data ID, 0 for none.
    virtual Result<std::int64_t> MaxID() = 0;
    // Returns the records with IDs from `from` to `to` (both included), of the timing point when it is
    // not empty, sorted by ID.
    virtual Result<database::Refs<eventmodel::RawData>> Page(std::int64_t from, std::int64_t to,
                                                             std::string_view timingPoint) = 0;
};

// Returns the pages of the engine's raw-data store; the engine must outlive them.
std::shared_ptr<RawDataPages> EnginePages(engine::Engine& engine);

struct Options {
    // How long a replay waits before its first read.
    std::chrono::milliseconds replayDelay{100};
    // Where replays read; null: the engine's raw-data store.
    std::shared_ptr<RawDataPages> pages{};
    // Where replays run; null: ReplayPool::Default().
    std::shared_ptr<ReplayPool> pool{};
};

class Triggers {
public:
    // The group over the event's engine and write serialiser; both must outlive it.
    Triggers(engine::Engine& engine, jobsync::Sync& sync, Options options = {});
    // Ends the replays still under way and waits for those running.
    ~Triggers();
    Triggers(const Triggers&) = delete;
    Triggers& operator=(const Triggers&) = delete;

    // Returns the ID of a new trigger of the job's connection, or the engine's refusal when the connection
    // holds too many; replays from replayFrom when that is above 0 (a failing replay is logged "Replay in
    // triggers.create failed" and the trigger stays). With tellReplayEnd an exporter trigger is told the
    // end of each replay (job::ReplayEndMessage).
    Result<std::int64_t> Create(std::int64_t replayFrom, const QELJob& job, const eventmodel::TriggerSettings& settings,
                                bool tellReplayEnd = false);
    // Replaces the settings of the job connection's trigger with the ID; "trigger not found" (-400)
    // when the connection has none of that ID (another connection's triggers are out of reach).
    Error Update(std::int64_t triggerID, const QELJob& job, const eventmodel::TriggerSettings& settings);
    // Deletes the job connection's trigger with the ID, or all its triggers for an ID of 0 or below.
    void Delete(std::int64_t triggerID, const QELJob& job);
    // Starts a replay of raw data from the ID (1 when below) to one of the job connection's triggers and
    // returns at once; every request for a trigger of the connection counts towards the replay numbers,
    // also one that fails. Fails "trigger ID unknown" (-400), "replay of this trigger type not supported"
    // (-400; types other than 4, 5, 6 and 10), with the exporter table's error (type 5), with "error
    // loading rawdata max id: ..." (the store's code) or with the pool's refusal past its bounds.
    Error Replay(std::int64_t triggerID, std::int64_t fromID, const QELJob& job);
    // Ends every replay under way and waits for those running; those still waiting for a thread end
    // when they get one, touching nothing of the event. Later replays are refused.
    void Close();
    // Returns the number of this group's replays waiting or running (tests).
    std::size_t ReplaysRunning();

private:
    struct Replays;
    struct Ask {
        engine::triggers::TriggerPtr trigger;
        std::shared_ptr<lib::qelbase::job::TriggerSender> sender;  // of the trigger's connection
        std::int64_t number, from, maxID;
        std::string timingPoint;
        std::chrono::steady_clock::time_point notBefore;
    };
    // Hands the pages to the trigger until the replay ends; runs on a thread of the pool.
    void replay(std::stop_token stop, const Ask& ask);
    // Waits while the connection has more than kReplayRoom to write and takes some of it within
    // kReplayPatience; returns false when the stop came meanwhile, and clears patient when it gave up.
    static bool waitForRoom(std::stop_token stop, const Ask& ask, bool& patient);

    engine::Engine& engine_;
    jobsync::Sync& sync_;
    const std::chrono::milliseconds replayDelay_;
    const std::shared_ptr<RawDataPages> pages_;
    const std::shared_ptr<ReplayPool> pool_;
    // Shared with the replays posted, which may get a thread after this group is gone.
    const std::shared_ptr<Replays> replays_;
};

}  // namespace qelserver::events::command::triggers
