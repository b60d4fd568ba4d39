#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"
#include "qelserver/pkg/events/command/entities/wire.h"

namespace qelserver::events::api::internal {

namespace entities = command::entities;

JobResult apiTimingPoints::Get(const HTTPParams&, const QELJob& job) {
    return entities::Answer(job, entities::TimingPoints(cmd.Engine(), cmd.Sync()).Get());
}

JobResult apiTimingPoints::Delete(const HTTPParams& params, const QELJob& job) {
    const std::string name = params.GetString("name");
    if (name.empty())
        return job.RespondError(lib::log::errors::WithErrNo(lib::log::errors::New("no name given"), -400));
    return entities::Answer(job, entities::TimingPoints(cmd.Engine(), cmd.Sync()).Delete(name, job));
}

JobResult apiTimingPoints::Save(const HTTPParams& params, const QELJob& job) {
    eventmodel::TimingPoint item;
    if (auto err = DecodeJSON(job.DataBytes, item)) return job.RespondError(err);
    return entities::Answer(
        job, entities::TimingPoints(cmd.Engine(), cmd.Sync()).Save(params.GetString("OldName"), item, job));
}

}  // namespace qelserver::events::api::internal
