#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiEntryFees::Get(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "entryfees/get"); }
JobResult apiEntryFees::Delete(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "entryfees/delete"); }
JobResult apiEntryFees::Save(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "entryfees/save"); }

}  // namespace qelserver::events::api::internal
