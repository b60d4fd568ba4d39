#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiForwarding::Active(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "forwarding/active"); }
JobResult apiForwarding::Start(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "forwarding/start"); }
JobResult apiForwarding::Restart(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "forwarding/restart"); }
JobResult apiForwarding::Stop(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "forwarding/stop"); }
JobResult apiForwarding::Info(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "forwarding/info"); }

}  // namespace qelserver::events::api::internal
