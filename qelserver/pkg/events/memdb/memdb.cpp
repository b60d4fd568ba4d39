#include "qelserver/pkg/events/memdb/memdb.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "lib/log/log.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/memdb/agegroups/agegroups.h"
#include "qelserver/pkg/events/memdb/bibranges/bibranges.h"
#include "qelserver/pkg/events/memdb/chipfile/chipfile.h"
#include "qelserver/pkg/events/memdb/contests/contests.h"
#include "qelserver/pkg/events/memdb/customfields/customfields.h"
#include "qelserver/pkg/events/memdb/entryfees/entryfees.h"
#include "qelserver/pkg/events/memdb/exporters/exporters.h"
#include "qelserver/pkg/events/memdb/history/history.h"
#include "qelserver/pkg/events/memdb/invoices/invoices.h"
#include "qelserver/pkg/events/memdb/participants/participants.h"
#include "qelserver/pkg/events/memdb/rankings/rankings.h"
#include "qelserver/pkg/events/memdb/results/overwritevalues/overwritevalues.h"
#include "qelserver/pkg/events/memdb/results/rawdatarules/rawdatarules.h"
#include "qelserver/pkg/events/memdb/results/results.h"
#include "qelserver/pkg/events/memdb/results/timingpointrules/timingpointrules.h"
#include "qelserver/pkg/events/memdb/settings/settings.h"
#include "qelserver/pkg/events/memdb/splits/splits.h"
#include "qelserver/pkg/events/memdb/table/table.h"
#include "qelserver/pkg/events/memdb/teamscores/teamscores.h"
#include "qelserver/pkg/events/memdb/timingpoints/timingpoints.h"
#include "qelserver/pkg/events/memdb/vouchers/vouchers.h"

namespace qelserver::events::memdb {

namespace errors = lib::log::errors;
using database::sqlite::SQLite;

MemDB::MemDB() = default;

MemDB::~MemDB() {
    // The tables go before the store they share.
    vouchers_.reset();
    timingPointRules_.reset();
    timingPoints_.reset();
    teamScores_.reset();
    table_.reset();
    rawDataRules_.reset();
    participants_.reset();
    overwriteValues_.reset();
    splits_.reset();
    results_.reset();
    rankings_.reset();
    invoices_.reset();
    entryFees_.reset();
    exporters_.reset();
    chipFile_.reset();
    bibRanges_.reset();
    ageGroups_.reset();
    customFields_.reset();
    history_.reset();
    contests_.reset();
    settings_.reset();
    partIDs_.reset();
    if (db_ && db_->IsOpen()) (void)db_->Close();
}

database::Connection& MemDB::DB() { return *db_; }

Result<std::int64_t> MemDB::BibByPID(gen::PartID pid) { return participants_->BibByPID(pid); }
Result<std::int64_t> MemDB::IDByPID(gen::PartID pid) { return participants_->IDByPID(pid); }

Result<void> MemDB::open(const std::string& path, const FatalCallback& onFatal, const OpenOptions& options) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::unexpected(errors::New("File \"" + path + "\" does not exist."));
        return std::unexpected(errors::WithMsg(errors::FromErrno(errno), "error reading file stat"));
    }
    // Only a regular file readable by all and writable by none; the store refuses any other file this
    // process cannot write with the same message.
    if (S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0444)
        return std::unexpected(errors::New("File \"" + path + "\" is read only."));

    // The store holds the lock file under an exclusive lock while open, so a lock file is never
    // removed here: while another store holds it, the open is tried again until inUseWait has passed.
    const auto inUseDeadline = std::chrono::steady_clock::now() + options.inUseWait;
    for (int attempt = 1;;) {
        db_ = std::make_unique<SQLite>(path, onFatal, onFatal);
        db_->timings.busyTimeout = options.busyTimeout;
        auto r = db_->Open();
        if (r) return {};
        (void)db_->Close();
        if (errors::Is(r.error(), database::sqlite::ErrFileInUse())) {
            if (std::chrono::steady_clock::now() >= inUseDeadline)
                return std::unexpected(errors::WithMsg(r.error(), "file seems to be opened on other server"));
            std::this_thread::sleep_for(options.inUsePoll);
            continue;
        }
        if (attempt >= options.lockedAttempts || r.error().Text().find("database is locked") == std::string::npos)
            return r;
        lib::log::Warn().Msg(path + ": database is locked, retrying open in 1 second...");
        std::this_thread::sleep_for(options.lockedPause);
        ++attempt;
    }
}

void MemDB::closeStore() {
    if (db_) (void)db_->Close();
}

Result<void> MemDB::Open(const std::string& path, FatalCallback onFatal, gen::LogAugmentor& aug, OpenOptions options) {
    if (auto r = open(path, onFatal, options); !r) return r;
    database::Connection& db = *db_;

    auto s = settings::Settings::NewSettings(db, aug, options.settingsDir);
    if (!s) {
        closeStore();
        return std::unexpected(std::move(s).error());
    }
    settings_ = std::move(*s);
    contests_ = std::make_unique<contests::Contests>(db, aug);
    partIDs_ = std::make_unique<gen::PartIDs>(*this);
    history_ = std::make_unique<history::History>(db);
    customFields_ = std::make_unique<customfields::CustomFields>(db, aug, *settings_, *partIDs_);
    participants::ParticipantsOptions popts;
    popts.customFields = customFields_.get();
    popts.clock = options.participantsClock;
    auto p = participants::Participants::NewParticipants(*partIDs_, db, aug, *settings_, *history_, popts);
    if (!p) {
        closeStore();
        return std::unexpected(std::move(p).error());
    }
    participants_ = std::move(*p);
    ageGroups_ = std::make_unique<agegroups::AgeGroups>(db, aug, *settings_, *contests_);
    bibRanges_ = std::make_unique<bibranges::BibRanges>(db, aug);
    chipFile_ = std::make_unique<chipfile::ChipFile>(*settings_, aug);
    exporters_ = std::make_unique<exporters::Exporters>(db, aug);
    entryFees_ = std::make_unique<entryfees::EntryFees>(db, aug);
    invoices_ = std::make_unique<invoices::Invoices>(db, aug);
    rankings_ = std::make_unique<rankings::Rankings>(db, aug);
    rawDataRules_ = std::make_unique<results::rawdatarules::RawDataRules>(db, aug);
    results_ = std::make_unique<results::Results>(db, aug);
    splits_ = std::make_unique<splits::Splits>(db, aug);
    table_ = std::make_unique<table::Table>(db, aug);
    teamScores_ = std::make_unique<teamscores::TeamScores>(db, aug);
    timingPoints_ = std::make_unique<timingpoints::TimingPoints>(db, aug);
    timingPointRules_ = std::make_unique<results::timingpointrules::TimingPointRules>(db, aug);
    vouchers_ = std::make_unique<vouchers::Vouchers>(db, aug);
    overwriteValues_ = std::make_unique<results::overwritevalues::OverwriteValues>(db, *partIDs_, aug);
    return {};
}

Result<void> MemDB::Compact() { return db_->Compact(); }

Result<void> MemDB::Close(bool compact) {
    if (!db_) return {};
    if (compact) {
        auto should = db_->ShouldCompact();
        if (!should) {
            lib::log::Error().Err(should.error(), "error in ShouldCompact");
        } else if (*should) {
            lib::log::Info().Msg("Compacting database " + (settings_ ? settings_->EventID() : std::string()));
            if (auto c = db_->Compact(); !c) lib::log::Error().Err(c.error(), "error compacting database");
        }
    }
    return db_->Close();
}

}  // namespace qelserver::events::memdb
