#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"
#include "qelserver/pkg/events/command/entities/wire.h"

namespace qelserver::events::api::internal {

JobResult apiCustomFields::Get(const HTTPParams& params, const QELJob& job) {
    if (const std::int64_t id = params.GetInt("id"); id != 0) {
        return command::entities::Answer(job, cmd.CustomFields.GetByID(id));
    }
    return command::entities::Answer(job, cmd.CustomFields.Get());
}

// No check here: a missing ID, 0 included, is not found by the table.
JobResult apiCustomFields::Delete(const HTTPParams& params, const QELJob& job) {
    return job.RespondError(cmd.CustomFields.Delete(params.GetInt("id"), job));
}

JobResult apiCustomFields::Save(const HTTPParams&, const QELJob& job) {
    std::vector<eventmodel::CustomField> definitions;
    if (auto err = DecodeJSON(job.DataBytes, definitions)) return job.RespondError(err);
    return command::entities::Answer(job, cmd.CustomFields.Save(definitions, job));
}

}  // namespace qelserver::events::api::internal
