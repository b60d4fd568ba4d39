#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"
#include "qelserver/pkg/events/command/entities/wire.h"

namespace qelserver::events::api::internal {

namespace entities = command::entities;

JobResult apiSplits::Get(const HTTPParams& params, const QELJob& job) {
    entities::Splits group(cmd.Engine(), cmd.Sync());
    if (const std::int64_t id = params.GetInt("id"); id != 0) return entities::Answer(job, group.GetByID(id));
    if (const std::int64_t contest = params.GetInt("contest"); contest != 0) {
        return entities::Answer(job, group.GetByContest(contest));
    }
    return entities::Answer(job, group.Get());
}

JobResult apiSplits::Delete(const HTTPParams& params, const QELJob& job) {
    const std::string ids = params.GetString("id");
    if (ids.empty()) return job.RespondError(lib::log::errors::WithErrNo(lib::log::errors::New("no id given"), -400));
    return entities::Answer(
        job, entities::Splits(cmd.Engine(), cmd.Sync()).Delete(entities::ParseIDs(ids, ',', false), job));
}

JobResult apiSplits::Save(const HTTPParams&, const QELJob& job) {
    std::vector<eventmodel::Split> items;
    if (auto err = DecodeJSON(job.DataBytes, items)) return job.RespondError(err);
    return entities::Answer(job, entities::Splits(cmd.Engine(), cmd.Sync()).Save(items, job));
}

}  // namespace qelserver::events::api::internal
