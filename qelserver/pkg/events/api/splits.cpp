#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiSplits::Get(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "splits/get"); }
JobResult apiSplits::Delete(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "splits/delete"); }
JobResult apiSplits::Save(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "splits/save"); }

}  // namespace qelserver::events::api::internal
