#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"
#include "qelserver/pkg/events/command/entities/wire.h"

namespace qelserver::events::api::internal {

namespace entities = command::entities;

// Answered as a list also for one ID.
JobResult apiTeamScores::Get(const HTTPParams& params, const QELJob& job) {
    entities::TeamScores group(cmd.Engine(), cmd.Sync());
    if (const std::int64_t id = params.GetInt("id"); id != 0) {
        auto one = group.GetByID(id);
        if (!one) return job.RespondError(one.error());
        return job.RespondJSON(entities::ToJSON(entities::Refs<eventmodel::TeamScore>{*one}));
    }
    return entities::Answer(job, group.Get());
}

JobResult apiTeamScores::Delete(const HTTPParams& params, const QELJob& job) {
    const std::int64_t id = params.GetInt("id");
    if (id <= 0) return job.RespondError(lib::log::errors::WithErrNo(lib::log::errors::New("no id given"), -400));
    return entities::Answer(job, entities::TeamScores(cmd.Engine(), cmd.Sync()).Delete(id, job));
}

JobResult apiTeamScores::Save(const HTTPParams&, const QELJob& job) {
    eventmodel::TeamScore item;
    if (auto err = DecodeJSON(job.DataBytes, item)) return job.RespondError(err);
    return entities::Answer(job, entities::TeamScores(cmd.Engine(), cmd.Sync()).Save(item, job));
}

}  // namespace qelserver::events::api::internal
