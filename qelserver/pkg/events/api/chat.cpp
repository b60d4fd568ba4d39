#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiChat::GetMessages(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "chat/getmessages"); }
JobResult apiChat::GetUsers(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "chat/getusers"); }
JobResult apiChat::PostMessage(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "chat/postmessage"); }

}  // namespace qelserver::events::api::internal
