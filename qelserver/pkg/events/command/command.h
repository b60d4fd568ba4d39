// command: the command layer of one open event, built when its file is started and closed with it. It
// holds one command group per area of the event, all on the event's engine and sharing one write
// serialiser, whose after-write hook solves the dependencies, raises the change counters, pushes the
// queued triggers, sends the queued webhooks and hands the job to forwarding and live backup.
//
//   auto commands = command::NewCommands(engine);   // std::shared_ptr<Engine>
//   commands->Sync().WriteJob(false, job, [&] { return change(); });
//   commands->Participants.SwapBibs(a, b, job);
//   commands->ReduceMem();                          // from the event's memory saver
//   commands->Close();                              // before the engine closes
//
// A write job's answer waits for the commit of the transaction it joined: nothing is acknowledged
// before it is in the event file.
#pragma once

#include <memory>

#include "qelserver/pkg/events/command/agegroups/agegroups.h"
#include "qelserver/pkg/events/command/archives/archives.h"
#include "qelserver/pkg/events/command/chat/chat.h"
#include "qelserver/pkg/events/command/data/data.h"
#include "qelserver/pkg/events/command/definitions/definitions.h"
#include "qelserver/pkg/events/command/entities/entities.h"
#include "qelserver/pkg/events/command/file/file.h"
#include "qelserver/pkg/events/command/forwarding/forwarding.h"
#include "qelserver/pkg/events/command/grouptimes/grouptimes.h"
#include "qelserver/pkg/events/command/history/history.h"
#include "qelserver/pkg/events/command/invoices/invoices.h"
#include "qelserver/pkg/events/command/jobsync/jobsync.h"
#include "qelserver/pkg/events/command/jobsync/storetx.h"
#include "qelserver/pkg/events/command/overwritevalues/overwritevalues.h"
#include "qelserver/pkg/events/command/participantscmd/participantscmd.h"
#include "qelserver/pkg/events/command/rawdata/rawdata.h"
#include "qelserver/pkg/events/command/registrationcmd/registrationcmd.h"
#include "qelserver/pkg/events/command/settings/settings.h"
#include "qelserver/pkg/events/command/statistics/statistics.h"
#include "qelserver/pkg/events/command/times/times.h"
#include "qelserver/pkg/events/command/triggers/triggers.h"
#include "qelserver/pkg/events/engine/engine.h"
#include "qelserver/pkg/events/memdb/gen/locked/clock.h"

namespace qelserver::events::command {

struct Options {
    forwarding::Options forwarding{};  // of both forwarders
    // Stamps the use of the archive and the chat and the start-time log (tests hand a manual one); null:
    // the process clock.
    const memdb::gen::locked::Clock* clock = nullptr;
};

class Commands {
public:
    Commands(std::shared_ptr<engine::Engine> engine, Options options = {});
    Commands(const Commands&) = delete;
    Commands& operator=(const Commands&) = delete;

    // Ends and joins the trigger replays, stops the forwarder, then the live backup (each logs
    // "stopping forwarding...").
    void Close();
    // Drops the archive, then the chat, when loaded and unused for 600 s or more.
    void ReduceMem();
    // Returns the engine the commands work on.
    engine::Engine& Engine() const { return *engine_; }
    // Returns the event's write serialiser.
    jobsync::Sync& Sync() { return sync_; }

private:
    void afterWrite(const lib::qelbase::job::QELJob& job, bool settingsChanged);

    std::shared_ptr<engine::Engine> engine_;
    jobsync::StoreTransaction transaction_;  // the event file's, shared with every other holder
    jobsync::Sync sync_;

public:
    // The groups, in the order of the event's areas.
    agegroups::AgeGroups AgeGroups;
    archives::Archives Archives;
    forwarding::Forwarding Backup;  // live backup to another event server
    entities::BibRanges BibRanges;
    chat::Chat Chat;
    entities::ChipFile Chipfile;
    entities::Contests Contests;
    definitions::CustomFields CustomFields;
    data::Data Data;
    definitions::Dependencies Dependencies;
    entities::EntryFees EntryFees;
    entities::Exporters Exporters;
    file::File File;
    forwarding::Forwarding Forwarding;  // to an online event server
    grouptimes::GroupTimes GroupTimes;
    history::History History;
    invoices::Invoices Invoices;
    overwritevalues::OverwriteValues OverwriteValues;
    participantscmd::Participants Participants;
    entities::Rankings Rankings;
    rawdata::RawData RawData;
    entities::RawDataRules RawDataRules;
    registrationcmd::Registration Registration;
    entities::Results Results;
    settings::Settings Settings;
    entities::Splits Splits;
    statistics::Statistics Statistics;
    definitions::Table Table;
    entities::TeamScores TeamScores;
    times::Times Times;  // holds GroupTimes
    entities::TimingPointRules TimingPointRules;
    entities::TimingPoints TimingPoints;
    entities::Vouchers Vouchers;
    entities::WebHooks WebHooks;
    definitions::UserFields UserFields;
    triggers::Triggers Triggers;  // its replays end at Close
};

// Returns the command layer of the open event. Nothing can fail.
inline std::shared_ptr<Commands> NewCommands(std::shared_ptr<engine::Engine> engine, Options options = {}) {
    return std::make_shared<Commands>(std::move(engine), std::move(options));
}

}  // namespace qelserver::events::command
