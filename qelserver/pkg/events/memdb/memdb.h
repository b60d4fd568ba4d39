// memdb: the in-memory database of one open event file. Open checks and opens the file (waiting
// for another store that still holds it, retrying while SQLite reports it locked), then builds every
// table of the event over the one store in a fixed order, settings first. Only the event ID and the
// participants' bibs and IDs are read then; every other table loads on its first use.
//
//   MemDB mdb;
//   gen::LogAugmentor aug;
//   if (auto r = mdb.Open("/data/event.qel", onFatal, aug); !r) return r;
//   auto contests = mdb.Contests().Get();
//   ...
//   mdb.Close(/*compact=*/true);
//
// The fields do not change after Open, so the accessors take no lock; the tables guard themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lib/log/errors/errors.h"
#include "qelserver/pkg/database/connection.h"
#include "qelserver/pkg/events/memdb/gen/env.h"
#include "qelserver/pkg/events/memdb/gen/locked/clock.h"
#include "qelserver/pkg/events/memdb/gen/partids.h"

namespace qelserver::database::sqlite {
class SQLite;
}
namespace qelserver::events::memdb {
namespace agegroups {
class AgeGroups;
}
namespace bibranges {
class BibRanges;
}
namespace chipfile {
class ChipFile;
}
namespace contests {
class Contests;
}
namespace customfields {
class CustomFields;
}
namespace entryfees {
class EntryFees;
}
namespace exporters {
class Exporters;
}
namespace history {
class History;
}
namespace invoices {
class Invoices;
}
namespace participants {
class Participants;
}
namespace rankings {
class Rankings;
}
namespace results {
class Results;
namespace overwritevalues {
class OverwriteValues;
}
namespace rawdatarules {
class RawDataRules;
}
namespace timingpointrules {
class TimingPointRules;
}
}  // namespace results
namespace settings {
class Settings;
}
namespace splits {
class Splits;
}
namespace table {
class Table;
}
namespace teamscores {
class TeamScores;
}
namespace timingpoints {
class TimingPoints;
}
namespace vouchers {
class Vouchers;
}

using lib::log::errors::Error;
using lib::log::errors::Result;

// How Open waits; the defaults are the server's. Tests shorten them.
struct OpenOptions {
    std::string settingsDir;                                // where picture settings are kept; empty: in the file
    std::chrono::milliseconds inUsePoll{500};               // between tries while another store holds the file
    std::chrono::milliseconds inUseWait{10'000};            // how long to wait for it
    int lockedAttempts = 5;                                 // opens tried while SQLite reports the file locked
    std::chrono::milliseconds lockedPause{1000};            // between them
    std::chrono::milliseconds busyTimeout{5000};            // the store's wait for a file another process locks
    const gen::locked::Clock* participantsClock = nullptr;  // the participants store's (idle time, temporary
                                                            // records' age); null: the process clock
};

class MemDB final : public gen::Participants {
public:
    using FatalCallback = std::function<void(const Error&)>;

    MemDB();
    ~MemDB() override;
    MemDB(const MemDB&) = delete;
    MemDB& operator=(const MemDB&) = delete;

    // Opens the event file and builds all tables. Call once; after a failure nothing stays open and
    // the MemDB is thrown away.
    Result<void> Open(const std::string& path, FatalCallback onFatal, gen::LogAugmentor& aug, OpenOptions options = {});
    // Compacts the file first when asked and worth it (failures only logged), then closes the store.
    Result<void> Close(bool compact);
    // Compacts the file now.
    Result<void> Compact();
    // The store of the event file.
    database::Connection& DB();

    agegroups::AgeGroups& AgeGroups() { return *ageGroups_; }
    bibranges::BibRanges& BibRanges() { return *bibRanges_; }
    chipfile::ChipFile& ChipFile() { return *chipFile_; }
    contests::Contests& Contests() { return *contests_; }
    customfields::CustomFields& CustomFields() { return *customFields_; }
    entryfees::EntryFees& EntryFees() { return *entryFees_; }
    exporters::Exporters& Exporters() { return *exporters_; }
    history::History& History() { return *history_; }
    invoices::Invoices& Invoices() { return *invoices_; }
    results::overwritevalues::OverwriteValues& OverwriteValues() { return *overwriteValues_; }
    participants::Participants& Participants() { return *participants_; }
    gen::PartIDs& PartIDs() { return *partIDs_; }
    rankings::Rankings& Rankings() { return *rankings_; }
    results::rawdatarules::RawDataRules& RawDataRules() { return *rawDataRules_; }
    results::Results& Results() { return *results_; }
    settings::Settings& Settings() { return *settings_; }
    splits::Splits& Splits() { return *splits_; }
    table::Table& Table() { return *table_; }
    teamscores::TeamScores& TeamScores() { return *teamScores_; }
    timingpoints::TimingPoints& TimingPoints() { return *timingPoints_; }
    results::timingpointrules::TimingPointRules& TimingPointRules() { return *timingPointRules_; }
    vouchers::Vouchers& Vouchers() { return *vouchers_; }

    // The bib and stored participant ID of a handle, as the participants table answers them.
    Result<std::int64_t> BibByPID(gen::PartID pid) override;
    Result<std::int64_t> IDByPID(gen::PartID pid) override;

private:
    Result<void> open(const std::string& path, const FatalCallback& onFatal, const OpenOptions& options);
    void closeStore();

    std::unique_ptr<database::sqlite::SQLite> db_;
    std::unique_ptr<agegroups::AgeGroups> ageGroups_;
    std::unique_ptr<bibranges::BibRanges> bibRanges_;
    std::unique_ptr<chipfile::ChipFile> chipFile_;
    std::unique_ptr<contests::Contests> contests_;
    std::unique_ptr<customfields::CustomFields> customFields_;
    std::unique_ptr<exporters::Exporters> exporters_;
    std::unique_ptr<entryfees::EntryFees> entryFees_;
    std::unique_ptr<invoices::Invoices> invoices_;
    std::unique_ptr<settings::Settings> settings_;
    std::unique_ptr<history::History> history_;
    std::unique_ptr<gen::PartIDs> partIDs_;
    std::unique_ptr<rankings::Rankings> rankings_;
    std::unique_ptr<results::Results> results_;
    std::unique_ptr<splits::Splits> splits_;
    std::unique_ptr<results::overwritevalues::OverwriteValues> overwriteValues_;
    std::unique_ptr<participants::Participants> participants_;
    std::unique_ptr<results::rawdatarules::RawDataRules> rawDataRules_;
    std::unique_ptr<table::Table> table_;
    std::unique_ptr<teamscores::TeamScores> teamScores_;
    std::unique_ptr<timingpoints::TimingPoints> timingPoints_;
    std::unique_ptr<results::timingpointrules::TimingPointRules> timingPointRules_;
    std::unique_ptr<vouchers::Vouchers> vouchers_;
};

}  // namespace qelserver::events::memdb
