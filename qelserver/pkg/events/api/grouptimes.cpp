#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiGroupTimes::Get(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "grouptimes/get"); }
JobResult apiGroupTimes::Save(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "grouptimes/save"); }

}  // namespace qelserver::events::api::internal
