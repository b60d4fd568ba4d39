#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiBackup::Active(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "backup/active"); }
JobResult apiBackup::Start(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "backup/start"); }
JobResult apiBackup::Restart(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "backup/restart"); }
JobResult apiBackup::Stop(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "backup/stop"); }
JobResult apiBackup::Info(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "backup/info"); }

}  // namespace qelserver::events::api::internal
