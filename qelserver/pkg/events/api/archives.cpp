#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiArchives::CreateNewRegNo(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "archives/createnewregno");
}
JobResult apiArchives::GetMatches(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "archives/getmatches"); }
JobResult apiArchives::GetEntry(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "archives/getentry"); }
JobResult apiArchives::GetParticipations(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "archives/getparticipations");
}
JobResult apiArchives::Download(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "archives/download"); }
JobResult apiArchives::Remove(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "archives/remove"); }
JobResult apiArchives::Create(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "archives/create"); }
JobResult apiArchives::Write(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "archives/write"); }
JobResult apiArchives::Import(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "archives/import"); }

}  // namespace qelserver::events::api::internal
