#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiDependencies::CircularReferences(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "dependencies/circularreferences");
}
JobResult apiDependencies::Show(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "dependencies/show"); }

}  // namespace qelserver::events::api::internal
