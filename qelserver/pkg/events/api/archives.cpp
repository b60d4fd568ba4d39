#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"

namespace qelserver::events::api::internal {

namespace {

namespace errors = lib::log::errors;

// Returns the answer of a write: 0 without body, or the error.
template <class R>
JobResult archiveWriteAnswer(const QELJob& job, const R& r) {
    return job.RespondError(r ? errors::Error() : r.error());
}

}  // namespace

JobResult apiArchives::CreateNewRegNo(const HTTPParams&, const QELJob& job) {
    auto regNo = cmd.Archives.CreateNewRegNo();
    if (!regNo) return job.RespondError(regNo.error());
    return job.RespondJSON(std::to_string(*regNo));
}

JobResult apiArchives::GetMatches(const HTTPParams& params, const QELJob& job) {
    const std::string prefix = params.GetString("prefix");
    if (prefix.empty()) return job.RespondError(errors::New("no prefix given", errors::ErrNo{-400}));
    auto matches = cmd.Archives.GetMatches(prefix, params.GetInt("maxnumber"));
    if (!matches) return job.RespondError(matches.error());
    return job.RespondObject(*matches);
}

JobResult apiArchives::GetEntry(const HTTPParams& params, const QELJob& job) {
    const std::int64_t id = params.GetInt("id");
    const std::string regNo = params.GetString("regNo");
    if (id <= 0 && regNo.empty()) return job.RespondError(errors::New("no id or regNo given", errors::ErrNo{-400}));
    auto entry = cmd.Archives.GetEntry(id, regNo);
    if (!entry) return job.RespondError(entry.error());
    return job.RespondObject(*entry);
}

JobResult apiArchives::GetParticipations(const HTTPParams& params, const QELJob& job) {
    auto pid = cmd.Participants.GetPIDFromBibOrID(params.GetInt("bib"), params.GetInt("pid"), true);
    if (!pid) return job.RespondError(pid.error());
    auto found = cmd.Archives.GetParticipations(*pid);
    if (!found) return job.RespondError(found.error());
    return job.RespondObject(*found);
}

JobResult apiArchives::Download(const HTTPParams&, const QELJob& job) {
    return job.RespondObject(cmd.Archives.Download());
}

JobResult apiArchives::Remove(const HTTPParams&, const QELJob& job) {
    return archiveWriteAnswer(job, cmd.Archives.Remove(job));
}

JobResult apiArchives::Create(const HTTPParams&, const QELJob& job) {
    return archiveWriteAnswer(job, cmd.Archives.Create(job));
}

JobResult apiArchives::Write(const HTTPParams&, const QELJob& job) {
    return archiveWriteAnswer(job, cmd.Archives.WriteData(job));
}

JobResult apiArchives::Import(const HTTPParams&, const QELJob& job) {
    return archiveWriteAnswer(job, cmd.Archives.Import(job.DataBytes, job));
}

}  // namespace qelserver::events::api::internal
