// "agegroups/...": the age-group definitions and the participants' groups assigned again. The set is
// the sum of two parameters, "set" and "agegroupset" (get) or "agset" (delete, reassign), so either
// name may carry it.
#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"
#include "qelserver/pkg/events/command/entities/wire.h"

namespace qelserver::events::api::internal {

JobResult apiAgeGroups::Get(const HTTPParams& params, const QELJob& job) {
    return command::entities::Answer(
        job, cmd.AgeGroups.Get(params.GetInt("contest"), params.GetInt("agegroupset") + params.GetInt("set"),
                               params.GetString("name"), params.GetBool("generatepercontest")));
}

JobResult apiAgeGroups::Delete(const HTTPParams& params, const QELJob& job) {
    return command::entities::Answer(job, cmd.AgeGroups.Delete(params.GetInt("id"), params.GetInt("contest"),
                                                               params.GetInt("agset") + params.GetInt("set"), job));
}

JobResult apiAgeGroups::Save(const HTTPParams&, const QELJob& job) {
    std::vector<eventmodel::AgeGroup> items;
    if (auto err = DecodeJSON(job.DataBytes, items)) return job.RespondError(err);
    return command::entities::Answer(job, cmd.AgeGroups.Save(items, job));
}

JobResult apiAgeGroups::Reassign(const HTTPParams& params, const QELJob& job) {
    auto pid = cmd.Participants.GetPIDFromBibOrID(params.GetInt("bib"), params.GetInt("pid"), false);
    if (!pid) return job.RespondError(pid.error());
    return job.RespondError(cmd.Participants.ReassignAgeGroupsWriteJob(
        params.GetInt("contest"), *pid, params.GetInt("agset") + params.GetInt("set"), params.GetBool("addonly"), job));
}

}  // namespace qelserver::events::api::internal
