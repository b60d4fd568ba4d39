#include "lib/helpers/mapslice.h"
#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"

namespace qelserver::events::api::internal {

namespace {

lib::log::errors::Error chatRequestError(std::string message) {
    return lib::log::errors::New(std::move(message), lib::log::errors::ErrNo{-400});
}

}  // namespace

JobResult apiChat::GetMessages(const HTTPParams& params, const QELJob& job) {
    auto messages = cmd.Chat.GetMessages(params.GetInt("minid"));
    if (!messages) return job.RespondError(messages.error());
    return job.RespondObject(*messages);
}

JobResult apiChat::GetUsers(const HTTPParams& params, const QELJob& job) {
    const std::string user = params.GetString("username");
    if (user.empty()) return job.RespondError(chatRequestError("no username given"));
    auto users = cmd.Chat.GetUsers(user);
    if (!users) return job.RespondError(users.error());
    std::string out;
    lib::helpers::AppendJSONValue(out, *users);
    return job.RespondJSON(std::move(out));
}

JobResult apiChat::PostMessage(const HTTPParams& params, const QELJob& job) {
    if (job.DataBytes.empty()) return job.RespondError(chatRequestError("no message given"));
    const std::string user = params.GetString("username");
    if (user.empty()) return job.RespondError(chatRequestError("no username given"));
    auto posted = cmd.Chat.PostMessage(user, job.DataBytes);
    return job.RespondError(posted ? lib::log::errors::Error() : posted.error());
}

}  // namespace qelserver::events::api::internal
