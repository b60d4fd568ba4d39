#include "qelserver/pkg/events/command/command.h"

namespace qelserver::events::command {

Commands::Commands(std::shared_ptr<engine::Engine> engine)
    : engine_(std::move(engine)),
      transaction_(*engine_),
      sync_(transaction_, [this](const lib::qelbase::job::QELJob& job, bool settings) { afterWrite(job, settings); }) {}

void Commands::afterWrite(const lib::qelbase::job::QELJob&, bool settingsChanged) {
  engine::Engine& e = *engine_;
  e.Dependencies->Solve();
  const std::int64_t modJobID = e.ModJobIDs->IncModJobID(settingsChanged);
  e.Triggers->SendQueuedTriggers(modJobID);
  e.WebHooks->SendQueue();
}

}  // namespace qelserver::events::command
