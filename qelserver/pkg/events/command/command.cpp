#include "qelserver/pkg/events/command/command.h"

#include "lib/log/log.h"

namespace qelserver::events::command {

namespace {

const memdb::gen::locked::Clock& clockOf(const Options& options) {
    return options.clock != nullptr ? *options.clock : memdb::gen::locked::CoarseClock();
}

}  // namespace

Commands::Commands(std::shared_ptr<engine::Engine> engine, Options options)
    : engine_(std::move(engine)),
      transaction_(engine_->Tables().DB()),
      sync_(transaction_, [this](const lib::qelbase::job::QELJob& job, bool settings) { afterWrite(job, settings); }),
      AgeGroups{*engine_, sync_},
      Archives(*engine_, sync_, clockOf(options)),
      Backup(*engine_, sync_, true, options.forwarding),
      BibRanges{*engine_, sync_},
      Chat(*engine_, clockOf(options)),
      Chipfile{*engine_, sync_},
      Contests{*engine_, sync_},
      CustomFields(*engine_, sync_),
      Data(*engine_, sync_),
      Dependencies(*engine_),
      EntryFees{*engine_, sync_},
      Exporters{*engine_, sync_},
      File(Forwarding, Settings, GroupTimes, *engine_, sync_, clockOf(options)),
      Forwarding(*engine_, sync_, false, options.forwarding),
      GroupTimes(*engine_, sync_, clockOf(options)),
      History(*engine_, sync_),
      Invoices(*engine_, sync_),
      OverwriteValues{*engine_, sync_},
      Participants(*engine_, sync_, &Archives),
      Rankings{*engine_, sync_},
      RawData{*engine_, sync_},
      RawDataRules{*engine_, sync_},
      Registration(*engine_, sync_, Participants),
      Results{*engine_, sync_},
      Settings(*engine_, sync_),
      Splits{*engine_, sync_},
      Statistics{*engine_, sync_},
      Table(*engine_, sync_),
      TeamScores{*engine_, sync_},
      Times(*engine_, sync_, GroupTimes),
      TimingPointRules{*engine_, sync_},
      TimingPoints{*engine_, sync_},
      Vouchers{*engine_, sync_},
      WebHooks{*engine_, sync_},
      UserFields(*engine_, sync_),
      Triggers(*engine_, sync_) {}

void Commands::afterWrite(const lib::qelbase::job::QELJob& job, bool settingsChanged) {
    engine::Engine& e = *engine_;
    e.Dependencies->Solve();
    const std::int64_t modJobID = e.ModJobIDs->IncModJobID(settingsChanged);
    e.Triggers->SendQueuedTriggers(modJobID);
    e.WebHooks->SendQueue();
    Forwarding.ForwardJob(job);
    Backup.ForwardJob(job);
}

void Commands::Close() {
    Triggers.Close();
    Forwarding.Stop();
    Backup.Stop();
}

void Commands::ReduceMem() {
    Archives.ReduceMem();
    Chat.ReduceMem();
}

}  // namespace qelserver::events::command
