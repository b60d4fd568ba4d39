#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"
#include "qelserver/pkg/events/command/entities/wire.h"

namespace qelserver::events::api::internal {

namespace entities = command::entities;

JobResult apiTimingPointRules::Get(const HTTPParams& params, const QELJob& job) {
    entities::TimingPointRules group(cmd.Engine(), cmd.Sync());
    if (const std::int64_t id = params.GetInt("id"); id != 0) return entities::Answer(job, group.GetByID(id));
    return entities::Answer(job, group.Get());
}

JobResult apiTimingPointRules::Delete(const HTTPParams& params, const QELJob& job) {
    const std::int64_t id = params.GetInt("id");
    if (id <= 0) return job.RespondError(lib::log::errors::WithErrNo(lib::log::errors::New("no id given"), -400));
    return entities::Answer(job, entities::TimingPointRules(cmd.Engine(), cmd.Sync()).Delete(id, job));
}

JobResult apiTimingPointRules::Save(const HTTPParams&, const QELJob& job) {
    std::vector<eventmodel::TimingPointRule> items;
    if (auto err = DecodeJSON(job.DataBytes, items)) return job.RespondError(err);
    return entities::Answer(job, entities::TimingPointRules(cmd.Engine(), cmd.Sync()).Save(items, job));
}

}  // namespace qelserver::events::api::internal
