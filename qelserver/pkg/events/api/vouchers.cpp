#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiVouchers::Get(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "vouchers/get"); }
JobResult apiVouchers::Delete(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "vouchers/delete"); }
JobResult apiVouchers::Save(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "vouchers/save"); }

}  // namespace qelserver::events::api::internal
