#include "qelserver/pkg/events/command/overwritevalues/overwritevalues.h"
#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"

namespace qelserver::events::api::internal {

namespace {

// The group holds nothing but the event's engine and serialiser.
command::overwritevalues::OverwriteValues overwriteValuesOf(command::Commands& cmd) {
    return command::overwritevalues::OverwriteValues(cmd.Engine(), cmd.Sync());
}

// Returns the handle "bib" or "pid" names; 0 when neither is given.
lib::log::errors::Result<memdb::gen::PartID> overwriteParticipant(command::Commands& cmd, const HTTPParams& params) {
    return cmd.Participants.GetPIDFromBibOrID(params.GetInt("bib"), params.GetInt("pid"), false);
}

}  // namespace

JobResult apiOverwriteValues::Count(const HTTPParams& params, const QELJob& job) {
    auto pid = overwriteParticipant(cmd, params);
    if (!pid) return job.RespondError(pid.error());
    auto n = overwriteValuesOf(cmd).Count(*pid, params.GetInt("result"), params.GetInt("contest"),
                                          params.GetString("filter"));
    if (!n) return job.RespondError(n.error());
    return job.RespondJSON(std::to_string(*n));
}

JobResult apiOverwriteValues::Delete(const HTTPParams& params, const QELJob& job) {
    auto pid = overwriteParticipant(cmd, params);
    if (!pid) return job.RespondError(pid.error());
    return job.RespondError(overwriteValuesOf(cmd).Delete(*pid, params.GetInt("result"), params.GetInt("contest"),
                                                          params.GetString("filter"), job));
}

JobResult apiOverwriteValues::Save(const HTTPParams& params, const QELJob& job) {
    auto pid = overwriteParticipant(cmd, params);
    if (!pid) return job.RespondError(pid.error());
    return job.RespondError(
        overwriteValuesOf(cmd).Save(*pid, params.GetInt("result"), params.GetDecimal("value"), job));
}

}  // namespace qelserver::events::api::internal
