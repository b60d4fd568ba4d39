#include "qelserver/pkg/events/api/api.h"

#include <algorithm>
#include <cctype>

namespace qelserver::events::api {

JobResult HTTPAPI::ProcessJob(const QELJob& job) const {
  const std::string& target = job.ParamOr(0);
  const std::size_t q = target.find('?');
  std::string path = target.substr(0, q);
  std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  auto it = paths_.find(path);
  if (it == paths_.end()) {
    return job.RespondError(lib::log::errors::New("command unknown", lib::log::errors::ErrNo{404}));
  }
  return it->second(job, q == std::string::npos ? std::string_view() : std::string_view(target).substr(q + 1));
}

}  // namespace qelserver::events::api
