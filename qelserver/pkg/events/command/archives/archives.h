// archives: the participant archive commands of one open event. The archive (people of earlier events
// with one line per participation) is the JSON text of the event setting "ArchivesFileContent"; Archives
// holds it, read, in an Item that loads on first use and drops it after 600 s of disuse. Readers share
// the Item's lock; writers hold it alone while their write job runs (the Item's lock first, then the
// event's write lock). A writer works on a copy and only a saved copy replaces the archive in memory, so
// memory and file never disagree after a failure.
//
//   Archives archives(engine, sync);                       // engine::Engine&, jobsync::Sync&
//   auto hits = archives.GetMatches("mül", 0);             // Result<std::vector<Match>>, at most 8
//   auto regNo = archives.CreateNewRegNo();                // not reserved
//   if (auto r = archives.WriteData(job); !r) ...          // adds the event and its participants
//   archives.ReduceMem();                                  // from the event's memory saver
//
// Archived persons are searched through names case-folded once per load, so a search is one pass over
// packed bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/archives/archives.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/events/command/archives/internal/names.h"
#include "qelserver/pkg/events/command/jobsync/jobsync.h"
#include "qelserver/pkg/events/engine/engine.h"
#include "qelserver/pkg/events/memdb/gen/locked/item.h"

namespace qelserver::events::command::archives {

using eventmodel::archives::Archive;
using eventmodel::archives::Match;
using eventmodel::archives::Participant;
using eventmodel::archives::ParticipationExt;
using lib::log::errors::Result;
using lib::qelbase::job::QELJob;
using memdb::gen::PartID;

inline constexpr std::chrono::seconds kCacheTTL{600};

// The archive as held in memory: the stored archive and its case-folded names, one entry per person.
struct Data {
    eventmodel::archives::Store store{""};
    internal::Names names;
};

class Archives {
public:
    // Reads and writes the archive of the engine's event, storing through sync; the clock stamps the
    // archive's use (tests hand a manual one). Engine and sync must outlive the object.
    Archives(engine::Engine& engine, jobsync::Sync& sync,
             const memdb::gen::locked::Clock& clock = memdb::gen::locked::CoarseClock());
    Archives(const Archives&) = delete;
    Archives& operator=(const Archives&) = delete;

    // Returns one more than the highest registration number of the event's participants and of the
    // archive (texts that are no whole number count as 0); nothing is reserved.
    Result<std::int64_t> CreateNewRegNo();
    // Returns at most max persons (8 when max <= 0), in archive order, whose case-folded last name
    // begins with the case-folded search text, or, when the text is longer than the last name, whose
    // "last name, first name" does.
    Result<std::vector<Match>> GetMatches(std::string_view search, std::int64_t max);
    // Returns a copy of the first person with this archive number (when not 0) and this registration
    // number (when not empty); "no id or regNo given" or "entry not found" (code -400).
    Result<Participant> GetEntry(std::int64_t id, std::string_view regNo);
    // Returns the archived participations of the event's participant (found by names and year of
    // birth), with event and contest names; none when the person is not archived; the participant
    // look-up's error.
    Result<std::vector<ParticipationExt>> GetParticipations(PartID pid);
    // Returns the archive's JSON text.
    Result<std::string> Download();
    // Returns, per club name as stored, the number of archived persons whose case-folded club contains
    // the case-folded text (every person with a club when the text is empty).
    Result<std::map<std::string, std::int64_t>> FrequentClubs(std::string_view text);

    // Save an empty archive / remove the archive ("ArchivesExists" 0) inside a write job; the archive in
    // memory changes only when the job succeeded.
    Result<void> Create(const QELJob& job);
    Result<void> Remove(const QELJob& job);
    // Replaces the whole archive by the JSON content; "no valid archiv file" when it does not read.
    Result<void> Import(std::string_view content, const QELJob& job);
    // Adds or updates the event, its contests and every participant with this event's participation;
    // the first read or save error is returned and the archive in memory stays as it was.
    Result<void> WriteData(const QELJob& job);

    // Return whether the archive is in memory / drop it when it has been unused for 600 s.
    bool IsLoaded() const noexcept { return item_.IsLoaded(); }
    void ReduceMem() { item_.ReduceMem(); }

private:
    Result<memdb::gen::locked::Ref<Data>> loader();
    // Saves the archive (null: removes it) inside a write job; returns the first error.
    Result<void> saveArchive(const eventmodel::archives::Store* store, const QELJob& job);
    // Saves data and makes it the archive in memory once saved.
    Result<void> replace(Data data, const QELJob& job);

    memdb::gen::locked::Item<Data> item_;
    engine::settings::Settings& settings_;
    engine::participants::Participants& participants_;
    engine::contests::Contests& contests_;
    memdb::gen::PartIDs& partIDs_;
    engine::customfields::CustomFields& customFields_;
    engine::fields::Fields& fields_;
    jobsync::Sync& sync_;
};

}  // namespace qelserver::events::command::archives
