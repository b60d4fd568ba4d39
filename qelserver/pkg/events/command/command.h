// command: the command layer of one open event, built when its file is started and closed with it.
// So far it holds the engine the command groups will work on; the groups themselves come with their
// own packages.
//
//   auto commands = command::NewCommands(engine);   // std::shared_ptr<Engine>
//   commands->ReduceMem();                          // from the event's memory saver
//   commands->Close();                              // before the engine closes
#pragma once

#include <memory>

#include "qelserver/pkg/events/engine/engine.h"

namespace qelserver::events::command {

class Commands {
 public:
  explicit Commands(std::shared_ptr<engine::Engine> engine) : engine_(std::move(engine)) {}

  // Stops what runs on the event's behalf (forwarding and live backup once they exist).
  void Close() {}
  // Drops idle data that the command groups keep.
  void ReduceMem() {}
  // Returns the engine the commands work on.
  engine::Engine& Engine() const { return *engine_; }

 private:
  std::shared_ptr<engine::Engine> engine_;
};

// Returns the command layer of the open event.
inline std::shared_ptr<Commands> NewCommands(std::shared_ptr<engine::Engine> engine) {
  return std::make_shared<Commands>(std::move(engine));
}

}  // namespace qelserver::events::command
