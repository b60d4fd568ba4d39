// overwritevalues: counting, deleting and setting the values that replace what a result calculates for
// one participant. Count and Delete select by participant handle (0: none), result (-1: every result),
// contest (0: every contest) and filter (empty: none): a handle names that participant alone, a
// contest or filter narrows the list (of everyone when no handle is given), and a list that ends up
// empty selects nobody; with neither handle, contest nor filter every participant is selected.
//
//   OverwriteValues ov(engine, sync);
//   auto n = ov.Count(0, -1, 0, "");                       // every overwrite value of the event
//   ov.Save(pid, 3, FromRaw(125000), job);                 // result 3 of pid is 12.5 s
//   ov.Delete(0, 3, 2, "", job);                           // result 3 of everyone in contest 2
//
// Delete and Save are write jobs of participant data; Count only reads.
#pragma once

#include <cstdint>
#include <string_view>

#include "eventmodel/decimal/decimal.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/events/command/jobsync/jobsync.h"
#include "qelserver/pkg/events/engine/engine.h"

namespace qelserver::events::command::overwritevalues {

using lib::log::errors::Error;
using lib::log::errors::Result;
using lib::qelbase::job::QELJob;
using memdb::gen::PartID;

class OverwriteValues {
public:
    // The command object of the event; both must outlive it.
    OverwriteValues(engine::Engine& engine, jobsync::Sync& sync) : engine_(engine), sync_(sync) {}

    // Returns the number of stored overwrite values of the selected participants and results.
    Result<std::int64_t> Count(PartID participant, std::int64_t result, std::int64_t contest, std::string_view filter);
    // Deletes the overwrite values of the selected participants and results in one write job; their
    // participants are recalculated. Returns the event file's error.
    Error Delete(PartID participant, std::int64_t result, std::int64_t contest, std::string_view filter,
                 const QELJob& job);
    // Sets the participant's overwrite value of the result in one write job (the existing one keeps
    // its ID). Returns the participant table's error for a handle without participant (0 included) and
    // the event file's error.
    Error Save(PartID participant, std::int64_t result, eventmodel::Decimal value, const QELJob& job);

private:
    struct Selection;
    Selection select(PartID participant, std::int64_t result, std::int64_t contest, std::string_view filter);

    engine::Engine& engine_;
    jobsync::Sync& sync_;
};

}  // namespace qelserver::events::command::overwritevalues
