#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiTimes::AddNew(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "times/addnew"); }
JobResult apiTimes::Add(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "times/add"); }
JobResult apiTimes::Delete(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "times/delete"); }
JobResult apiTimes::Swap2(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "times/swap2"); }
JobResult apiTimes::SingleStart(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "times/singlestart"); }
JobResult apiTimes::RandomTimes(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "times/randomtimes"); }
JobResult apiTimes::Copy(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "times/copy"); }
JobResult apiTimes::Interpolate(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "times/interpolate"); }
JobResult apiTimes::Count(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "times/count"); }
JobResult apiTimes::Get(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "times/get"); }

}  // namespace qelserver::events::api::internal
