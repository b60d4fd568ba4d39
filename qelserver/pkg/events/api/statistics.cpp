#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiStatistics::ContestStatistic(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "statistics/conteststatistic");
}
JobResult apiStatistics::ResultStatistic(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "statistics/resultstatistic");
}
JobResult apiStatistics::ResultsStatistic(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "statistics/resultsstatistic");
}
JobResult apiStatistics::EntryFeeStatistic(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "statistics/entryfeestatistic");
}
JobResult apiStatistics::SplitsReadRates(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "statistics/splitsreadrates");
}
JobResult apiStatistics::SplitsMinMax(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "statistics/splitsminmax");
}

}  // namespace qelserver::events::api::internal
