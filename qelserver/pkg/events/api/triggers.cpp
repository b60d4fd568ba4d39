#include "eventmodel/record/record.h"
#include "lib/helpers/lists.h"
#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"

namespace qelserver::events::api::internal {

namespace {

namespace errors = lib::log::errors;
namespace record = eventmodel::record;

// Returns the settings of "trigger/create" without a body, built from the query.
errors::Result<eventmodel::TriggerSettings> triggerFromQuery(const HTTPParams& params) {
    eventmodel::TriggerSettings s;
    s.TriggerType = static_cast<eventmodel::TriggerType>(params.GetInt("type"));
    s.ResultID.emplace();
    if (const std::int64_t r = params.GetInt("result"); r != 0) s.ResultID->push_back(r);
    s.ContestID.emplace();
    if (const std::int64_t c = params.GetInt("contest"); c != 0) s.ContestID->push_back(c);
    s.SplitName.emplace();
    if (std::string split = params.GetString("splitname"); !split.empty()) s.SplitName->push_back(std::move(split));
    s.ExporterID = params.GetInt("exporterID");
    s.ReturnFields = lib::helpers::SplitFieldList(params.GetString("fields"));
    s.SettingNames = lib::helpers::SplitFieldList(params.GetString("names"));
    s.Filter = params.GetString("filter");
    if (const std::string rd = params.GetString("rdFilter"); !rd.empty()) {
        if (auto r = record::ReadJSON(rd, s.RawDataFilter); !r) return std::unexpected(UnmarshalError(r.error()));
    }
    return s;
}

// Returns the settings of a body; a body that does not read fails with the decoder's message alone.
errors::Result<eventmodel::TriggerSettings> triggerFromBody(std::string_view body) {
    eventmodel::TriggerSettings s;
    if (auto r = record::ReadJSON(body, s); !r) return std::unexpected(errors::New(r.error().Text()));
    return s;
}

errors::Error noTriggerID() { return errors::New("no id given", errors::ErrNo{-400}); }

}  // namespace

JobResult apiTriggers::Create(const HTTPParams& params, const QELJob& job) {
    auto settings = job.DataBytes.empty() ? triggerFromQuery(params) : triggerFromBody(job.DataBytes);
    if (!settings) return job.RespondError(settings.error());
    const auto id = cmd.Triggers.Create(params.GetInt("replayFrom"), job, *settings,
                                        params.GetInt(lib::qelbase::job::kReplayEndParam) == 1);
    if (!id) return job.RespondError(id.error());
    return job.RespondJSON(std::to_string(*id));
}

JobResult apiTriggers::Update(const HTTPParams& params, const QELJob& job) {
    const std::int64_t id = params.GetInt("id");
    if (id <= 0) return job.RespondError(noTriggerID());
    auto settings = triggerFromBody(job.DataBytes);
    if (!settings) return job.RespondError(settings.error());
    return job.RespondError(cmd.Triggers.Update(id, job, *settings));
}

JobResult apiTriggers::Delete(const HTTPParams& params, const QELJob& job) {
    const std::int64_t id = params.GetInt("id");
    if (id <= 0) return job.RespondError(noTriggerID());
    cmd.Triggers.Delete(id, job);
    return job.RespondError({});
}

JobResult apiTriggers::Replay(const HTTPParams& params, const QELJob& job) {
    const std::int64_t id = params.GetInt("id");
    if (id <= 0) return job.RespondError(noTriggerID());
    return job.RespondError(cmd.Triggers.Replay(id, params.GetInt("from"), job));
}

}  // namespace qelserver::events::api::internal
