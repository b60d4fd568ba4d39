#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiUserFields::Get(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "userdefinedfields/get"); }
JobResult apiUserFields::Set(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "userdefinedfields/set"); }

}  // namespace qelserver::events::api::internal
