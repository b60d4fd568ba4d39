#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"
#include "qelserver/pkg/events/command/entities/wire.h"

namespace qelserver::events::api::internal {

namespace entities = command::entities;

JobResult apiBibRanges::Get(const HTTPParams& params, const QELJob& job) {
    entities::BibRanges group(cmd.Engine(), cmd.Sync());
    if (const std::int64_t id = params.GetInt("id"); id != 0) return entities::Answer(job, group.GetByID(id));
    if (const std::int64_t contest = params.GetInt("contest"); contest != 0) {
        return entities::Answer(job, group.GetByContest(contest));
    }
    return entities::Answer(job, group.Get());
}

// No check here: a missing ID reaches the table as 0 and is not found there.
JobResult apiBibRanges::Delete(const HTTPParams& params, const QELJob& job) {
    return entities::Answer(job, entities::BibRanges(cmd.Engine(), cmd.Sync()).Delete(params.GetInt("id"), job));
}

JobResult apiBibRanges::Save(const HTTPParams&, const QELJob& job) {
    std::vector<eventmodel::BibRange> items;
    if (auto err = DecodeJSON(job.DataBytes, items)) return job.RespondError(err);
    return entities::Answer(job, entities::BibRanges(cmd.Engine(), cmd.Sync()).Save(items, job));
}

}  // namespace qelserver::events::api::internal
