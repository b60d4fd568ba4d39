#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiResults::Get(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "results/get"); }
JobResult apiResults::Delete(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "results/delete"); }
JobResult apiResults::Save(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "results/save"); }

}  // namespace qelserver::events::api::internal
