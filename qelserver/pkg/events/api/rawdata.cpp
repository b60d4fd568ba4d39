// "rawdata/...": reading, exporting and correcting stored passings.
#include <string>
#include <vector>

#include "eventmodel/variant/json.h"
#include "lib/helpers/lists.h"
#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"

namespace qelserver::events::api::internal {

namespace {

namespace errors = lib::log::errors;
using eventmodel::RawDataFilter;

// The raw-data fields an export without "fields" writes.
const std::vector<std::string>& rawDefaultExportFields() {
    static const std::vector<std::string> fields = {
        "RD_ID",          "RD_Bib",           "RD_TimingPoint", "RD_Result",  "RD_Invalid",      "RD_Transponder",
        "RD_Time",        "RD_Latitude",      "RD_Longitude",   "RD_Hits",    "RD_RSSI",         "RD_Battery",
        "RD_Temperature", "RD_WakeupCounter", "RD_LoopID",      "RD_Channel", "RD_InternalData", "RD_StatusFlags",
        "RD_DeviceID",    "RD_DeviceName",    "RD_OrderID",     "RD_Port",    "RD_IsMarker",     "RD_FileNo",
        "RD_PassingNo",   "RD_Customer",      "RD_Received",    "RD_UTCTime"};
    return fields;
}

errors::Error rawBadRequest(std::string msg) { return errors::New(std::move(msg), errors::ErrNo{-400}); }

// Appends " AND "-joined conditions as the participant filter of the reading and deleting paths do.
void rawAndCondition(std::string& filter, std::string condition) {
    filter = filter.empty() ? std::move(condition) : "(" + filter + ") AND " + condition;
}

// The participant filter of "filter", "bib" and "pid".
std::string rawParticipantFilter(const HTTPParams& params) {
    std::string filter = params.GetString("filter");
    if (const std::int64_t bib = params.GetInt("bib"); bib != 0)
        rawAndCondition(filter, "[Bib]=" + std::to_string(bib));
    if (const std::int64_t pid = params.GetInt("pid"); pid != 0) rawAndCondition(filter, "[ID]=" + std::to_string(pid));
    return filter;
}

// Reads "rdFilter" (absent or empty: no restriction); a failure says what the decoder found.
errors::Error rawRecordFilter(const HTTPParams& params, RawDataFilter& into) {
    const std::string text = params.GetString("rdFilter");
    if (text.empty()) return {};
    return DecodeJSON(text, into);
}

}  // namespace

JobResult apiRawData::SetInvalid(const HTTPParams& params, const QELJob& job) {
    const std::int64_t id = params.GetInt("id");
    if (id <= 0) return job.RespondError(rawBadRequest("no id given"));
    return job.RespondError(cmd.RawData.SetInvalid(id, params.GetBool("invalid"), job));
}

JobResult apiRawData::DeleteID(const HTTPParams& params, const QELJob& job) {
    const std::int64_t id = params.GetInt("id");
    if (id <= 0) return job.RespondError(rawBadRequest("no id given"));
    return job.RespondError(cmd.RawData.DeleteID(id, job));
}

JobResult apiRawData::Delete(const HTTPParams& params, const QELJob& job) {
    RawDataFilter filter;
    if (auto err = rawRecordFilter(params, filter)) return job.RespondError(err);
    return job.RespondError(cmd.RawData.Delete(rawParticipantFilter(params), job, filter));
}

JobResult apiRawData::SetInvalidBatch(const HTTPParams& params, const QELJob& job) {
    RawDataFilter filter;
    if (auto err = rawRecordFilter(params, filter)) return job.RespondError(err);
    return job.RespondError(
        cmd.RawData.SetInvalidBatch(params.GetBool("invalid"), params.GetString("filter"), job, filter));
}

JobResult apiRawData::SetTimingPointBatch(const HTTPParams& params, const QELJob& job) {
    const std::string timingPoint = params.GetString("timingPoint");
    if (timingPoint.empty()) return job.RespondError(rawBadRequest("no timingPoint given"));
    RawDataFilter filter;
    const std::string text = params.GetString("rdFilter");
    if (!text.empty()) {
        if (auto r = eventmodel::record::ReadJSON(text, filter); !r)
            return job.RespondError(errors::WithErrNo(errors::WithMsg(r.error(), "could not unmarshal JSON"), -400));
    }
    return job.RespondError(cmd.RawData.SetTimingPointBatch(timingPoint, params.GetString("filter"), job, filter));
}

JobResult apiRawData::Get(const HTTPParams& params, const QELJob& job) {
    RawDataFilter filter;
    if (auto err = rawRecordFilter(params, filter)) return job.RespondError(err);
    auto rows =
        cmd.RawData.Get(rawParticipantFilter(params), lib::helpers::SplitFieldList(params.GetString("addfields")),
                        params.GetInt("firstRow"), params.GetInt("maxRows"), params.GetString("sortby"), filter);
    if (!rows) return job.RespondError(rows.error());
    if (!rows->has_value()) return job.RespondJSON("null");
    return job.RespondObject(**rows);
}

JobResult apiRawData::Export(const HTTPParams& params, const QELJob& job) {
    RawDataFilter filter;
    if (auto err = rawRecordFilter(params, filter)) return job.RespondError(err);
    std::vector<std::string> fields = lib::helpers::SplitFieldList(params.GetString("fields"));
    if (fields.empty()) fields = rawDefaultExportFields();
    auto rows = cmd.RawData.Export(rawParticipantFilter(params), fields, params.GetString("sortby"), filter);
    if (!rows) return job.RespondError(rows.error());
    if (!rows->has_value()) return job.RespondJSON("null");
    std::string out = "[";
    for (std::size_t i = 0; i < (*rows)->size(); ++i) {
        if (i) out += ',';
        out += '[';
        const auto& row = (**rows)[i];
        for (std::size_t k = 0; k < row.size(); ++k) {
            if (k) out += ',';
            eventmodel::variant::AppendJSON(out, row[k]);
        }
        out += ']';
    }
    out += ']';
    return job.RespondJSON(std::move(out));
}

JobResult apiRawData::Count(const HTTPParams& params, const QELJob& job) {
    RawDataFilter filter;
    if (auto err = rawRecordFilter(params, filter)) return job.RespondError(err);
    auto n = cmd.RawData.Count(rawParticipantFilter(params), filter);
    if (!n) return job.RespondError(n.error());
    return job.RespondJSON(std::to_string(*n));
}

JobResult apiRawData::DistinctValues(const HTTPParams&, const QELJob& job) {
    auto values = cmd.RawData.DistinctValues();
    if (!values) return job.RespondError(values.error());
    return job.RespondObject(*values);
}

JobResult apiRawData::AddManual(const HTTPParams& params, const QELJob& job) {
    const std::string timingPoint = params.GetString("timingPoint");
    const auto time = params.GetDecimal("time");
    const std::int64_t bib = params.GetInt("bib");
    if (bib == -1) return job.RespondError(cmd.RawData.AddMarkerManual(timingPoint, time, job));
    auto pid = cmd.Participants.GetPIDFromBibOrID(bib, params.GetInt("pid"), true);
    if (!pid) return job.RespondError(pid.error());
    return job.RespondError(cmd.RawData.AddManual(timingPoint, *pid, time, params.GetBool("addT0"), job));
}

JobResult apiRawData::Copy(const HTTPParams& params, const QELJob& job) {
    auto from = cmd.Participants.GetPIDFromBibOrID(params.GetInt("bibFrom"), params.GetInt("pidFrom"), true);
    if (!from) return job.RespondError(from.error());
    auto to = cmd.Participants.GetPIDFromBibOrID(params.GetInt("bibTo"), params.GetInt("pidTo"), true);
    if (!to) return job.RespondError(to.error());
    return job.RespondError(cmd.RawData.Copy(*from, *to, job));
}

JobResult apiRawData::GetIntervals(const HTTPParams& params, const QELJob& job) {
    RawDataFilter filter;
    if (const std::string tp = params.GetString("timingpoint"); !tp.empty()) filter.TimingPoint = std::vector{tp};
    auto rows = cmd.RawData.GetIntervals(params.GetInt("QuantileStart"), params.GetInt("QuantileEnd"), filter);
    if (!rows) return job.RespondError(rows.error());
    std::string out = "[";
    for (std::size_t i = 0; i < rows->size(); ++i) {
        const auto& row = (*rows)[i];
        if (i) out += ',';
        out += '[' + std::to_string(row.Contest) + ',';
        row.From.MarshalJSON(out);
        out += ',';
        row.To.MarshalJSON(out);
        out += ']';
    }
    out += ']';
    return job.RespondJSON(std::move(out));
}

JobResult apiRawData::Swap(const HTTPParams& params, const QELJob& job) {
    auto a = cmd.Participants.GetPIDFromBibOrID(params.GetInt("bib1"), params.GetInt("pid1"), true);
    if (!a) return job.RespondError(a.error());
    auto b = cmd.Participants.GetPIDFromBibOrID(params.GetInt("bib2"), params.GetInt("pid2"), true);
    if (!b) return job.RespondError(b.error());
    return job.RespondError(cmd.RawData.Swap(*a, *b, job));
}

}  // namespace qelserver::events::api::internal
