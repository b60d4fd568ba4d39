#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiHistory::Get(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "history/get"); }
JobResult apiHistory::GetIDs(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "history/getids"); }
JobResult apiHistory::Delete(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "history/delete"); }
JobResult apiHistory::Count(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "history/count"); }
JobResult apiHistory::Revert(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "history/revert"); }

}  // namespace qelserver::events::api::internal
