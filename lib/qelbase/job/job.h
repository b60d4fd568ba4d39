// job: the record of one job that the event server received, as its commands see it, and the trigger
// message pushed to a connection with the connection's send side. For now the job holds the two names
// that write jobs put into the rows of the event's change history; the job protocol fills in the rest.
//
//   lib::qelbase::job::QELJob job{.ConnectionName = "Timing desk", .UserNameForHistory = "anna"};
//   participants.ChangeBib(pid, RInt(12), false, job);   // history row by "anna" from "Timing desk"
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/log/errors/errors.h"

namespace lib::qelbase::job {

// A message pushed to a connection that subscribed a trigger. The push leaves out Result, RawDataID,
// Bib and ID when 0 and SplitName when empty; Data is its body, sent unchanged.
struct TriggerResult {
  std::int64_t TriggerID = 0;
  std::int64_t Result = 0;  // result ID
  std::int64_t RawDataID = 0;
  std::string SplitName{};
  std::int64_t Bib = 0;
  std::int64_t ID = 0;  // participant ID
  std::string Data{};
  std::int64_t ModJobID = 0;

  friend bool operator==(const TriggerResult&, const TriggerResult&) = default;
};

// The push side of one connection: queues a trigger message on the connection's sender task and returns
// at once. A closed connection drops what it is given.
class TriggerSender {
 public:
  virtual ~TriggerSender() = default;
  virtual void SendTrigger(TriggerResult message) = 0;
};

// The answer to one job: the job's IDs, how long it waited and ran (seconds), the result code and
// the body.
struct JobResult {
  std::int64_t ServerJobID = 0;
  std::int64_t ClientJobID = 0;
  double WaitingTime = 0;
  double ExecutionTime = 0;
  std::int64_t ResultCode = 0;
  std::string Body{};
};

struct QELJob {
  std::string ConnectionName{};      // from "ConnName" or "User-Agent", else the connection's name
  std::string UserNameForHistory{};  // from "User", else the connection's last user name
  std::int64_t ServerJobID = 0;
  std::int64_t ClientJobID = 0;
  std::int64_t Category = 0;
  std::int64_t SubCategory = 0;
  std::vector<std::string> Param{};

  // Returns the answer with the job's IDs, the code and the body.
  JobResult Respond(std::int64_t resultCode, std::string body) const;
  // Returns the answer {"error": message} with the code -ErrNo (a negative ErrNo unchanged, -500
  // without one); no error gives Respond(0, "").
  JobResult RespondError(const lib::log::errors::Error& err) const;
};

}  // namespace lib::qelbase::job
