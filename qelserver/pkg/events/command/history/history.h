// history: the history commands of one open event (the History group). The change history's rows
// become entries a person reads: field names for field numbers, values in the field's kind, the
// participant's current bib, times in the event's zone. A filter in field names, participant IDs,
// contests and an expression selects rows; they can be counted, deleted, and reverted (the old
// values written back, newest change first, which leaves new history rows).
//
//   History history(engine, sync);
//   eventmodel::HistoryFilter f;
//   f.Field = std::vector<std::string>{"Lastname"};
//   auto entries = history.Get(&f, 50, 0, "ID DESC");       // Result<std::vector<HistoryEntry>>
//   auto n = history.Count(nullptr);                         // all rows
//   Error err = history.Revert({17, 18}, job);
//
// Field numbers: 0 to 300 participant fields (44 the flag bits of "Booleans"), 1000 and above custom
// fields, negative the time of the result with that ID. Get and Count run under the event's read
// lock; Delete and Revert change the event in one write job each.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "eventmodel/history.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/events/command/jobsync/jobsync.h"
#include "qelserver/pkg/events/engine/engine.h"
#include "qelserver/pkg/events/memdb/history/history.h"

namespace qelserver::events::command::history {

using eventmodel::HistoryEntry;
using eventmodel::HistoryFilter;
using eventmodel::variant::Variant;
using lib::log::errors::Error;
using lib::log::errors::Result;
using lib::qelbase::job::QELJob;
using memdb::gen::PartID;

// The longest text that can name a participant field in a filter.
inline constexpr std::size_t kMaxParticipantFieldName = 50;

// The history store's filter made from a HistoryFilter.
struct ConvertedFilter {
    memdb::history::Filter filter{};
    bool nothingCanMatch = false;
};

class History {
public:
    // The group over the event's engine and write serialiser; both must outlive it.
    History(engine::Engine& engine, jobsync::Sync& sync) : engine_(engine), sync_(sync) {}
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // Returns the entries of the rows the filter (none: all) selects, from offset and at most limit
    // (each when above 0), in the order ("ID" when empty; an order the store refuses gives "invalid
    // order by", -400). Rows of a flag bit that has no name are left out.
    Result<std::vector<HistoryEntry>> Get(const HistoryFilter* filter, std::int64_t limit, std::int64_t offset,
                                          std::string_view order);
    // Returns the number of rows the filter (none: all) selects.
    Result<std::int64_t> Count(const HistoryFilter* filter);
    // Deletes the rows the filter selects in one write job; no filter or an empty one deletes the whole
    // history, one that can match nothing deletes nothing.
    Error Delete(const HistoryFilter* filter, const QELJob& job);
    // Writes the old values of the rows back, newest row first, in one write job; the first failing
    // entry ends it (entries before it stay reverted). Each value goes through the participant update
    // with history rows; an entry whose field name the field engine does not know is skipped, an
    // unknown participant fails with "unknown participant ID <id>". No row IDs revert nothing.
    Error Revert(const std::vector<std::int64_t>& rowIDs, const QELJob& job);

    // Returns the store's filter: field names turned into numbers, the participant conditions into
    // participant IDs, the time window in the event's zone with the whole last second. Errors:
    // "unknown participant ID <id>" (no code), "unknown field <name>" (-400).
    Result<ConvertedFilter> convertFilter(const HistoryFilter* filter);

private:
    // Returns the stored participant IDs of the participants the participant filter keeps; nullopt
    // when it sets no condition (or keeps everybody).
    Result<std::optional<std::vector<std::int64_t>>> participantIDs(const eventmodel::HistoryParticipantFilter& p,
                                                                    bool& nothingCanMatch);

    engine::Engine& engine_;
    jobsync::Sync& sync_;
};

}  // namespace qelserver::events::command::history
