#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiChipFile::Get(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "chipfile/get"); }
JobResult apiChipFile::Clear(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "chipfile/clear"); }
JobResult apiChipFile::Save(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "chipfile/save"); }

}  // namespace qelserver::events::api::internal
