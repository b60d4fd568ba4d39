#include "eventmodel/record/record.h"
#include "lib/log/errors/errors.h"
#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"

namespace qelserver::events::api::internal {

namespace {

namespace errors = lib::log::errors;

// Runs the request of "registration/request" and "registration/request2"; the regID comes first.
lib::log::errors::Result<eventmodel::RegistrationRequestResponse> registrationRequest(command::Commands& cmd,
                                                                                      const HTTPParams& params,
                                                                                      const QELJob& job) {
    const std::string regID = params.GetString("regID");
    if (regID.empty()) return std::unexpected(errors::New("no regID given", errors::ErrNo{-400}));
    return cmd.Registration.Request(regID, job.DataBytes, params.GetBool("save"), job);
}

}  // namespace

JobResult apiRegistration::Request(const HTTPParams& params, const QELJob& job) {
    auto answer = registrationRequest(cmd, params, job);
    if (!answer) return job.RespondError(answer.error());
    if (!answer->Records) return job.RespondJSON("null");
    return job.RespondJSON(eventmodel::record::ToJSON(*answer->Records));
}

JobResult apiRegistration::Request2(const HTTPParams& params, const QELJob& job) {
    auto answer = registrationRequest(cmd, params, job);
    if (!answer) return job.RespondError(answer.error());
    return job.RespondObject(*answer);
}

JobResult apiRegistration::Count(const HTTPParams& params, const QELJob& job) {
    const std::int64_t n = cmd.Registration.CountParticipants(params.GetInt("contest"), params.GetBool("countDummies"),
                                                              params.GetString("stopAtRegID"));
    return job.RespondJSON(std::to_string(n));
}

JobResult apiRegistration::CountPartAndDummies(const HTTPParams& params, const QELJob& job) {
    return job.RespondObject(
        cmd.Registration.CountParticipantsAndDummies(params.GetInt("contest"), params.GetString("stopAtRegID")));
}

}  // namespace qelserver::events::api::internal
