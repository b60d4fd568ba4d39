#include "lib/qelbase/job/job.h"

#include "eventmodel/record/record.h"

namespace lib::qelbase::job {

JobResult QELJob::Respond(std::int64_t resultCode, std::string body) const {
  return JobResult{.ServerJobID = ServerJobID, .ClientJobID = ClientJobID, .ResultCode = resultCode, .Body = std::move(body)};
}

JobResult QELJob::RespondError(const lib::log::errors::Error& err) const {
  if (!err) return Respond(0, "");
  std::int64_t no = lib::log::errors::No(err);
  if (no == 0) no = 500;
  std::string body = "{\"error\":";
  eventmodel::record::AppendJSONString(body, err.Text());
  body += "}";
  return Respond(no < 0 ? no : -no, std::move(body));
}

}  // namespace lib::qelbase::job
