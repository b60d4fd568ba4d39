#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiAgeGroups::Get(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "agegroups/get"); }
JobResult apiAgeGroups::Delete(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "agegroups/delete"); }
JobResult apiAgeGroups::Save(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "agegroups/save"); }
JobResult apiAgeGroups::Reassign(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "agegroups/reassign"); }

}  // namespace qelserver::events::api::internal
