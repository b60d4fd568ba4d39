#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiWebHooks::Get(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "webhooks/get"); }
JobResult apiWebHooks::Delete(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "webhooks/delete"); }
JobResult apiWebHooks::Save(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "webhooks/save"); }

}  // namespace qelserver::events::api::internal
