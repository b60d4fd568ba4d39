// api: the path-addressed job interface of one open event (category 21). Parameter 0 of a job is a
// request text: a path, then optionally "?" and a form-encoded query; parameter 1 "2" says the query's
// values are Windows-1252. The lower-cased path picks one handler of a fixed table of 199 paths on 37
// handler objects, which reads its parameters and body and calls the event's command groups.
//
//   auto api = api::NewHTTPAPI(commands);                // std::shared_ptr<command::Commands>
//   JobResult answer = api->ProcessJob(job);             // job.Param[0] == "data/count?filter=[Bib]>3"
//
// The table is filled before the dispatcher is published and only read afterwards: lookups take no
// lock. The handler objects and the code they share are in internal/handlers.h.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/helpers/httpparams.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"

namespace qelserver::events::api {

using lib::helpers::HTTPParams;
using lib::qelbase::job::JobResult;
using lib::qelbase::job::QELJob;

// The entry of a path: an operation bound to its handler object.
using handlerFunc = std::function<JobResult(const HTTPParams& params, const QELJob& job)>;
// An operation of a handler object, as the table names it.
template <class Object>
using Operation = JobResult (Object::*)(const HTTPParams& params, const QELJob& job);

class HTTPAPI {
public:
    // Binds every path of the table to its handler object, all holding the given command layer.
    explicit HTTPAPI(std::shared_ptr<command::Commands> commands);
    HTTPAPI(const HTTPAPI&) = delete;
    HTTPAPI& operator=(const HTTPAPI&) = delete;

    // Returns the answer of the handler of the job's path: "no requestURI given" (-400) for a job
    // without parameters, "command unknown" (-404) for a path not in the table. Never fails otherwise.
    JobResult ProcessJob(const QELJob& job) const;

    // Returns whether the request's path (in any case, as ProcessJob reads it) is bound to the
    // operation: what the test of the table's wiring asks of each path.
    template <class Object>
    bool Routes(std::string_view request, Operation<Object> operation) const {
        const auto* bound = std::any_cast<Operation<Object>>(boundOperation(request));
        return bound != nullptr && *bound == operation;
    }
    // Returns every path of the table, in no order.
    std::vector<std::string> Paths() const;

private:
    struct PathHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };

    // A path's call, and the operation it calls kept for Routes.
    struct route {
        handlerFunc call;
        std::any operation;
    };

    void addPaths();
    template <class Object>
    void add(std::string path, Object& object, Operation<Object> operation) {
        httpHandlers.emplace(std::move(path), route{[&object, operation](const HTTPParams& params, const QELJob& job) {
                                                        return (object.*operation)(params, job);
                                                    },
                                                    operation});
    }
    // Returns the operation the request's path is bound to, or null.
    const std::any* boundOperation(std::string_view request) const;

    std::shared_ptr<command::Commands> commands_;
    std::unordered_map<std::string, route, PathHash, std::equal_to<>> httpHandlers;
    internal::apiAgeGroups ageGroups;
    internal::apiArchives archives;
    internal::apiBackup backup;
    internal::apiBibRanges bibRanges;
    internal::apiChat chat;
    internal::apiChipFile chipfile;
    internal::apiContests contests;
    internal::apiCustomFields customFields;
    internal::apiData data;
    internal::apiDependencies dependencies;
    internal::apiEntryFees entryFees;
    internal::apiExporters exporters;
    internal::apiFile fileApi;
    internal::apiForwarding forwarding;
    internal::apiGroupTimes groupTimes;
    internal::apiHistory history;
    internal::apiInvoices invoices;
    internal::apiInformation information;
    internal::apiOverwriteValues overwriteValues;
    internal::apiParticipants participants;
    internal::apiRankings rankings;
    internal::apiRawData rawData;
    internal::apiRawDataRules rawDataRules;
    internal::apiRegistration registration;
    internal::apiResults results;
    internal::apiSettings settings;
    internal::apiSplits splits;
    internal::apiStatistics statistics;
    internal::apiTable table;
    internal::apiTeamScores teamScores;
    internal::apiTimes times;
    internal::apiTimingPointRules timingPointRules;
    internal::apiTimingPoints timingPoints;
    internal::apiVouchers vouchers;
    internal::apiWebHooks webhooks;
    internal::apiUserFields userFields;
    internal::apiTriggers triggers;
};

// Returns the dispatcher of the open event's command layer. Nothing can fail.
inline std::shared_ptr<HTTPAPI> NewHTTPAPI(std::shared_ptr<command::Commands> commands) {
    return std::make_shared<HTTPAPI>(std::move(commands));
}

}  // namespace qelserver::events::api
