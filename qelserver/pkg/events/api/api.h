// api: the path-addressed job interface of one open event (category 21). A job names its path and
// query in parameter 0; the path, lower-cased, picks the handler. No paths are served yet: every job is
// answered "command unknown" until the handler packages register theirs.
//
//   auto api = api::NewHTTPAPI(commands);
//   JobResult answer = api->ProcessJob(job);   // job.Param[0] == "data/count?filter=..."
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/events/command/command.h"

namespace qelserver::events::api {

using lib::qelbase::job::JobResult;
using lib::qelbase::job::QELJob;

class HTTPAPI {
 public:
  using Handler = std::function<JobResult(const QELJob& job, std::string_view query)>;

  explicit HTTPAPI(std::shared_ptr<command::Commands> commands) : commands_(std::move(commands)) {}

  // Returns the answer of the path's handler; "command unknown" (-404) for a path without one.
  JobResult ProcessJob(const QELJob& job) const;

 private:
  std::shared_ptr<command::Commands> commands_;
  std::map<std::string, Handler, std::less<>> paths_;
};

// Returns the path table of the open event.
inline std::shared_ptr<HTTPAPI> NewHTTPAPI(std::shared_ptr<command::Commands> commands) {
  return std::make_shared<HTTPAPI>(std::move(commands));
}

}  // namespace qelserver::events::api
