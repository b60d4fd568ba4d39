#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiOverwriteValues::Count(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "overwritevalues/count");
}
JobResult apiOverwriteValues::Delete(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "overwritevalues/delete");
}
JobResult apiOverwriteValues::Save(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "overwritevalues/save");
}

}  // namespace qelserver::events::api::internal
