#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiRawData::SetInvalid(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "rawdata/setinvalid"); }
JobResult apiRawData::DeleteID(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "rawdata/deleteid"); }
JobResult apiRawData::Delete(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "rawdata/delete"); }
JobResult apiRawData::SetInvalidBatch(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "rawdata/setinvalidbatch");
}
JobResult apiRawData::SetTimingPointBatch(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "rawdata/settimingpointbatch");
}
JobResult apiRawData::Get(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "rawdata/get"); }
JobResult apiRawData::Export(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "rawdata/export"); }
JobResult apiRawData::Count(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "rawdata/count"); }
JobResult apiRawData::DistinctValues(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "rawdata/distinctvalues");
}
JobResult apiRawData::AddManual(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "rawdata/addmanual"); }
JobResult apiRawData::Copy(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "rawdata/copy"); }
JobResult apiRawData::GetIntervals(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "rawdata/getintervals");
}
JobResult apiRawData::Swap(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "rawdata/swap"); }

}  // namespace qelserver::events::api::internal
