#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiCustomFields::Get(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "fields/get"); }
JobResult apiCustomFields::Delete(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "fields/delete"); }
JobResult apiCustomFields::Save(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "fields/save"); }

}  // namespace qelserver::events::api::internal
