#include "eventmodel/split.h"
#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"

namespace qelserver::events::api::internal {

JobResult apiGroupTimes::Get(const HTTPParams& params, const QELJob& job) {
    auto times = cmd.GroupTimes.Get(params.GetString("type"));
    if (!times) return job.RespondError(times.error());
    return job.RespondObject(*times);
}

JobResult apiGroupTimes::Save(const HTTPParams& params, const QELJob& job) {
    eventmodel::GroupTimes times;
    if (auto err = DecodeJSON(job.DataBytes, times)) return job.RespondError(err);
    return job.RespondError(cmd.GroupTimes.Save(times.Mode, times.WaveField,
                                                times.Items.value_or(std::vector<eventmodel::GroupTime>{}),
                                                params.GetString("type"), job));
}

}  // namespace qelserver::events::api::internal
