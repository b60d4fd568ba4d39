#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"
#include "qelserver/pkg/events/command/entities/wire.h"

namespace qelserver::events::api::internal {

namespace entities = command::entities;

JobResult apiResults::Get(const HTTPParams& params, const QELJob& job) {
    entities::Results group(cmd.Engine(), cmd.Sync());
    if (const std::int64_t id = params.GetInt("id"); id != 0) return entities::Answer(job, group.GetByID(id));
    return entities::Answer(
        job, group.Get(params.GetString("name"), params.GetBool("onlyFormulas"), params.GetBool("NoFormulas")));
}

JobResult apiResults::Delete(const HTTPParams& params, const QELJob& job) {
    const std::string ids = params.GetString("id");
    if (ids.empty()) return job.RespondError(lib::log::errors::WithErrNo(lib::log::errors::New("no id given"), -400));
    return entities::Answer(
        job, entities::Results(cmd.Engine(), cmd.Sync()).Delete(entities::ParseIDs(ids, ',', false), job));
}

JobResult apiResults::Save(const HTTPParams&, const QELJob& job) {
    std::vector<entities::ResultWithOldID> body;
    if (auto err = DecodeJSON(job.DataBytes, body)) return job.RespondError(err);
    std::vector<memdb::results::ResultWithOldID> items;
    items.reserve(body.size());
    for (auto& b : body) items.push_back({.OldID = b.OldID, .Result = std::move(b)});
    return entities::Answer(job, entities::Results(cmd.Engine(), cmd.Sync()).Save(std::move(items), job));
}

}  // namespace qelserver::events::api::internal
