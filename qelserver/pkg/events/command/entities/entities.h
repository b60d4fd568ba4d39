// entities: the command groups of an open event's configuration entities, one small object per
// entity on the event's engine and write serialiser. Reads come from the in-memory tables (under the
// event's read lock the dispatcher holds, never the serialiser's); every change is one write job with
// the configuration flag set, so clients reload their copies after it. A failing change keeps what it
// did before the failure (there is no rollback) and returns the error alone.
//
//   entities::BibRanges ranges(engine, sync);                 // engine::Engine&, jobsync::Sync&
//   auto ids = ranges.Save({{.BibStart = 1, .BibEnd = 99}}, job);   // Result<std::vector<std::int64_t>>
//   auto one = ranges.GetByID((*ids)[0]);                     // "bib range <id> not found" (-404)
//   auto none = ranges.GetByContest(7);                       // nullopt: no range of contest 7
//   entities::Contests contests(engine, sync);
//   auto id = contests.Save(renamed, 5, job);                 // stored under 5, now under renamed.ID
//
// Items saved with ID 0 are created under the next ID the event file gives; another ID changes that
// item, or creates it under that ID. Lists come in the table's order; IDs in the order of the items.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/contest.h"
#include "eventmodel/split.h"
#include "eventmodel/timing.h"
#include "eventmodel/trigger.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/events/command/jobsync/jobsync.h"
#include "qelserver/pkg/events/engine/engine.h"

namespace qelserver::events::command::entities {

using lib::log::errors::Error;
using lib::log::errors::Result;
using lib::qelbase::job::QELJob;
using memdb::gen::locked::Ref;
using IDs = std::vector<std::int64_t>;
template <class T>
using Refs = std::vector<Ref<T>>;

// What every group holds: the engine and the serialiser, and the one way a group writes.
class Group {
public:
    Group(engine::Engine& engine, jobsync::Sync& sync) : engine_(engine), sync_(sync) {}
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

protected:
    // Runs change (-> Result<T>) as one configuration write job; returns its value, or the write
    // job's error (the change's own, a crash inside it, or the commit's).
    template <class F>
    auto write(const QELJob& job, F&& change) -> decltype(change());

