#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiRawDataRules::Get(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "rawdatarules/get"); }
JobResult apiRawDataRules::Delete(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "rawdatarules/delete"); }
JobResult apiRawDataRules::Save(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "rawdatarules/save"); }

}  // namespace qelserver::events::api::internal
