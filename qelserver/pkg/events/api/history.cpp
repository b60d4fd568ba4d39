#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "eventmodel/datetime/datetime.h"
#include "eventmodel/history.h"
#include "lib/helpers/jsontext.h"
#include "lib/helpers/text.h"
#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"

namespace qelserver::events::api::internal {

namespace {

namespace errors = lib::log::errors;

errors::Error invalidHistoryBody() { return errors::New("invalid request body", errors::ErrNo{-400}); }

// The filter of the body when the job has one, else of the query's filter parameters.
errors::Error historyFilter(const HTTPParams& params, const QELJob& job, eventmodel::HistoryFilter& f) {
    if (!job.DataBytes.empty()) {
        if (!eventmodel::record::ReadJSON(job.DataBytes, f)) return invalidHistoryBody();
        return {};
    }
    if (const auto pid = params.GetInt("pid"); pid != 0) f.Participant.ID = std::vector<std::int64_t>{pid};
    if (const auto contest = params.GetInt("contest"); contest != 0)
        f.Participant.Contest = std::vector<std::int64_t>{contest};
    f.Participant.Expression = params.GetString("filter");
    if (std::string field = params.GetString("field"); !field.empty())
        f.Field = std::vector<std::string>{std::move(field)};
    for (const auto& [key, into] : {std::pair{"datefrom", &f.From}, std::pair{"dateto", &f.To}}) {
        const std::string text = params.GetString(key);
        if (text.empty()) continue;
        auto t = eventmodel::datetime::Parse(text);
        if (!t) return errors::New(std::string("parse ") + key + ": invalid date format", errors::ErrNo{-400});
        *into = *t;
    }
    return {};
}

// The "array" form of the entries: per entry Bib, DateTime (whole seconds, the event's offset),
// FieldName, the old and new value's text, User, Application, ID and PartID.
std::string historyArray(const std::vector<eventmodel::HistoryEntry>& entries) {
    std::string out;
    out.reserve(entries.size() * 100 + 2);
    out += '[';
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        if (i) out += ',';
        out += '[';
        out += std::to_string(e.Bib);
        out += ",\"";
        eventmodel::record::Timestamp whole = e.DateTime;
        whole.nanos = 0;
        eventmodel::record::AppendRFC3339(out, whole);
        out += "\",";
        lib::helpers::AddJSONStringToBuilder(out, e.FieldName);
        out += ',';
        lib::helpers::AddJSONStringToBuilder(out, e.OldValue.toString());
        out += ',';
        lib::helpers::AddJSONStringToBuilder(out, e.NewValue.toString());
        out += ',';
        lib::helpers::AddJSONStringToBuilder(out, e.User);
        out += ',';
        lib::helpers::AddJSONStringToBuilder(out, e.Application);
        out += ',';
        out += std::to_string(e.ID);
        out += ',';
        out += std::to_string(e.PartID);
        out += ']';
    }
    out += ']';
    return out;
}

}  // namespace

JobResult apiHistory::Get(const HTTPParams& params, const QELJob& job) {
    eventmodel::HistoryFilter f;
    if (auto err = historyFilter(params, job, f)) return job.RespondError(err);
    auto entries = cmd.History.Get(&f, params.GetInt("limit"), params.GetInt("offset"), params.GetString("orderBy"));
    if (!entries) return job.RespondError(entries.error());
    if (lib::helpers::ToLower(params.GetString("format")) == "array") return job.RespondJSON(historyArray(*entries));
    return job.RespondObject(*entries);
}

JobResult apiHistory::GetIDs(const HTTPParams& params, const QELJob& job) {
    eventmodel::HistoryFilter f;
    if (auto err = historyFilter(params, job, f)) return job.RespondError(err);
    auto entries = cmd.History.Get(&f, params.GetInt("limit"), params.GetInt("offset"), params.GetString("orderBy"));
    if (!entries) return job.RespondError(entries.error());
    std::string out = "[";
    for (std::size_t i = 0; i < entries->size(); ++i) out.append(i ? "," : "").append(std::to_string((*entries)[i].ID));
    out += ']';
    return job.RespondJSON(std::move(out));
}

JobResult apiHistory::Delete(const HTTPParams& params, const QELJob& job) {
    eventmodel::HistoryFilter f;
    if (auto err = historyFilter(params, job, f)) return job.RespondError(err);
    return job.RespondError(cmd.History.Delete(&f, job));
}

JobResult apiHistory::Count(const HTTPParams& params, const QELJob& job) {
    eventmodel::HistoryFilter f;
    if (auto err = historyFilter(params, job, f)) return job.RespondError(err);
    auto n = cmd.History.Count(&f);
    if (!n) return job.RespondError(n.error());
    return job.RespondJSON(std::to_string(*n));
}

JobResult apiHistory::Revert(const HTTPParams&, const QELJob& job) {
    const auto body = nlohmann::json::parse(job.DataBytes, nullptr, false);
    if (!body.is_array()) return job.RespondError(invalidHistoryBody());
    std::vector<std::int64_t> ids;
    ids.reserve(body.size());
    for (const auto& id : body) {
        if (!id.is_number_integer()) return job.RespondError(invalidHistoryBody());
        ids.push_back(id.get<std::int64_t>());
    }
    return job.RespondError(cmd.History.Revert(ids, job));
}

}  // namespace qelserver::events::api::internal
