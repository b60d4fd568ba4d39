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
// A passing whose own ResultID names a formula result or no result is ignored (9) like any other
// refusal; only store errors end a batch, with the passings before them kept.
//
//   GroupTimes groups(engine, sync);
//   Times times(engine, sync, groups);
//   Added answer = times.Add({"Bib", "Lastname"}, 0, false, passings, job);
//   if (answer.error) ...;                       // answer.items are filled as far as the batch got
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
using lib::log::errors::Error;
using lib::log::errors::Result;
using lib::qelbase::job::QELJob;
using memdb::gen::PartID;

// The bib a passing without bib gets when it creates a participant: one above the highest bib in use,
// and at least this plus one.
inline constexpr std::int64_t kNewBibFloor = 50000;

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

 private:
  struct Batch;
  Result<void> addOne(Batch& batch, std::size_t i);
  Result<bool> startTransponder(Batch& batch, std::size_t i, std::int64_t bib);
  void fillReturnFields(const std::vector<std::string>& names, Batch& batch);

  engine::Engine& engine_;
  jobsync::Sync& sync_;
  grouptimes::GroupTimes& groupTimes_;
};

}  // namespace qelserver::events::command::times
