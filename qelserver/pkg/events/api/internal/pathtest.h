// pathtest: the fixture of the path tests — an event with its command layer and path dispatcher, and
// requests run as the path-addressed jobs of user "anna".
#pragma once

#include <memory>
#include <string>

#include "qelserver/pkg/events/api/api.h"
#include "qelserver/pkg/events/command/command.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::api::internal {

class PathTest : public engine::enginetest::EventFixture {
 protected:
  // Runs the request (path and query) with the body as a job of user "anna".
  lib::qelbase::job::JobResult Run(std::string request, std::string body = {}) {
    lib::qelbase::job::QELJob job{.Category = 21, .SubCategory = 1, .Param = {std::move(request), "1"},
                                  .DataBytes = std::move(body)};
    job.UserNameForHistory = "anna";
    return api->ProcessJob(job);
  }
  // Returns "code body" of the answer.
  std::string Answer(std::string request, std::string body = {}) {
    lib::qelbase::job::JobResult r = Run(std::move(request), std::move(body));
    return std::to_string(r.Result) + " " + r.Data;
  }

  std::shared_ptr<command::Commands> commands =
      command::NewCommands(std::shared_ptr<engine::Engine>(std::shared_ptr<engine::Engine>(), &E()));
  std::shared_ptr<HTTPAPI> api = NewHTTPAPI(commands);
};

}  // namespace qelserver::events::api::internal
