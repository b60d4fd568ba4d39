#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"

namespace qelserver::events::api::internal {

JobResult apiDependencies::CircularReferences(const HTTPParams&, const QELJob& job) {
    return job.RespondText(cmd.Dependencies.CircularReferences());
}

JobResult apiDependencies::Show(const HTTPParams&, const QELJob& job) {
    return job.RespondText(cmd.Dependencies.Show());
}

}  // namespace qelserver::events::api::internal
