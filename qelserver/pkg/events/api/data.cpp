#include <charconv>
#include <string>

#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"

namespace qelserver::events::api::internal {

namespace {

// The conditions of the query's filter parameters joined by " AND "; the free filter comes last, in
// brackets when other conditions stand before it. filterBib counts for lists only.
std::string compiledDataFilter(const HTTPParams& params, bool withBib) {
  std::string out;
  const auto add = [&out](std::string_view condition) {
    if (!out.empty()) out += " AND ";
    out += condition;
  };
  const std::string contest = params.GetString("filterContest");
  const std::string_view digits = contest.starts_with('+') ? std::string_view(contest).substr(1) : contest;
  std::int64_t contestID = 0;
  const auto read = std::from_chars(digits.data(), digits.data() + digits.size(), contestID);
  if (!digits.empty() && read.ec == std::errc() && read.ptr == digits.data() + digits.size()) {
    if (contestID > 0) add("[Contest]=" + std::to_string(contestID));
  } else if (!contest.empty()) {
    add("[Contest] IN \"" + contest + "\"");
  }
  if (const std::string sex = params.GetString("filterSex"); !sex.empty()) add("[Sex]=\"" + sex + "\"");
  if (const std::int64_t timeSet = params.GetInt("filterTimeSet"); timeSet > 0) {
    add("[TimeSet" + std::to_string(timeSet) + "]");
  }
  if (const std::int64_t bib = params.GetInt("filterBib"); withBib && bib > 0) add("[Bib]=" + std::to_string(bib));
  if (const std::string filter = params.GetString("filter"); !filter.empty()) {
    if (out.empty()) {
      out = filter;
    } else {
      add("(" + filter + ")");
    }
  }
  return out;
}

}  // namespace

JobResult apiData::Count(const HTTPParams& params, const QELJob& job) {
  return job.RespondJSON(std::to_string(cmd.Data.Count(compiledDataFilter(params, false))));
}
JobResult apiData::List(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "data/list"); }
JobResult apiData::Transformation(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "data/transformation");
}
JobResult apiData::Eval(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "data/eval"); }
JobResult apiData::TrackingData(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "data/trackingdata"); }

}  // namespace qelserver::events::api::internal
