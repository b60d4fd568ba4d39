#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/api/internal/mirrors.h"
#include "qelserver/pkg/events/command/command.h"

namespace qelserver::events::api::internal {

JobResult apiBackup::Active(const HTTPParams&, const QELJob& job) { return MirrorActive(cmd.Backup, job); }

// The live backup logs in with the server's own job key, never with a caller's token.
JobResult apiBackup::Start(const HTTPParams& params, const QELJob& job) {
    return job.RespondError(cmd.Backup.Start(params.GetString("hostname"), params.GetString("filename"), ""));
}

JobResult apiBackup::Restart(const HTTPParams&, const QELJob& job) { return job.RespondError(cmd.Backup.Restart("")); }

JobResult apiBackup::Stop(const HTTPParams&, const QELJob& job) {
    return MirrorStop(cmd.Backup, "backup", cmd.Engine(), job);
}

JobResult apiBackup::Info(const HTTPParams&, const QELJob& job) { return MirrorInfo(cmd.Backup, job); }

}  // namespace qelserver::events::api::internal