    engine::Engine& engine_;
    jobsync::Sync& sync_;
};

class BibRanges : public Group {
public:
    using Group::Group;
    // Return all ranges by ID / the range ("bib range <id> not found", -404) / those of the contest
    // exactly (0: of no contest), nullopt when there is none.
    Result<Refs<eventmodel::BibRange>> Get();
    Result<Ref<eventmodel::BibRange>> GetByID(std::int64_t id);
    Result<std::optional<Refs<eventmodel::BibRange>>> GetByContest(std::int64_t contest);
    // Save the ranges and return their IDs / delete one ("bib range <id> not found", -400).
    Result<IDs> Save(const std::vector<eventmodel::BibRange>& items, const QELJob& job);
    Result<void> Delete(std::int64_t id, const QELJob& job);
};

// The chip file: one text of "transponder;identification" lines, stored with CR LF line ends.
class ChipFile : public Group {
public:
    using Group::Group;
    // Returns the stored entries as text, CR LF between lines.
    Result<std::string> Get();
    // Replaces the chip file by the entries of the text, whose lines may end in LF, CR LF or CR; lines
    // that are not exactly two ";"-parts are dropped. A text with content but no entry is refused (-400)
    // and the stored chip file stays.
    Result<void> Save(std::string_view text, const QELJob& job);
    // Empties the chip file.
    Result<void> Clear(const QELJob& job);
};

class Contests : public Group {
public:
    using Group::Group;
    // Return all contests by OrderPos, then ID / the contest ("contest <id> not found", -404).
    Result<Refs<memdb::contests::Contest>> Get();
    Result<Ref<memdb::contests::Contest>> GetByID(std::int64_t id);
    // Saves the contest stored under oldID (0: under contest.ID), renumbering it to contest.ID when that
    // differs ("no new contest ID given" for an ID below 1); returns the contest's ID after the save.
    Result<std::int64_t> Save(const eventmodel::Contest& contest, std::int64_t oldID, const QELJob& job);
    // Deletes the contest ("contest <id> not found", -400).
    Result<void> Delete(std::int64_t id, const QELJob& job);
};

class EntryFees : public Group {
public:
    using Group::Group;
    // Return the fees in rule order / one ("entry fee <id> not found", -404) / those whose Contest is the
    // argument exactly, nullopt when there is none.
    Result<Refs<eventmodel::EntryFee>> Get();
    Result<Ref<eventmodel::EntryFee>> GetByID(std::int64_t id);
    Result<std::optional<Refs<eventmodel::EntryFee>>> GetByContest(std::int64_t contest);
    // Save the fees and return their IDs / delete one ("entry fee <id> not found", -404).
    Result<IDs> Save(const std::vector<eventmodel::EntryFee>& items, const QELJob& job);
    Result<void> Delete(std::int64_t id, const QELJob& job);
};

class Exporters : public Group {
public:
    using Group::Group;
    // Return the exporters by OrderPos, then ID / one ("exporter <id> not found", -404).
    Result<Refs<memdb::exporters::Exporter>> Get();
    Result<Ref<memdb::exporters::Exporter>> GetByID(std::int64_t id);
    // Save one exporter and return its ID / delete one ("exporter <id> not found", -400).
    Result<std::int64_t> Save(const eventmodel::Exporter& item, const QELJob& job);
    Result<void> Delete(std::int64_t id, const QELJob& job);
};

class Rankings : public Group {
public:
    using Group::Group;
    // Return the rankings by ID / one ("ranking <id> not found", -404).
    Result<Refs<eventmodel::Ranking>> Get();
    Result<Ref<eventmodel::Ranking>> GetByID(std::int64_t id);
    // Save the rankings and return their IDs / delete one: "cannot delete rank, ID not existing" or
    // "cannot delete rank, rank is auto rank" (-400).
    Result<IDs> Save(const std::vector<eventmodel::Ranking>& items, const QELJob& job);
    Result<void> Delete(std::int64_t id, const QELJob& job);
};

class RawDataRules : public Group {
public:
    using Group::Group;
    // Return the rules by ID / one ("raw data rule <id> not found", -404).
    Result<Refs<eventmodel::RawDataRule>> Get();
    Result<Ref<eventmodel::RawDataRule>> GetByID(std::int64_t id);
    // Saves the rules and returns their IDs.
    Result<IDs> Save(const std::vector<eventmodel::RawDataRule>& items, const QELJob& job);
    // Deletes the rules one after another; the first missing one ("raw data rule <id> not found", -400)
    // ends the job, those before it stay deleted.
    Result<void> Delete(const IDs& ids, const QELJob& job);
};

class Results : public Group {
public:
    using Group::Group;
    // Returns the definitions by ID, without those whose Name differs from a given name in any case,
    // those without Formula when onlyFormulas, and those with one when noFormulas.
    Result<Refs<eventmodel::Result>> Get(std::string_view name, bool onlyFormulas, bool noFormulas);
    // Returns one definition ("result <id> not found", -404).
    Result<Ref<eventmodel::Result>> GetByID(std::int64_t id);
    // Saves the definitions, each from OldID (0 or below: its own ID) to its ID ("result ID invalid",
    // -400, for an ID below 1).
    Result<void> Save(std::vector<memdb::results::ResultWithOldID> items, const QELJob& job);
    // Deletes the definitions, all or none: "result ID not found" (-400) before anything is deleted.
    Result<void> Delete(const IDs& ids, const QELJob& job);
};

class Splits : public Group {
public:
    using Group::Group;
    // Return the splits by OrderPos, then ID / one ("split <id> not found", -404) / those of the contest
    // exactly (an empty list when none).
    Result<Refs<eventmodel::Split>> Get();
    Result<Ref<eventmodel::Split>> GetByID(std::int64_t id);
    Result<Refs<eventmodel::Split>> GetByContest(std::int64_t contest);
    // Saves the splits and returns their IDs. A negative ID stands for a new split; later items whose
    // TimeMode, DistanceFrom, SectorFrom, SectorTo, SectorFrom2 or SectorTo2 name it get its new ID.
    Result<IDs> Save(const std::vector<eventmodel::Split>& items, const QELJob& job);
    // Deletes the splits; negative and unknown IDs are passed over.
    Result<void> Delete(const IDs& ids, const QELJob& job);
};

class TeamScores : public Group {
public:
    using Group::Group;
    // Return the team scores by ID / one ("team score <id> not found", -404).
    Result<Refs<eventmodel::TeamScore>> Get();
    Result<Ref<eventmodel::TeamScore>> GetByID(std::int64_t id);
    // Save one team score and return its ID / delete one ("cannot delete team score, ID not existing",
    // -400).
    Result<std::int64_t> Save(const eventmodel::TeamScore& item, const QELJob& job);
    Result<void> Delete(std::int64_t id, const QELJob& job);
};

class TimingPointRules : public Group {
public:
    using Group::Group;
    // Return the rules by OrderPos, then ID / one ("timing point rule <id> not found", -404).
    Result<Refs<eventmodel::TimingPointRule>> Get();
    Result<Ref<eventmodel::TimingPointRule>> GetByID(std::int64_t id);
    // Save the rules one after another and return their IDs / delete one ("timing point rule <id> not
    // found", -400).
    Result<IDs> Save(const std::vector<eventmodel::TimingPointRule>& items, const QELJob& job);
    Result<void> Delete(std::int64_t id, const QELJob& job);
};

// Timing points are keyed by name, compared without regard to case.
class TimingPoints : public Group {
public:
    using Group::Group;
    // Returns the timing points by OrderPos, then Name.
    Result<Refs<eventmodel::TimingPoint>> Get();
    // Saves the point stored under oldName (empty: under its own Name), renaming it when the names
    // differ: "name must not be empty", "timing point name existing" (-400).
    Result<void> Save(std::string_view oldName, const eventmodel::TimingPoint& item, const QELJob& job);
    // Deletes the point ("timing point \"<name>\" not found", -400).
    Result<void> Delete(std::string_view name, const QELJob& job);
};

class Vouchers : public Group {
public:
    using Group::Group;
    // Returns every voucher by OrderPos, then ID, for an empty code; else the first voucher whose Code
    // equals it in any case as a list of one, nullopt when there is none.
    Result<std::optional<Refs<eventmodel::Voucher>>> Get(std::string_view code);
    // Saves the vouchers and returns their IDs.
    Result<IDs> Save(const std::vector<eventmodel::Voucher>& items, const QELJob& job);
    // Deletes the vouchers one after another; the first missing one ("voucher <id> not found", -400)
    // ends the job, those before it stay deleted.
    Result<void> Delete(const IDs& ids, const QELJob& job);
};

// Webhooks live in the event setting "WebHooks"; new ones are numbered by the engine's webhook list.
class WebHooks : public Group {
public:
    using Group::Group;
    // Returns a copy of the webhooks by OrderPos.
    std::vector<eventmodel::WebHook> Get();
    // Save the webhooks and return their IDs / delete one ("webhook not found", -404).
    Result<IDs> Save(const std::vector<eventmodel::WebHook>& items, const QELJob& job);
    Result<void> Delete(std::int64_t id, const QELJob& job);
};

template <class F>
auto Group::write(const QELJob& job, F&& change) -> decltype(change()) {
    std::optional<decltype(change())> out;
    Error err = sync_.WriteJob(true, job, [&]() -> Error {
        out.emplace(change());
        return lib::log::errors::ErrorOf(*out);
    });
    if (err) return std::unexpected(std::move(err));
    return std::move(*out);
}

}  // namespace qelserver::events::command::entities
