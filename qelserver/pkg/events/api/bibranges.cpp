#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiBibRanges::Get(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "bibranges/get"); }
JobResult apiBibRanges::Delete(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "bibranges/delete"); }
JobResult apiBibRanges::Save(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "bibranges/save"); }

}  // namespace qelserver::events::api::internal
