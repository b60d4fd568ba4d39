// fuzz/eventjobs.h: an open event behind the event server's path-addressed jobs, for the harnesses
// that send it jobs as a client would (the jobs of category 21/1, a request text and a body).
//
// Opening an event starts threads, so a harness makes its event on first use, not before the fuzzing
// engine may fork (LLVMFuzzerInitialize); the event closes before its template's folder goes.
//
//   static const fuzz::EventTemplate t("zv-fuzz-apijobs");
//   static fuzz::EventJobs ev(t);
//   auto answer = ev.Run("part/save?bib=2", R"({"Lastname":"Muster"})");
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "fuzz/freshevent.h"
#include "qelserver/pkg/events/api/api.h"
#include "qelserver/pkg/events/command/command.h"
#include "qelserver/pkg/events/engine/engine.h"

namespace fuzz {

class EventJobs {
public:
    // Opens a fresh copy of the template with the commands and the job interface over it.
    explicit EventJobs(const EventTemplate& t)
        : engine_(t.Open()),
          commands_(qelserver::events::command::NewCommands(engine_)),
          http_(qelserver::events::api::NewHTTPAPI(commands_)) {}
    ~EventJobs() {
        http_.reset();
        if (commands_) commands_->Close();
        if (engine_) engine_->Close(false);
    }
    EventJobs(const EventJobs&) = delete;
    EventJobs& operator=(const EventJobs&) = delete;

    // Returns the answer of the job for the request text (path, "?", query) and body; a Windows-1252
    // request has its query in that code page.
    lib::qelbase::job::JobResult Run(std::string request, std::string body = {}, bool windows1252 = false) {
        lib::qelbase::job::QELJob j{.Category = 21,
                                    .SubCategory = 1,
                                    .Param = {std::move(request), windows1252 ? "2" : "1"},
                                    .DataBytes = std::move(body)};
        j.UserNameForHistory = "fuzz";
        return http_->ProcessJob(j);
    }

private:
    std::shared_ptr<qelserver::events::engine::Engine> engine_;
    std::shared_ptr<qelserver::events::command::Commands> commands_;
    std::shared_ptr<qelserver::events::api::HTTPAPI> http_;
};

}  // namespace fuzz
