// job: the record of one job that the event server received, as its commands see it. For now it
// holds the two names that write jobs put into the rows of the event's change history; the job
// protocol fills in the rest.
//
//   lib::qelbase::job::QELJob job{.ConnectionName = "Timing desk", .UserNameForHistory = "anna"};
//   participants.ChangeBib(pid, RInt(12), false, job);   // history row by "anna" from "Timing desk"
#pragma once

#include <string>

namespace lib::qelbase::job {

struct QELJob {
  std::string ConnectionName{};      // from "ConnName" or "User-Agent", else the connection's name
  std::string UserNameForHistory{};  // from "User", else the connection's last user name
};

}  // namespace lib::qelbase::job
