#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"
#include "qelserver/pkg/events/command/entities/wire.h"

namespace qelserver::events::api::internal {

namespace entities = command::entities;

// The chip file is answered as its text, although with the code of a JSON answer.
JobResult apiChipFile::Get(const HTTPParams&, const QELJob& job) {
    auto text = entities::ChipFile(cmd.Engine(), cmd.Sync()).Get();
    if (!text) return job.RespondError(text.error());
    return job.RespondJSON(std::move(*text));
}

JobResult apiChipFile::Clear(const HTTPParams&, const QELJob& job) {
    return entities::Answer(job, entities::ChipFile(cmd.Engine(), cmd.Sync()).Clear(job));
}

JobResult apiChipFile::Save(const HTTPParams&, const QELJob& job) {
    return entities::Answer(job, entities::ChipFile(cmd.Engine(), cmd.Sync()).Save(job.DataBytes, job));
}

}  // namespace qelserver::events::api::internal
