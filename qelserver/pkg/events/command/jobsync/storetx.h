// storetx: the transactions the write path runs its changes in. StoreTransaction is the event file's
// shared, counted transaction on its store (every write job of an open event); NoTransaction does
// nothing, for writers whose changes need no file transaction.
//
//   jobsync::StoreTransaction tx(engine.Tables().DB());
//   jobsync::Sync sync(tx, afterWrite);
#pragma once

#include "qelserver/pkg/database/connection.h"
#include "qelserver/pkg/events/command/jobsync/jobsync.h"

namespace qelserver::events::command::jobsync {

// One nesting level of the store's transaction per holder; the outermost commits the file.
class StoreTransaction final : public Transaction {
public:
    explicit StoreTransaction(database::Connection& db) : db_(db) {}
    // Opens a level; a failure to begin is logged (the change then runs without one).
    void Join() override;
    void Leave() override;
    // Ends the level; the outcome is ready once the transaction it joined is committed. A level that
    // could not be ended answers its failure at once: what it wrote is not known to be in the file.
    Outcome LeaveAwaitable() override;

private:
    database::Connection& db_;
};

// A transaction that begins and commits nothing.
class NoTransaction final : public Transaction {
public:
    void Join() override {}
    void Leave() override {}
};

}  // namespace qelserver::events::command::jobsync
