#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiTriggers::Create(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "trigger/create"); }
JobResult apiTriggers::Update(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "trigger/update"); }
JobResult apiTriggers::Delete(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "trigger/delete"); }
JobResult apiTriggers::Replay(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "trigger/replay"); }

}  // namespace qelserver::events::api::internal
