#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiContests::Get(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "contests/get"); }
JobResult apiContests::Delete(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "contests/delete"); }
JobResult apiContests::Save(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "contests/save"); }

}  // namespace qelserver::events::api::internal
