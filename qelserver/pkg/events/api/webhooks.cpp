#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"
#include "qelserver/pkg/events/command/entities/wire.h"

namespace qelserver::events::api::internal {

namespace entities = command::entities;

JobResult apiWebHooks::Get(const HTTPParams&, const QELJob& job) {
    return job.RespondJSON(entities::ToJSON(entities::WebHooks(cmd.Engine(), cmd.Sync()).Get()));
}

JobResult apiWebHooks::Delete(const HTTPParams& params, const QELJob& job) {
    const std::int64_t id = params.GetInt("id");
    if (id <= 0) return job.RespondError(lib::log::errors::WithErrNo(lib::log::errors::New("no id given"), -400));
    return entities::Answer(job, entities::WebHooks(cmd.Engine(), cmd.Sync()).Delete(id, job));
}

JobResult apiWebHooks::Save(const HTTPParams&, const QELJob& job) {
    std::vector<eventmodel::WebHook> items;
    if (auto err = DecodeJSON(job.DataBytes, items)) return job.RespondError(err);
    return entities::Answer(job, entities::WebHooks(cmd.Engine(), cmd.Sync()).Save(items, job));
}

}  // namespace qelserver::events::api::internal
