// handlers: the handler objects of the path table, one per area of the event, and the code their
// operations share. Each object holds the event's command layer (apiInformation holds nothing: its
// data belongs to no event); its operations live in the area's own file (agegroups.cpp, part paths in
// participants.cpp, ...). An operation not built yet answers "<path>: not implemented" (-501).
//
//   JobResult apiContests::Save(const HTTPParams& params, const QELJob& job) {
//     eventmodel::Contest c;
//     if (auto err = DecodeJSON(job.DataBytes, c)) return job.RespondError(err);   // -400
//     return job.RespondError(cmd.Contests.Save(c, params.GetInt("oldID"), job));    // 0 and no body
//   }
//
// Answers: job.RespondObject / RespondJSON (1, JSON), RespondObjectOrErr (the error or the JSON),
// RespondText (2, text), RespondError (the error; no error gives 0 with an empty body, the answer of a
// write).
#pragma once

#include <string_view>
#include <vector>

#include "eventmodel/record/record.h"
#include "eventmodel/record/texts.h"
#include "lib/helpers/httpparams.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"

namespace qelserver::events::command {
class Commands;
}

namespace qelserver::events::api::internal {

using lib::helpers::HTTPParams;
using lib::qelbase::job::JobResult;
using lib::qelbase::job::QELJob;

// Returns the error of a body or JSON parameter that does not decode: "could not unmarshall JSON: "
// followed by the decoder's message, code -400.
lib::log::errors::Error UnmarshalError(const lib::log::errors::Error& cause);
using eventmodel::record::TextsJSON;

// Reads the JSON object into the record: keys without regard to case, unknown keys skipped, missing
// ones keep the record's values. Returns UnmarshalError of a failure.
template <eventmodel::record::Record T>
lib::log::errors::Error DecodeJSON(std::string_view json, T& into) {
    if (auto r = eventmodel::record::ReadJSON(json, into); !r) return UnmarshalError(r.error());
    return {};
}
// Reads the JSON array (or null) into a list of records, each from a default one.
template <eventmodel::record::Record T>
lib::log::errors::Error DecodeJSON(std::string_view json, std::vector<T>& into) {
    auto r = eventmodel::record::ListFromJSON<T>(json);
    if (!r) return UnmarshalError(r.error());
    into = std::move(*r);
    return {};
}

// "agegroups/..." (agegroups.cpp)
class apiAgeGroups {
public:
    explicit apiAgeGroups(command::Commands& cmd) : cmd(cmd) {}
    JobResult Get(const HTTPParams& params, const QELJob& job);
    JobResult Delete(const HTTPParams& params, const QELJob& job);
    JobResult Save(const HTTPParams& params, const QELJob& job);
    JobResult Reassign(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "archives/..." (archives.cpp)
class apiArchives {
public:
    explicit apiArchives(command::Commands& cmd) : cmd(cmd) {}
    JobResult CreateNewRegNo(const HTTPParams& params, const QELJob& job);
    JobResult GetMatches(const HTTPParams& params, const QELJob& job);
    JobResult GetEntry(const HTTPParams& params, const QELJob& job);
    JobResult GetParticipations(const HTTPParams& params, const QELJob& job);
    JobResult Download(const HTTPParams& params, const QELJob& job);
    JobResult Remove(const HTTPParams& params, const QELJob& job);
    JobResult Create(const HTTPParams& params, const QELJob& job);
    JobResult Write(const HTTPParams& params, const QELJob& job);
    JobResult Import(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "backup/..." (backup.cpp)
class apiBackup {
public:
    explicit apiBackup(command::Commands& cmd) : cmd(cmd) {}
    JobResult Active(const HTTPParams& params, const QELJob& job);
    JobResult Start(const HTTPParams& params, const QELJob& job);
    JobResult Restart(const HTTPParams& params, const QELJob& job);
    JobResult Stop(const HTTPParams& params, const QELJob& job);
    JobResult Info(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "bibranges/..." (bibranges.cpp)
class apiBibRanges {
public:
    explicit apiBibRanges(command::Commands& cmd) : cmd(cmd) {}
    JobResult Get(const HTTPParams& params, const QELJob& job);
    JobResult Delete(const HTTPParams& params, const QELJob& job);
    JobResult Save(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "chat/..." (chat.cpp)
class apiChat {
public:
    explicit apiChat(command::Commands& cmd) : cmd(cmd) {}
    JobResult GetMessages(const HTTPParams& params, const QELJob& job);
    JobResult GetUsers(const HTTPParams& params, const QELJob& job);
    JobResult PostMessage(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "chipfile/..." (chipfile.cpp)
class apiChipFile {
public:
    explicit apiChipFile(command::Commands& cmd) : cmd(cmd) {}
    JobResult Get(const HTTPParams& params, const QELJob& job);
    JobResult Clear(const HTTPParams& params, const QELJob& job);
    JobResult Save(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "contests/..." (contests.cpp)
class apiContests {
public:
    explicit apiContests(command::Commands& cmd) : cmd(cmd) {}
    JobResult Get(const HTTPParams& params, const QELJob& job);
    JobResult Delete(const HTTPParams& params, const QELJob& job);
    JobResult Save(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "fields/..." (customfields.cpp)
class apiCustomFields {
public:
    explicit apiCustomFields(command::Commands& cmd) : cmd(cmd) {}
    JobResult Get(const HTTPParams& params, const QELJob& job);
    JobResult Delete(const HTTPParams& params, const QELJob& job);
    JobResult Save(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "data/..." (data.cpp)
class apiData {
public:
    explicit apiData(command::Commands& cmd) : cmd(cmd) {}
    JobResult Count(const HTTPParams& params, const QELJob& job);
    JobResult List(const HTTPParams& params, const QELJob& job);
    JobResult Transformation(const HTTPParams& params, const QELJob& job);
    JobResult Eval(const HTTPParams& params, const QELJob& job);
    JobResult TrackingData(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "dependencies/..." (dependencies.cpp)
class apiDependencies {
public:
    explicit apiDependencies(command::Commands& cmd) : cmd(cmd) {}
    JobResult CircularReferences(const HTTPParams& params, const QELJob& job);
    JobResult Show(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "entryfees/..." (entryfees.cpp)
class apiEntryFees {
public:
    explicit apiEntryFees(command::Commands& cmd) : cmd(cmd) {}
    JobResult Get(const HTTPParams& params, const QELJob& job);
    JobResult Delete(const HTTPParams& params, const QELJob& job);
    JobResult Save(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "exporters/..." (exporters.cpp)
class apiExporters {
public:
    explicit apiExporters(command::Commands& cmd) : cmd(cmd) {}
    JobResult Get(const HTTPParams& params, const QELJob& job);
    JobResult Delete(const HTTPParams& params, const QELJob& job);
    JobResult Save(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "file/..." (file.cpp)
class apiFile {
public:
    explicit apiFile(command::Commands& cmd) : cmd(cmd) {}
    JobResult ModJobID(const HTTPParams& params, const QELJob& job);
    JobResult ModJobIDs(const HTTPParams& params, const QELJob& job);
    JobResult Rescore(const HTTPParams& params, const QELJob& job);
    JobResult ServerTime(const HTTPParams& params, const QELJob& job);
    JobResult TimeInfo(const HTTPParams& params, const QELJob& job);
    JobResult CompactRepair(const HTTPParams& params, const QELJob& job);
    JobResult CheckExpression(const HTTPParams& params, const QELJob& job);
    JobResult Info(const HTTPParams& params, const QELJob& job);
    JobResult SetDecoderTime(const HTTPParams& params, const QELJob& job);
    JobResult DecoderTime(const HTTPParams& params, const QELJob& job);
    JobResult MultiRequest(const HTTPParams& params, const QELJob& job);
    JobResult QELVersion(const HTTPParams& params, const QELJob& job);
    JobResult SetCheckedOut(const HTTPParams& params, const QELJob& job);
    JobResult SetCheckedIn(const HTTPParams& params, const QELJob& job);
    JobResult Rights(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "forwarding/..." (forwarding.cpp)
class apiForwarding {
public:
    explicit apiForwarding(command::Commands& cmd) : cmd(cmd) {}
    JobResult Active(const HTTPParams& params, const QELJob& job);
    JobResult Start(const HTTPParams& params, const QELJob& job);
    JobResult Restart(const HTTPParams& params, const QELJob& job);
    JobResult Stop(const HTTPParams& params, const QELJob& job);
    JobResult Info(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "grouptimes/..." (grouptimes.cpp)
class apiGroupTimes {
public:
    explicit apiGroupTimes(command::Commands& cmd) : cmd(cmd) {}
    JobResult Get(const HTTPParams& params, const QELJob& job);
    JobResult Save(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "history/..." (history.cpp)
class apiHistory {
public:
    explicit apiHistory(command::Commands& cmd) : cmd(cmd) {}
    JobResult Get(const HTTPParams& params, const QELJob& job);
    JobResult GetIDs(const HTTPParams& params, const QELJob& job);
    JobResult Delete(const HTTPParams& params, const QELJob& job);
    JobResult Count(const HTTPParams& params, const QELJob& job);
    JobResult Revert(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "invoices/..." (invoices.cpp)
class apiInvoices {
public:
    explicit apiInvoices(command::Commands& cmd) : cmd(cmd) {}
    JobResult Preview(const HTTPParams& params, const QELJob& job);
    JobResult Create(const HTTPParams& params, const QELJob& job);
    JobResult Recreate(const HTTPParams& params, const QELJob& job);
    JobResult Get(const HTTPParams& params, const QELJob& job);
    JobResult GetWithDetails(const HTTPParams& params, const QELJob& job);
    JobResult PayRefMap(const HTTPParams& params, const QELJob& job);
    JobResult Details(const HTTPParams& params, const QELJob& job);
    JobResult Reverse(const HTTPParams& params, const QELJob& job);
    JobResult Delete(const HTTPParams& params, const QELJob& job);
    JobResult Sent(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "information/..." (information.cpp)
class apiInformation {
public:
    JobResult GetSex(const HTTPParams& params, const QELJob& job);
    JobResult AddFirstName(const HTTPParams& params, const QELJob& job);
    JobResult FrequentNames(const HTTPParams& params, const QELJob& job);
    JobResult GetZIP(const HTTPParams& params, const QELJob& job);
    JobResult GetCity(const HTTPParams& params, const QELJob& job);
    JobResult GetCities(const HTTPParams& params, const QELJob& job);
    JobResult GetBanks(const HTTPParams& params, const QELJob& job);
    JobResult Countries(const HTTPParams& params, const QELJob& job);
};

// "overwritevalues/..." (overwritevalues.cpp)
class apiOverwriteValues {
public:
    explicit apiOverwriteValues(command::Commands& cmd) : cmd(cmd) {}
    JobResult Count(const HTTPParams& params, const QELJob& job);
    JobResult Delete(const HTTPParams& params, const QELJob& job);
    JobResult Save(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "part/..." (participants.cpp)
class apiParticipants {
public:
    explicit apiParticipants(command::Commands& cmd) : cmd(cmd) {}
    JobResult GetFields(const HTTPParams& params, const QELJob& job);
    JobResult GetFieldsWithChanges(const HTTPParams& params, const QELJob& job);
    JobResult SaveValue(const HTTPParams& params, const QELJob& job);
    JobResult SaveExpression(const HTTPParams& params, const QELJob& job);
    JobResult SaveValueArray(const HTTPParams& params, const QELJob& job);
    JobResult SaveFields(const HTTPParams& params, const QELJob& job);
    JobResult Delete(const HTTPParams& params, const QELJob& job);
    JobResult ResetIDs(const HTTPParams& params, const QELJob& job);
    JobResult New(const HTTPParams& params, const QELJob& job);
    JobResult EntryFee(const HTTPParams& params, const QELJob& job);
    JobResult CreateBlanks(const HTTPParams& params, const QELJob& job);
    JobResult SwapBibs(const HTTPParams& params, const QELJob& job);
    JobResult ResetBibs(const HTTPParams& params, const QELJob& job);
    JobResult ReassignBibs(const HTTPParams& params, const QELJob& job);
    JobResult DataManipulation(const HTTPParams& params, const QELJob& job);
    JobResult ClearBankInformation(const HTTPParams& params, const QELJob& job);
    JobResult ImportQEL(const HTTPParams& params, const QELJob& job);
    JobResult Import(const HTTPParams& params, const QELJob& job);
    JobResult FreeBib(const HTTPParams& params, const QELJob& job);
    JobResult FreeBibInRange(const HTTPParams& params, const QELJob& job);
    JobResult BibRanges(const HTTPParams& params, const QELJob& job);
    JobResult ForbiddenBibs(const HTTPParams& params, const QELJob& job);
    JobResult FrequentClubs(const HTTPParams& params, const QELJob& job);
    JobResult Search(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "ranks/..." (rankings.cpp)
class apiRankings {
public:
    explicit apiRankings(command::Commands& cmd) : cmd(cmd) {}
    JobResult Get(const HTTPParams& params, const QELJob& job);
    JobResult Delete(const HTTPParams& params, const QELJob& job);
    JobResult Save(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "rawdata/..." (rawdata.cpp)
class apiRawData {
public:
    explicit apiRawData(command::Commands& cmd) : cmd(cmd) {}
    JobResult SetInvalid(const HTTPParams& params, const QELJob& job);
    JobResult DeleteID(const HTTPParams& params, const QELJob& job);
    JobResult Delete(const HTTPParams& params, const QELJob& job);
    JobResult SetInvalidBatch(const HTTPParams& params, const QELJob& job);
    JobResult SetTimingPointBatch(const HTTPParams& params, const QELJob& job);
    JobResult Get(const HTTPParams& params, const QELJob& job);
    JobResult Export(const HTTPParams& params, const QELJob& job);
    JobResult Count(const HTTPParams& params, const QELJob& job);
    JobResult DistinctValues(const HTTPParams& params, const QELJob& job);
    JobResult AddManual(const HTTPParams& params, const QELJob& job);
    JobResult Copy(const HTTPParams& params, const QELJob& job);
    JobResult GetIntervals(const HTTPParams& params, const QELJob& job);
    JobResult Swap(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "rawdatarules/..." (rawdatarules.cpp)
class apiRawDataRules {
public:
    explicit apiRawDataRules(command::Commands& cmd) : cmd(cmd) {}
    JobResult Get(const HTTPParams& params, const QELJob& job);
    JobResult Delete(const HTTPParams& params, const QELJob& job);
    JobResult Save(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "registration/..." (registration.cpp)
class apiRegistration {
public:
    explicit apiRegistration(command::Commands& cmd) : cmd(cmd) {}
    JobResult Request(const HTTPParams& params, const QELJob& job);
    JobResult Request2(const HTTPParams& params, const QELJob& job);
    JobResult Count(const HTTPParams& params, const QELJob& job);
    JobResult CountPartAndDummies(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "results/..." (results.cpp)
class apiResults {
public:
    explicit apiResults(command::Commands& cmd) : cmd(cmd) {}
    JobResult Get(const HTTPParams& params, const QELJob& job);
    JobResult Delete(const HTTPParams& params, const QELJob& job);
    JobResult Save(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "settings/..." (settings.cpp)
class apiSettings {
public:
    explicit apiSettings(command::Commands& cmd) : cmd(cmd) {}
    JobResult GetSettings(const HTTPParams& params, const QELJob& job);
    JobResult GetSetting(const HTTPParams& params, const QELJob& job);
    JobResult GetSettingBinary(const HTTPParams& params, const QELJob& job);
    JobResult SaveSettings(const HTTPParams& params, const QELJob& job);
    JobResult SaveSetting(const HTTPParams& params, const QELJob& job);
    JobResult SaveSettingBinary(const HTTPParams& params, const QELJob& job);
    JobResult DeleteSetting(const HTTPParams& params, const QELJob& job);
    JobResult ExternalSettingsVersionIDs(const HTTPParams& params, const QELJob& job);
    JobResult SettingNamesByPrefix(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "splits/..." (splits.cpp)
class apiSplits {
public:
    explicit apiSplits(command::Commands& cmd) : cmd(cmd) {}
    JobResult Get(const HTTPParams& params, const QELJob& job);
    JobResult Delete(const HTTPParams& params, const QELJob& job);
    JobResult Save(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "statistics/..." (statistics.cpp)
class apiStatistics {
public:
    explicit apiStatistics(command::Commands& cmd) : cmd(cmd) {}
    JobResult ContestStatistic(const HTTPParams& params, const QELJob& job);
    JobResult ResultStatistic(const HTTPParams& params, const QELJob& job);
    JobResult ResultsStatistic(const HTTPParams& params, const QELJob& job);
    JobResult EntryFeeStatistic(const HTTPParams& params, const QELJob& job);
    JobResult SplitsReadRates(const HTTPParams& params, const QELJob& job);
    JobResult SplitsMinMax(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "table/..." (table.cpp)
class apiTable {
public:
    explicit apiTable(command::Commands& cmd) : cmd(cmd) {}
    JobResult Get(const HTTPParams& params, const QELJob& job);
    JobResult Save(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "teamscores/..." (teamscores.cpp)
class apiTeamScores {
public:
    explicit apiTeamScores(command::Commands& cmd) : cmd(cmd) {}
    JobResult Get(const HTTPParams& params, const QELJob& job);
    JobResult Delete(const HTTPParams& params, const QELJob& job);
    JobResult Save(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "times/..." (times.cpp)
class apiTimes {
public:
    explicit apiTimes(command::Commands& cmd) : cmd(cmd) {}
    JobResult AddNew(const HTTPParams& params, const QELJob& job);
    JobResult Add(const HTTPParams& params, const QELJob& job);
    JobResult Delete(const HTTPParams& params, const QELJob& job);
    JobResult Swap2(const HTTPParams& params, const QELJob& job);
    JobResult SingleStart(const HTTPParams& params, const QELJob& job);
    JobResult RandomTimes(const HTTPParams& params, const QELJob& job);
    JobResult Copy(const HTTPParams& params, const QELJob& job);
    JobResult Interpolate(const HTTPParams& params, const QELJob& job);
    JobResult Count(const HTTPParams& params, const QELJob& job);
    JobResult Get(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "timingpointrules/..." (timingpointrules.cpp)
class apiTimingPointRules {
public:
    explicit apiTimingPointRules(command::Commands& cmd) : cmd(cmd) {}
    JobResult Get(const HTTPParams& params, const QELJob& job);
    JobResult Delete(const HTTPParams& params, const QELJob& job);
    JobResult Save(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "timingpoints/..." (timingpoints.cpp)
class apiTimingPoints {
public:
    explicit apiTimingPoints(command::Commands& cmd) : cmd(cmd) {}
    JobResult Get(const HTTPParams& params, const QELJob& job);
    JobResult Delete(const HTTPParams& params, const QELJob& job);
    JobResult Save(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "vouchers/..." (vouchers.cpp)
class apiVouchers {
public:
    explicit apiVouchers(command::Commands& cmd) : cmd(cmd) {}
    JobResult Get(const HTTPParams& params, const QELJob& job);
    JobResult Delete(const HTTPParams& params, const QELJob& job);
    JobResult Save(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "webhooks/..." (webhooks.cpp)
class apiWebHooks {
public:
    explicit apiWebHooks(command::Commands& cmd) : cmd(cmd) {}
    JobResult Get(const HTTPParams& params, const QELJob& job);
    JobResult Delete(const HTTPParams& params, const QELJob& job);
    JobResult Save(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "userdefinedfields/..." (userfields.cpp)
class apiUserFields {
public:
    explicit apiUserFields(command::Commands& cmd) : cmd(cmd) {}
    JobResult Get(const HTTPParams& params, const QELJob& job);
    JobResult Set(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

// "trigger/..." (triggers.cpp)
class apiTriggers {
public:
    explicit apiTriggers(command::Commands& cmd) : cmd(cmd) {}
    JobResult Create(const HTTPParams& params, const QELJob& job);
    JobResult Update(const HTTPParams& params, const QELJob& job);
    JobResult Delete(const HTTPParams& params, const QELJob& job);
    JobResult Replay(const HTTPParams& params, const QELJob& job);

    command::Commands& cmd;
};

}  // namespace qelserver::events::api::internal
