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
// in a task of its own, outside any job and event lock: it waits 100 ms, then hands the records up to
// the highest raw-data ID of its start to the trigger, reading at most 50,000 IDs at a time, and tells
// an exporter trigger that asked for it when it has handed them all (not when it failed or a newer
// replay or the trigger's deletion ended it), so that its subscriber knows that nothing older is
// still to come, messages the exporter's filters dropped included. It holds
// its trigger (shared); the trigger's sender holds its connection only weakly, so messages to a closed
// connection are dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "eventmodel/timing.h"
#include "eventmodel/trigger.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/database/connection.h"
#include "qelserver/pkg/events/command/jobsync/jobsync.h"
#include "qelserver/pkg/events/engine/engine.h"

namespace qelserver::events::command::triggers {

using lib::log::errors::Error;
using lib::log::errors::Result;
using lib::qelbase::job::QELJob;

// The raw-data IDs one read of a replay covers at most.
inline constexpr std::int64_t kReplayPageIDs = 50'000;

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
};

class Triggers {
 public:
  // The group over the event's engine and write serialiser; both must outlive it.
  Triggers(engine::Engine& engine, jobsync::Sync& sync, Options options = {});
  // Ends and joins the replays still running.
  ~Triggers();
  Triggers(const Triggers&) = delete;
  Triggers& operator=(const Triggers&) = delete;

  // Returns the ID of a new trigger of the job's connection; replays from replayFrom when that is
  // above 0 (a failing replay is logged "Replay in triggers.create failed" and the trigger stays).
  // With tellReplayEnd an exporter trigger is told the end of each replay (job::ReplayEndMessage).
  std::int64_t Create(std::int64_t replayFrom, const QELJob& job, const eventmodel::TriggerSettings& settings,
                      bool tellReplayEnd = false);
  // Replaces the settings of the job connection's trigger with the ID; "trigger not found" (-400)
  // when the connection has none of that ID (another connection's triggers are out of reach).
  Error Update(std::int64_t triggerID, const QELJob& job, const eventmodel::TriggerSettings& settings);
  // Deletes the job connection's trigger with the ID, or all its triggers for an ID of 0 or below.
  void Delete(std::int64_t triggerID, const QELJob& job);
  // Starts a replay of raw data from the ID (1 when below) to one of the job connection's triggers and
  // returns at once; every request for a trigger of the connection counts towards the replay numbers,
  // also one that fails. Fails "trigger ID unknown" (-400), "replay of this trigger type not supported"
  // (-400; types other than 4, 5, 6 and 10), with the exporter table's error (type 5) or with "error
  // loading rawdata max id: ..." (the store's code).
  Error Replay(std::int64_t triggerID, std::int64_t fromID, const QELJob& job);
  // Ends every running replay and waits for it; later replays are refused.
  void Close();
  // Returns the number of replay tasks not yet joined (tests).
  std::size_t ReplaysRunning();

 private:
  struct Task;
  // Hands the pages to the trigger until the replay ends; runs in the replay's own task.
  void replay(std::stop_token stop, const engine::triggers::TriggerPtr& trigger, std::int64_t number,
              std::int64_t from, std::int64_t maxID, std::string timingPoint);
  // Joins the tasks that have finished; replayMux_ is held.
  void reapFinished();

  engine::Engine& engine_;
  jobsync::Sync& sync_;
  const std::chrono::milliseconds replayDelay_;
  const std::shared_ptr<RawDataPages> pages_;

  std::mutex replayMux_;
  std::list<std::unique_ptr<Task>> replays_;  // guarded by replayMux_
  bool closed_ = false;                       // guarded by replayMux_
};

}  // namespace qelserver::events::command::triggers
