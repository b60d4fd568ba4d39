#include <string>

#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"

namespace qelserver::events::api::internal {

JobResult apiFile::ModJobID(const HTTPParams&, const QELJob& job) {
  return job.RespondText(std::to_string(cmd.Engine().ModJobIDs->GetMIDGeneral()));
}
JobResult apiFile::ModJobIDs(const HTTPParams&, const QELJob& job) {
  const auto& counters = *cmd.Engine().ModJobIDs;
  std::string text = std::to_string(counters.GetMIDGeneral());
  text += ';';
  text += std::to_string(counters.GetMIDSettings());
  return job.RespondText(std::move(text));
}
JobResult apiFile::Rescore(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "file/rescore"); }
JobResult apiFile::ServerTime(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "file/servertime"); }
JobResult apiFile::TimeInfo(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "file/timeinfo"); }
JobResult apiFile::CompactRepair(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "file/compactrepair"); }
JobResult apiFile::CheckExpression(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "file/checkexpression");
}
JobResult apiFile::Info(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "file/info"); }
JobResult apiFile::SetDecoderTime(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "file/setdecodertime"); }
JobResult apiFile::DecoderTime(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "file/decodertime"); }
JobResult apiFile::MultiRequest(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "file/multirequest"); }
JobResult apiFile::QELVersion(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "file/qelversion"); }
JobResult apiFile::SetCheckedOut(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "file/setcheckedout"); }
JobResult apiFile::SetCheckedIn(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "file/setcheckedin"); }
JobResult apiFile::Rights(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "file/rights"); }

}  // namespace qelserver::events::api::internal
