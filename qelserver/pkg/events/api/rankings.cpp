#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiRankings::Get(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "ranks/get"); }
JobResult apiRankings::Delete(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "ranks/delete"); }
JobResult apiRankings::Save(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "ranks/save"); }

}  // namespace qelserver::events::api::internal
