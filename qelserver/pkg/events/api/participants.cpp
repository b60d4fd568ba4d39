#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiParticipants::GetFields(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "part/getfields"); }
JobResult apiParticipants::GetFieldsWithChanges(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "part/getfieldswithchanges");
}
JobResult apiParticipants::SaveValue(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "part/savevalue"); }
JobResult apiParticipants::SaveExpression(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "part/saveexpression");
}
JobResult apiParticipants::SaveValueArray(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "part/savevaluearray");
}
JobResult apiParticipants::SaveFields(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "part/savefields"); }
JobResult apiParticipants::Delete(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "part/delete"); }
JobResult apiParticipants::ResetIDs(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "part/resetids"); }
JobResult apiParticipants::New(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "part/new"); }
JobResult apiParticipants::EntryFee(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "part/entryfee"); }
JobResult apiParticipants::CreateBlanks(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "part/createblanks");
}
JobResult apiParticipants::SwapBibs(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "part/swapbibs"); }
JobResult apiParticipants::ResetBibs(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "part/resetbibs"); }
JobResult apiParticipants::ReassignBibs(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "part/reassignbibs");
}
JobResult apiParticipants::DataManipulation(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "part/datamanipulation");
}
JobResult apiParticipants::ClearBankInformation(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "part/clearbankinformation");
}
JobResult apiParticipants::ImportQEL(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "part/importqel"); }
JobResult apiParticipants::Import(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "part/import"); }
JobResult apiParticipants::FreeBib(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "part/freebib"); }
JobResult apiParticipants::FreeBibInRange(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "part/freebibinrange");
}
JobResult apiParticipants::BibRanges(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "part/bibranges"); }
JobResult apiParticipants::ForbiddenBibs(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "part/forbiddenbibs");
}
JobResult apiParticipants::FrequentClubs(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "part/frequentclubs");
}
JobResult apiParticipants::Search(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "part/search"); }

}  // namespace qelserver::events::api::internal
