#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiTable::Get(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "table/get"); }
JobResult apiTable::Save(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "table/save"); }

}  // namespace qelserver::events::api::internal
