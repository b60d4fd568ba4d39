#include "qelserver/pkg/events/api/api.h"

#include "lib/helpers/text.h"
#include "qelserver/pkg/events/api/internal/request.h"

namespace qelserver::events::api {

namespace errors = lib::log::errors;

HTTPAPI::HTTPAPI(std::shared_ptr<command::Commands> commands)
    : commands_(std::move(commands)),
      ageGroups(*commands_),
      archives(*commands_),
      backup(*commands_),
      bibRanges(*commands_),
      chat(*commands_),
      chipfile(*commands_),
      contests(*commands_),
      customFields(*commands_),
      data(*commands_),
      dependencies(*commands_),
      entryFees(*commands_),
      exporters(*commands_),
      fileApi(*commands_),
      forwarding(*commands_),
      groupTimes(*commands_),
      history(*commands_),
      invoices(*commands_),
      overwriteValues(*commands_),
      participants(*commands_),
      rankings(*commands_),
      rawData(*commands_),
      rawDataRules(*commands_),
      registration(*commands_),
      results(*commands_),
      settings(*commands_),
      splits(*commands_),
      statistics(*commands_),
      table(*commands_),
      teamScores(*commands_),
      times(*commands_),
      timingPointRules(*commands_),
      timingPoints(*commands_),
      vouchers(*commands_),
      webhooks(*commands_),
      userFields(*commands_),
      triggers(*commands_) {
    addPaths();
}

JobResult HTTPAPI::ProcessJob(const QELJob& job) const {
    if (job.Param.empty()) return job.RespondError(errors::New("no requestURI given", errors::ErrNo{400}));
    const std::string_view request = job.Param[0];
    internal::PathBuffer buf;
    const auto entry = httpHandlers.find(internal::RequestPath(request, buf));
    if (entry == httpHandlers.end()) return job.RespondError(errors::New("command unknown", errors::ErrNo{404}));
    HTTPParams params;
    internal::RequestQuery(request, job.ParamOr(1) == "2", params);
    return entry->second.call(params, job);
}

const std::any* HTTPAPI::boundOperation(std::string_view request) const {
    internal::PathBuffer buf;
    const auto entry = httpHandlers.find(internal::RequestPath(request, buf));
    return entry == httpHandlers.end() ? nullptr : &entry->second.operation;
}

std::vector<std::string> HTTPAPI::Paths() const {
    std::vector<std::string> paths;
    paths.reserve(httpHandlers.size());
    for (const auto& [path, r] : httpHandlers) paths.push_back(path);
    return paths;
}

}  // namespace qelserver::events::api

namespace qelserver::events::api::internal {

std::string_view RequestPath(std::string_view request, PathBuffer& buf) {
    const std::string_view path = request.substr(0, request.find('?'));
    // Paths are ASCII: those are lower-cased on the stack, anything else the Unicode way.
    bool ascii = path.size() <= PathBuffer::kShort;
    for (std::size_t i = 0; ascii && i < path.size(); ++i) {
        const char c = path[i];
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
        buf.shortPath[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    if (ascii) return std::string_view(buf.shortPath, path.size());
    buf.longPath = lib::helpers::ToLower(path);
    return buf.longPath;
}

bool RequestQuery(std::string_view request, bool windows1252, lib::helpers::HTTPParams& params) {
    const std::size_t mark = request.find('?');
    if (mark == std::string_view::npos) return false;
    std::string_view query = request.substr(mark + 1);
    params.Parse(query.substr(0, query.find('?')), windows1252);
    return true;
}

lib::log::errors::Error UnmarshalError(const lib::log::errors::Error& cause) {
    return errors::WithErrNo(errors::WithMsg(cause, "could not unmarshall JSON"), 400);
}

}  // namespace qelserver::events::api::internal
