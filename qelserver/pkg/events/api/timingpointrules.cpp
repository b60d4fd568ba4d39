#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiTimingPointRules::Get(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "timingpointrules/get");
}
JobResult apiTimingPointRules::Delete(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "timingpointrules/delete");
}
JobResult apiTimingPointRules::Save(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "timingpointrules/save");
}

}  // namespace qelserver::events::api::internal
