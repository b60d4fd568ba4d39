#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiTeamScores::Get(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "teamscores/get"); }
JobResult apiTeamScores::Delete(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "teamscores/delete"); }
JobResult apiTeamScores::Save(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "teamscores/save"); }

}  // namespace qelserver::events::api::internal
