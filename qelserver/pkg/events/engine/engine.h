// engine: one open event. NewQELFile opens the event file as a MemDB and builds every calculation
// part over it in one fixed order; that order fixes the IDs of the dependency entities (the order in
// which the graph is solved), the order in which change listeners fire, and the field handler chain
// (the first family that recognises a name wins). With an "EventDate" in 2024 or later the custom and
// user fields come before the result, ranking, team-score and split names, else after them.
//
// The engine has no lock of its own: the registry of open events decides when building, jobs and
// closing may overlap; ProcessJob runs under the event's read lock.
//
//   auto e = NewQELFile("/data/event.qel", onFatal);       // Result<std::unique_ptr<Engine>>
//   if (!e) return std::unexpected(e.error());
//   auto column = (*e)->Fields->GetField("[Bib]+1", nullptr);
//   auto answer = (*e)->ProcessJob(job);                    // 1/7 file content, 1/99 backup flag
//   (*e)->ReduceMem();                                      // from the periodic clean-up
//   (*e)->Close(true);
//
// The function table of the expressions gets every part its built-ins read; the filter answers
// bib, rank, team-score, value-index and time-set conjuncts from the parts that hold them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/helpers/dofrequently/dofrequently.h"
#include "lib/helpers/mapslice.h"
#include "lib/log/errors/errors.h"
#include "lib/log/log.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/events/engine/agegroups/agegroups.h"
#include "qelserver/pkg/events/engine/bibranges/bibranges.h"
#include "qelserver/pkg/events/engine/chipfile/chipfile.h"
#include "qelserver/pkg/events/engine/contests/contests.h"
#include "qelserver/pkg/events/engine/customfields/customfields.h"
#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/entryfees/entryfees.h"
#include "qelserver/pkg/events/engine/fields/calc.h"
#include "qelserver/pkg/events/engine/fields/countryfields/countryfields.h"
#include "qelserver/pkg/events/engine/fields/eventfields/eventfields.h"
#include "qelserver/pkg/events/engine/fields/expressions/expressions.h"
#include "qelserver/pkg/events/engine/fields/expressions/filter.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/fields/rankingfields/rankingfields.h"
#include "qelserver/pkg/events/engine/fields/resultfields/resultfields.h"
#include "qelserver/pkg/events/engine/fields/splitfields/splitfields.h"
#include "qelserver/pkg/events/engine/indexes/indexes.h"
#include "qelserver/pkg/events/engine/modjobids/modjobids.h"
#include "qelserver/pkg/events/engine/participants/forbiddenbibs/forbiddenbibs.h"
#include "qelserver/pkg/events/engine/participants/participants.h"
#include "qelserver/pkg/events/engine/rankings/rankings.h"
#include "qelserver/pkg/events/engine/rawdata/rawdata.h"
#include "qelserver/pkg/events/engine/results/overwritevalues/overwritevalues.h"
#include "qelserver/pkg/events/engine/results/rawdatarules/rawdatarules.h"
#include "qelserver/pkg/events/engine/results/results.h"
#include "qelserver/pkg/events/engine/results/timingpointrules/timingpointrules.h"
#include "qelserver/pkg/events/engine/settings/settings.h"
#include "qelserver/pkg/events/engine/splits/splits.h"
#include "qelserver/pkg/events/engine/table/table.h"
#include "qelserver/pkg/events/engine/teamscores/teamscores.h"
#include "qelserver/pkg/events/engine/timingpoints/timingpoints.h"
#include "qelserver/pkg/events/engine/triggers/triggers.h"
#include "qelserver/pkg/events/engine/userfields/userfields.h"
#include "qelserver/pkg/events/engine/vouchers/vouchers.h"
#include "qelserver/pkg/events/engine/webhooks/webhooks.h"
#include "qelserver/pkg/events/memdb/memdb.h"

namespace qelserver::events::engine {

using lib::log::errors::Error;
using lib::log::errors::Result;

// The version every file opened here is marked as needing at least (unless it needs more).
inline constexpr std::string_view kMinRequiredVersion = "12.5.33";
// The first event year whose custom and user fields win over result, ranking and split names.
inline constexpr std::int64_t kUserNamesFirstYear = 2024;

class Engine {
public:
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Returns the answer to a category-1 job the connection layer left to the event: 7 the file
    // content (parameter 0 the type, parameter 1 the receiver's external references), 99 marks the
    // event as a backup file; any other is "command unknown" (-404). Never fails itself.
    lib::qelbase::job::JobResult ProcessJob(const lib::qelbase::job::QELJob& job);
    // Returns the event file packed for transfer with external setting values embedded: type 2 as one
    // zlib stream, type 1 refused, any other as base64 text. extra holds "value:name--version" lines
    // (CR LF separated) of external values the receiver has; those stay references.
    Result<std::string> GetFileContent(std::int64_t type, std::string_view extra);
    // The packed event file of GetFileContent as a source read from a copy on disk (gone with the
    // source), with its length: what answers job 1/7 without holding the file in memory. The copy is
    // the file of its last commit, taken while other tasks go on writing to it.
    struct FileContent {
        std::shared_ptr<lib::qelbase::job::ByteSource> source;
        std::uint64_t length = 0;
    };
    Result<FileContent> OpenFileContent(std::int64_t type, std::string_view extra);
    // Saves the change counters and closes the file (compacted when asked); always succeeds, a failing
    // close is logged. The engine is not used afterwards.
    Result<void> Close(bool compact);
    // Compacts the event file now; returns the store's error.
    Result<void> CompactRepair();
    // Returns "ID", "FileName", "FilePath", "Participants", then one item per non-empty key with the
    // event setting of that name (the empty text when unset), or the first error reading one.
    Result<lib::helpers::MapSlice> FileListItem(const std::vector<std::string>& keys);
    // Returns {"EventName":…,"FileID":…,"FileName":…}.
    Result<std::string> MarshalJSON();
    // Drops idle cached data of the tables that have a cache lifetime.
    void ReduceMem();
    // Returns a task that calls ReduceMem every interval until ShutDown; the engine must outlive it.
    std::shared_ptr<lib::helpers::dofrequently::DoFrequently> StartReduceMem(std::chrono::nanoseconds interval);
    // Start and commit one nesting level of the event file's transaction.
    void StartDBTransaction();
    void CommitDBTransaction();
    // Set and return the checked-out flag (while set no webhooks are sent).
    void CheckedOutSet(bool flag) noexcept { WebHooks->CheckedOutSet(flag); }
    bool CheckedOutGet() const noexcept { return WebHooks->CheckedOutGet(); }
    // Returns the entry with the event's ID added.
    lib::log::Entry& AugmentLog(lib::log::Entry& e) const { return LogAugmentor.AugmentLog(e); }

