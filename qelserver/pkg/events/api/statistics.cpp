#include "qelserver/pkg/events/command/statistics/statistics.h"
#include "eventmodel/variant/json.h"
#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"

namespace qelserver::events::api::internal {

namespace {

// The group holds nothing but the event's engine and serialiser.
command::statistics::Statistics statisticsOf(command::Commands& cmd) {
    return command::statistics::Statistics(cmd.Engine(), cmd.Sync());
}

}  // namespace

JobResult apiStatistics::ContestStatistic(const HTTPParams& params, const QELJob& job) {
    auto rows = statisticsOf(cmd).ContestStatistic(params.GetInt("contest"), params.GetInt("result"),
                                                   params.GetString("filter"));
    if (!rows) return job.RespondError(rows.error());
    return job.RespondObject(*rows);
}

JobResult apiStatistics::ResultStatistic(const HTTPParams& params, const QELJob& job) {
    auto counts = statisticsOf(cmd).ResultStatistic(params.GetInt("contest"), params.GetString("filter"));
    if (!counts) return job.RespondError(counts.error());
    return job.RespondJSON(counts->MarshalJSON());
}

JobResult apiStatistics::ResultsStatistic(const HTTPParams& params, const QELJob& job) {
    auto text = statisticsOf(cmd).ResultsStatistic(params.GetString("filter"));
    if (!text) return job.RespondError(text.error());
    return job.RespondText(std::move(*text));
}

JobResult apiStatistics::EntryFeeStatistic(const HTTPParams& params, const QELJob& job) {
    auto rows = statisticsOf(cmd).EntryFeeStatistic(params.GetString("colfield"), params.GetString("filter"),
                                                    params.GetInt("mode"));
    if (!rows) return job.RespondError(rows.error());
    std::string out = "[";
    for (std::size_t j = 0; j < rows->size(); ++j) {
        if (j) out += ',';
        out += '[';
        const auto& row = (*rows)[j];
        for (std::size_t k = 0; k < row.size(); ++k) {
            if (k) out += ',';
            eventmodel::variant::AppendJSON(out, row[k]);
        }
        out += ']';
    }
    out += ']';
    return job.RespondJSON(std::move(out));
}

JobResult apiStatistics::SplitsReadRates(const HTTPParams& params, const QELJob& job) {
    return job.RespondObject(statisticsOf(cmd).SplitsReadRates(params.GetString("filter")));
}

JobResult apiStatistics::SplitsMinMax(const HTTPParams& params, const QELJob& job) {
    return job.RespondObject(statisticsOf(cmd).SplitsMinMax(params.GetString("filter")));
}

}  // namespace qelserver::events::api::internal
