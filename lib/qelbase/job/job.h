// job: the record of one job that the event server received, as its commands see it, its answer, the
// trigger message pushed to a connection with the connection's send side, and the frames of the job
// protocol they travel in (framing.h: parameter escaping, request, answer and trigger frames, and the
// readers that turn bytes back into records).
//
//   lib::qelbase::job::QELJob job{.ConnectionName = "Timing desk", .UserNameForHistory = "anna"};
//   participants.ChangeBib(pid, RInt(12), false, job);   // history row by "anna" from "Timing desk"
//   std::string frame = job.Respond(0, "ABCDE").CreateHTTP();   // "HTTP/1.1 200 OK\r\nJobID:..."
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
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

  // Returns the trigger frame: status line, the headers, "Content-Length" of Data, "ModJobID", Data.
  std::string CreateHTTP() const;
  // Appends the trigger frame to out.
  void AppendHTTP(std::string& out) const;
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

  // Returns the answer frame: "HTTP/1.1 200 OK", "JobID", "ServerID", "WaitingTime",
  // "ExecutionTime", "Result", "Content-Length", an empty line and the body.
  std::string CreateHTTP() const;
  // Appends the answer frame to out.
  void AppendHTTP(std::string& out) const;
};

using Clock = std::chrono::system_clock;

// The process-wide count of server job IDs: every job received takes the next one (the first is 1).
inline std::atomic<std::uint32_t> maxJobID{0};
// Returns the next server job ID.
inline std::int64_t NextJobID() noexcept { return maxJobID.fetch_add(1, std::memory_order_relaxed) + 1; }

struct QELJob {
  std::string ConnectionName{};      // from "ConnName" or "User-Agent", else the connection's name
  std::string UserNameForHistory{};  // from "User", else the connection's last user name
  std::int64_t ServerJobID = 0;      // the server's number of the job, sent back as "ServerID"
  std::int64_t ClientJobID = 0;      // the client's "JobID", sent back as "JobID"
  std::int64_t Category = 0;
  std::int64_t SubCategory = 0;
  std::vector<std::string> Param{};
  std::string DataBytes{};           // the body, complete
  std::int64_t ConnectionID = 0;
  std::string AuthToken{};           // from "Authorization"; never logged
  Clock::time_point ReceptionTime{};
  Clock::time_point StartTime{};
  // Queues a pushed message on the job's connection (none outside the job server).
  std::shared_ptr<lib::qelbase::job::TriggerSender> TriggerSender{};

  // Returns parameter i, or the empty text when the job has fewer parameters.
  const std::string& ParamOr(std::size_t i) const;
  // Returns the job for a log line: the IDs, category, sub-category, the parameters with secret-like
  // query values and login parameters masked, and the body's length; never the token or the body.
  std::string LogText() const;
  // Returns parameter i as it may be shown: secret-like query values ("authToken=***") masked, and
  // "***" for a non-empty parameter of a login.
  std::string MaskedParam(std::size_t i) const;

  // Returns the answer with the job's IDs, the code and the body.
  JobResult Respond(std::int64_t resultCode, std::string body) const;
  // Returns the answer {"error": message} with the code -ErrNo (a negative ErrNo unchanged, -500
  // without one); no error gives Respond(0, "").
  JobResult RespondError(const lib::log::errors::Error& err) const;
  // Returns Respond(2, text).
  JobResult RespondText(std::string text) const { return Respond(2, std::move(text)); }
  // Returns Respond(1, json).
  JobResult RespondJSON(std::string json) const { return Respond(1, std::move(json)); }
};

// Returns the answer for a log line: the IDs, the result code and the body (at most 400 bytes).
std::string LogText(const JobResult& result);

}  // namespace lib::qelbase::job
