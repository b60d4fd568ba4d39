#include "lib/log/log.h"
#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/api/internal/mirrors.h"
#include "qelserver/pkg/events/command/command.h"

namespace qelserver::events::api::internal {

JobResult MirrorActive(const command::forwarding::Forwarding& mirror, const QELJob& job) {
    return job.RespondJSON(mirror.IsRunning() ? "true" : "false");
}

JobResult MirrorStop(command::forwarding::Forwarding& mirror, std::string_view what, engine::Engine& event,
                     const QELJob& job) {
    lib::log::Info().Msg("stopping " + std::string(what) + " externally", event);
    mirror.Stop();
    lib::log::Info().Msg(std::string(what) + " stopped externally", event);
    return job.RespondError({});
}

JobResult MirrorInfo(const command::forwarding::Forwarding& mirror, const QELJob& job) {
    return job.RespondObject(mirror.Info());
}

JobResult apiForwarding::Active(const HTTPParams&, const QELJob& job) { return MirrorActive(cmd.Forwarding, job); }

// The token the job carries wins over one in the query, which is left for callers that cannot set it.
JobResult apiForwarding::Start(const HTTPParams& params, const QELJob& job) {
    const std::string token = job.AuthToken.empty() ? params.GetString("authtoken") : job.AuthToken;
    return job.RespondError(cmd.Forwarding.Start(params.GetString("hostname"), params.GetString("eventid"), token));
}

JobResult apiForwarding::Restart(const HTTPParams&, const QELJob& job) {
    return job.RespondError(cmd.Forwarding.Restart(job.AuthToken));
}

JobResult apiForwarding::Stop(const HTTPParams&, const QELJob& job) {
    return MirrorStop(cmd.Forwarding, "forwarding", cmd.Engine(), job);
}

JobResult apiForwarding::Info(const HTTPParams&, const QELJob& job) { return MirrorInfo(cmd.Forwarding, job); }

}  // namespace qelserver::events::api::internal
