#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "eventmodel/server.h"
#include "lib/helpers/timetext.h"
#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"
#include "qelserver/pkg/server/config/config.h"

namespace qelserver::events::api::internal {

namespace {

namespace errors = lib::log::errors;

// Reads the multi-request body, a JSON list of texts; anything else is "could not unmarshall JSON".
errors::Result<std::vector<std::string>> multiRequestNames(std::string_view body) {
    const errors::Error bad = errors::New("could not unmarshall JSON", errors::ErrNo{-400});
    const nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_null()) return std::vector<std::string>{};
    if (!j.is_array()) return std::unexpected(bad);
    std::vector<std::string> names;
    names.reserve(j.size());
    for (const auto& name : j) {
        if (!name.is_string()) return std::unexpected(bad);
        names.push_back(name.get<std::string>());
    }
    return names;
}

}  // namespace

JobResult apiFile::ModJobID(const HTTPParams&, const QELJob& job) {
    return job.RespondText(std::to_string(cmd.File.ModJobIDs().first));
}

JobResult apiFile::ModJobIDs(const HTTPParams&, const QELJob& job) {
    const auto [general, settings] = cmd.File.ModJobIDs();
    std::string text = std::to_string(general);
    text += ';';
    text += std::to_string(settings);
    return job.RespondText(std::move(text));
}

JobResult apiFile::Rescore(const HTTPParams&, const QELJob& job) {
    cmd.File.Rescore(job);
    return job.RespondError({});
}

JobResult apiFile::ServerTime(const HTTPParams&, const QELJob& job) {
    const eventmodel::zone::Time t = cmd.File.ServerTime();
    const eventmodel::zone::CivilTime c = t.Civil();
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d.%02d", static_cast<long long>(c.year), c.month,
                  c.day, c.hour, c.minute, c.second, c.nanosecond / 10'000'000);
    return job.RespondText(text);
}

JobResult apiFile::TimeInfo(const HTTPParams&, const QELJob& job) {
    auto info = cmd.File.TimeInfo();
    if (!info) return job.RespondError(info.error());
    return job.RespondObject(*info);
}

JobResult apiFile::CompactRepair(const HTTPParams&, const QELJob& job) {
    return job.RespondError(cmd.File.CompactRepair());
}

JobResult apiFile::CheckExpression(const HTTPParams& params, const QELJob& job) {
    return job.RespondText(cmd.File.CheckExpression(params.GetString("expression"), params.GetBool("returntree")));
}

JobResult apiFile::Info(const HTTPParams& params, const QELJob& job) {
    const std::string add = params.GetString("addsettings");
    auto info = cmd.File.Info(add.empty() ? std::vector<std::string>{} : command::file::SplitAtComma(add));
    if (!info) return job.RespondError(info.error());
    return job.RespondJSON(info->MarshalJSON());
}

JobResult apiFile::SetDecoderTime(const HTTPParams& params, const QELJob& job) {
    cmd.File.SetDecoderTime(lib::helpers::GetDeciTimeFromString(params.GetString("time")), job);
    return job.RespondError({});
}

JobResult apiFile::DecoderTime(const HTTPParams&, const QELJob& job) { return job.RespondText(cmd.File.DecoderTime()); }

JobResult apiFile::MultiRequest(const HTTPParams&, const QELJob& job) {
    auto names = multiRequestNames(job.DataBytes);
    if (!names) return job.RespondError(names.error());
    return job.RespondObject(cmd.File.MultiRequest(*names));
}

JobResult apiFile::QELVersion(const HTTPParams&, const QELJob& job) {
    namespace config = server::config;
    return job.RespondObject(eventmodel::Version{.major = config::VersionMajor.load(),
                                                 .minor = config::VersionMinor.load(),
                                                 .revision = config::VersionRev.load(),
                                                 .tag = config::VersionTag,
                                                 .hash = config::VersionHash});
}

JobResult apiFile::SetCheckedOut(const HTTPParams&, const QELJob& job) {
    cmd.File.SetCheckedOut(true);
    return job.RespondError({});
}

JobResult apiFile::SetCheckedIn(const HTTPParams&, const QELJob& job) {
    cmd.File.SetCheckedOut(false);
    return job.RespondError({});
}

// Only local callers and key holders reach the job port, and they may do everything.
JobResult apiFile::Rights(const HTTPParams&, const QELJob& job) {
    return job.RespondJSON(eventmodel::UserRightsToJSON(eventmodel::UserRights::All()));
}

}  // namespace qelserver::events::api::internal
