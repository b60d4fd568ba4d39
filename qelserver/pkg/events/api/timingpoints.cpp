#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiTimingPoints::Get(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "timingpoints/get"); }
JobResult apiTimingPoints::Delete(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "timingpoints/delete"); }
JobResult apiTimingPoints::Save(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "timingpoints/save"); }

}  // namespace qelserver::events::api::internal
