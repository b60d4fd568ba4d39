// pathtest: the fixture of the path tests — an event with its command layer and path dispatcher, and
// requests run as the path-addressed jobs of user "anna".
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "qelserver/pkg/events/api/api.h"
#include "qelserver/pkg/events/command/command.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::api::internal {

class PathTest : public engine::enginetest::EventFixture {
protected:
    explicit PathTest(command::Options options = {})
        : commands(command::NewCommands(std::shared_ptr<engine::Engine>(std::shared_ptr<engine::Engine>(), &E()),
                                        std::move(options))),
          api(NewHTTPAPI(commands)) {}
    ~PathTest() override { commands->Close(); }

    // Returns the path-addressed job of user "anna" for the request (path and query) and body; a test
    // adds a token or a connection before running it.
    static lib::qelbase::job::QELJob Job(std::string request, std::string body = {}) {
        lib::qelbase::job::QELJob job{
            .Category = 21, .SubCategory = 1, .Param = {std::move(request), "1"}, .DataBytes = std::move(body)};
        job.UserNameForHistory = "anna";
        return job;
    }
    lib::qelbase::job::JobResult Run(const lib::qelbase::job::QELJob& job) { return api->ProcessJob(job); }
    // Runs the request with the body as a job of user "anna".
    lib::qelbase::job::JobResult Run(std::string request, std::string body = {}) {
        return Run(Job(std::move(request), std::move(body)));
    }
    // Returns "code body" of the answer.
    std::string Answer(const lib::qelbase::job::QELJob& job) {
        const lib::qelbase::job::JobResult r = Run(job);
        return std::to_string(r.Result) + " " + r.Data;
    }
    std::string Answer(std::string request, std::string body = {}) {
        return Answer(Job(std::move(request), std::move(body)));
    }

    std::shared_ptr<command::Commands> commands;
    std::shared_ptr<HTTPAPI> api;
};

}  // namespace qelserver::events::api::internal
