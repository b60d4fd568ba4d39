#include <string>
#include <vector>

#include "eventmodel/record/record.h"
#include "lib/information/information.h"
#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

namespace {

namespace information = lib::information;

// Returns the texts as a JSON list; none gives "null" when nullForNone, else "[]".
std::string informationTexts(const std::vector<std::string>& texts, bool nullForNone) {
    return texts.empty() && nullForNone ? "null" : TextsJSON(texts);
}

JobResult informationTextsAnswer(const QELJob& job, const lib::log::errors::Result<std::vector<std::string>>& r,
                                 bool nullForNone) {
    if (!r) return job.RespondError(r.error());
    return job.RespondJSON(informationTexts(*r, nullForNone));
}

JobResult informationTextAnswer(const QELJob& job, const lib::log::errors::Result<std::string>& r) {
    if (!r) return job.RespondError(r.error());
    return job.RespondText(*r);
}

}  // namespace

JobResult apiInformation::GetSex(const HTTPParams& params, const QELJob& job) {
    return informationTextAnswer(job, information::GetSex(params.GetString("name"), true));
}

JobResult apiInformation::AddFirstName(const HTTPParams& params, const QELJob& job) {
    auto r = information::SetSex(params.GetString("name"), params.GetString("sex"));
    return job.RespondError(lib::log::errors::ErrorOf(r));
}

JobResult apiInformation::FrequentNames(const HTTPParams& params, const QELJob& job) {
    return informationTextsAnswer(job, information::FrequentNames(params.GetString("prefix"), params.GetInt("maxNo")),
                                  false);
}

JobResult apiInformation::GetZIP(const HTTPParams& params, const QELJob& job) {
    const std::string city = params.GetString("city");
    if (city.empty()) return job.RespondText("");
    return informationTextAnswer(job, information::GetZIP(city, params.GetInt("country")));
}

JobResult apiInformation::GetCity(const HTTPParams& params, const QELJob& job) {
    const std::string zip = params.GetString("zip");
    if (zip.empty()) return job.RespondText("");
    return informationTextAnswer(job, information::GetCity(zip, params.GetInt("country")));
}

JobResult apiInformation::GetCities(const HTTPParams& params, const QELJob& job) {
    return informationTextsAnswer(job, information::GetCities(params.GetString("zip"), params.GetInt("country")), true);
}

JobResult apiInformation::GetBanks(const HTTPParams& params, const QELJob& job) {
    return informationTextsAnswer(job, information::GetBanks(params.GetString("branchno"), params.GetInt("country")),
                                  false);
}

JobResult apiInformation::Countries(const HTTPParams&, const QELJob& job) {
    const std::vector<information::Country> countries = information::GetCountries();
    std::string out = "[";
    for (std::size_t i = 0; i < countries.size(); ++i) out.append(i ? "," : "").append(countries[i].ToJSON());
    out += ']';
    return job.RespondJSON(std::move(out));
}

}  // namespace qelserver::events::api::internal
