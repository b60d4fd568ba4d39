#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiInformation::GetSex(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "information/getsex"); }
JobResult apiInformation::AddFirstName(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "information/addfirstname");
}
JobResult apiInformation::FrequentNames(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "information/frequentnames");
}
JobResult apiInformation::GetZIP(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "information/getzip"); }
JobResult apiInformation::GetCity(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "information/getcity"); }
JobResult apiInformation::GetCities(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "information/getcities");
}
JobResult apiInformation::GetBanks(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "information/getbanks");
}
JobResult apiInformation::Countries(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "information/countries");
}

}  // namespace qelserver::events::api::internal
