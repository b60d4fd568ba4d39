// command: the command layer of one open event, built when its file is started and closed with it. It
// holds the engine the command groups work on and their common write serialiser, whose after-write
// hook solves the dependencies, raises the change counter, pushes the queued triggers and sends the
// queued webhooks. The groups themselves, forwarding and live backup come with their own packages.
//
//   auto commands = command::NewCommands(engine);   // std::shared_ptr<Engine>
//   commands->Sync().WriteJob(false, job, [&] { return change(); });
//   commands->ReduceMem();                          // from the event's memory saver
//   commands->Close();                              // before the engine closes
#pragma once

#include <memory>

#include "qelserver/pkg/events/command/jobsync/jobsync.h"
#include "qelserver/pkg/events/engine/engine.h"

namespace qelserver::events::command {

class Commands {
 public:
  explicit Commands(std::shared_ptr<engine::Engine> engine);
  Commands(const Commands&) = delete;
  Commands& operator=(const Commands&) = delete;

  // Stops what runs on the event's behalf (forwarding and live backup once they exist).
  void Close() {}
  // Drops idle data that the command groups keep.
  void ReduceMem() {}
  // Returns the engine the commands work on.
  engine::Engine& Engine() const { return *engine_; }
  // Returns the event's write serialiser.
  jobsync::Sync& Sync() { return sync_; }

 private:
  // The event file's counted transaction, through the engine.
  class EngineTransaction final : public jobsync::Transaction {
   public:
    explicit EngineTransaction(engine::Engine& e) : e_(e) {}
    void Join() override { e_.StartDBTransaction(); }
    void Leave() override { e_.CommitDBTransaction(); }

   private:
    engine::Engine& e_;
  };

  void afterWrite(const lib::qelbase::job::QELJob& job, bool settingsChanged);

  std::shared_ptr<engine::Engine> engine_;
  EngineTransaction transaction_;
  jobsync::Sync sync_;
};

// Returns the command layer of the open event.
inline std::shared_ptr<Commands> NewCommands(std::shared_ptr<engine::Engine> engine) {
  return std::make_shared<Commands>(std::move(engine));
}

}  // namespace qelserver::events::command
