#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiExporters::Get(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "exporters/get"); }
JobResult apiExporters::Delete(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "exporters/delete"); }
JobResult apiExporters::Save(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "exporters/save"); }

}  // namespace qelserver::events::api::internal
