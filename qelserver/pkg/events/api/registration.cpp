#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiRegistration::Request(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "registration/request");
}
JobResult apiRegistration::Request2(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "registration/request2");
}
JobResult apiRegistration::Count(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "registration/count"); }
JobResult apiRegistration::CountPartAndDummies(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "registration/countpartanddummies");
}

}  // namespace qelserver::events::api::internal
