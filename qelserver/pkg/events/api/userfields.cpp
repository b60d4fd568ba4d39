#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"

namespace qelserver::events::api::internal {

JobResult apiUserFields::Get(const HTTPParams&, const QELJob& job) { return job.RespondObject(cmd.UserFields.Get()); }

JobResult apiUserFields::Set(const HTTPParams&, const QELJob& job) {
    std::vector<eventmodel::UserDefinedField> definitions;
    if (auto err = DecodeJSON(job.DataBytes, definitions)) return job.RespondError(err);
    return job.RespondError(cmd.UserFields.Set(definitions, job));
}

}  // namespace qelserver::events::api::internal