    // Return the path given to NewQELFile, the handles and the tables the commands read directly.
    const std::string& FileName() const noexcept { return filename_; }
    memdb::gen::PartIDs& PartIDs() const { return memDB_->PartIDs(); }
    memdb::history::History& History() const { return memDB_->History(); }
    memdb::exporters::Exporters& Exporters() const { return memDB_->Exporters(); }
    memdb::invoices::Invoices& Invoices() const { return memDB_->Invoices(); }
    // Returns the in-memory tables, for the tables no part wraps yet (split definitions).
    memdb::MemDB& Tables() const { return *memDB_; }

    // The parts, in the order the engine record lists them, with the field families others read.
    std::unique_ptr<agegroups::AgeGroups> AgeGroups;
    std::unique_ptr<bibranges::BibRanges> BibRanges;
    std::unique_ptr<chipfile::ChipFile> Chipfile;
    std::unique_ptr<contests::Contests> Contests;
    std::shared_ptr<fields::countryfields::CountryFields> CountryFields;
    std::unique_ptr<customfields::CustomFields> CustomFields;
    std::unique_ptr<dependencies::Dependencies> Dependencies;
    std::unique_ptr<entryfees::EntryFees> EntryFees;
    std::shared_ptr<fields::eventfields::EventFields> EventFields;
    std::shared_ptr<fields::expressions::Expressions> Expressions;
    std::unique_ptr<fields::Fields> Fields;
    std::unique_ptr<participants::forbiddenbibs::ForbiddenBibs> ForbiddenBibs;
    std::unique_ptr<indexes::Indexes> Indexes;
    memdb::gen::LogAugmentor LogAugmentor;
    std::unique_ptr<modjobids::ModJobIDs> ModJobIDs;
    std::unique_ptr<results::overwritevalues::OverwriteValues> OverwriteValues;
    std::unique_ptr<participants::Participants> Participants;
    std::unique_ptr<rankings::Rankings> Rankings;
    std::shared_ptr<fields::rankingfields::RankingFields> RankingFields;
    std::unique_ptr<rawdata::RawData> RawData;
    std::unique_ptr<results::rawdatarules::RawDataRules> RawDataRules;
    std::unique_ptr<results::Results> Results;
    std::shared_ptr<fields::resultfields::ResultFields> ResultFields;
    std::unique_ptr<settings::Settings> Settings;
    std::unique_ptr<splits::Splits> Splits;
    std::shared_ptr<fields::splitfields::SplitFields> SplitFields;
    std::unique_ptr<table::Table> Table;
    std::unique_ptr<teamscores::TeamScores> TeamScores;
    std::unique_ptr<timingpoints::TimingPoints> TimingPoints;
    std::unique_ptr<results::timingpointrules::TimingPointRules> TimingPointRules;
    std::unique_ptr<triggers::Triggers> Triggers;
    std::shared_ptr<userfields::UserFields> UserFields;
    std::unique_ptr<vouchers::Vouchers> Vouchers;
    std::unique_ptr<webhooks::WebHooks> WebHooks;
    // Set by job 1/99; such an event is left out of the server's list of open files.
    bool IsBackupFile = false;

private:
    friend Result<std::unique_ptr<Engine>> NewQELFile(const std::string&, memdb::MemDB::FatalCallback,
                                                      memdb::OpenOptions);
    explicit Engine(std::string filename);

    Result<void> build(memdb::MemDB::FatalCallback onFatalError, memdb::OpenOptions options);
    Result<void> versionGate();
    void addHandlers();

    std::unique_ptr<memdb::MemDB> memDB_;
    std::unique_ptr<fields::DeadlockMap> deadlockMap_;
    std::unique_ptr<const fields::expressions::TimeSetSource> timeSets_;
    fields::expressions::FilterSources filterSources_;
    std::string filename_;
};

// Opens the event file and builds the engine; onFatalError hears of fatal errors of the file (may be
// empty). Returns the errors of opening, of the version gate ("Version x.y.z.0.0 or above required.")
// and of saving the version; after a failure nothing stays open.
Result<std::unique_ptr<Engine>> NewQELFile(const std::string& path, memdb::MemDB::FatalCallback onFatalError,
                                           memdb::OpenOptions options = {});

}  // namespace qelserver::events::engine
