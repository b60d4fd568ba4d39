// "part/...": participants read, saved, created, deleted, renumbered, imported and searched.
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "eventmodel/variant/json.h"
#include "lib/helpers/lists.h"
#include "lib/helpers/text.h"
#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"
#include "qelserver/pkg/events/command/entities/wire.h"

namespace qelserver::events::api::internal {

namespace {

namespace errors = lib::log::errors;
namespace variant = eventmodel::variant;
using command::participantscmd::PartID;
using command::participantscmd::SaveFieldsRecord;
using PartJSON = nlohmann::json;
using Variant = eventmodel::variant::Variant;

errors::Error partBadRequest(std::string msg) { return errors::New(std::move(msg), errors::ErrNo{-400}); }

errors::Error partUnmarshalError(const std::exception& e) { return UnmarshalError(errors::New(e.what())); }

// Returns the member of the object whose key equals the name but for ASCII letter case (the exact
// key first), or null.
const PartJSON* partMember(const PartJSON& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    if (auto it = object.find(name); it != object.end()) return &*it;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string& key = it.key();
        if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return &*it;
    }
    return nullptr;
}

// Returns the whole number of a member that must be one (missing or null: 0).
errors::Result<std::int64_t> partInt(const PartJSON* v, std::string_view name) {
    if (v == nullptr || v->is_null()) return 0;
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return std::unexpected(UnmarshalError(errors::New(std::string(name) + " is no whole number")));
}

// Returns the map of one JSON object of field name -> value; null reads as an empty map.
errors::Result<variant::VariantMap> partFieldMap(const PartJSON& object) {
    variant::VariantMap out;
    if (object.is_null()) return out;
    if (!object.is_object()) return std::unexpected(UnmarshalError(errors::New("a record is no JSON object")));
    for (auto it = object.begin(); it != object.end(); ++it) out[it.key()] = variant::ToVariant(it.value());
    return out;
}

// Returns the optional JSON object of the body as field values (none for an empty body).
errors::Result<std::optional<variant::VariantMap>> partBodyChanges(std::string_view body) {
    if (lib::helpers::TrimSpace(body).empty()) return std::nullopt;
    variant::VariantMap changes;
    if (auto r = changes.UnmarshalJSON(body); !r) return std::unexpected(UnmarshalError(r.error()));
    return changes;
}

// Returns the participant the "bib" or "pid" parameters name (0 for neither unless required).
errors::Result<PartID> partParticipant(command::Commands& cmd, const HTTPParams& params, bool required,
                                       std::string_view suffix = "") {
    return cmd.Participants.GetPIDFromBibOrID(params.GetInt("bib" + std::string(suffix)),
                                              params.GetInt("pid" + std::string(suffix)), required);
}

// Returns the JSON list of the values, or null when there are none.
template <class T, class Append>
std::string partListOrNull(const std::vector<T>& items, Append&& append) {
    if (items.empty()) return "null";
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) out += ',';
        append(out, items[i]);
    }
    out += ']';
    return out;
}

}  // namespace

JobResult apiParticipants::GetFields(const HTTPParams& params, const QELJob& job) {
    auto pid = partParticipant(cmd, params, true);
    if (!pid) return job.RespondError(pid.error());
    const auto names = lib::helpers::SplitFieldList(params.GetString("fields") + job.DataBytes);
    auto values = cmd.Participants.GetFieldsFromPID(*pid, names);
    if (!values) return job.RespondError(values.error());
    return job.RespondJSON(values->MarshalJSON());
}

JobResult apiParticipants::GetFieldsWithChanges(const HTTPParams& params, const QELJob& job) {
    auto pid = partParticipant(cmd, params, true);
    if (!pid) return job.RespondError(pid.error());
    const auto names = lib::helpers::SplitFieldList(params.GetString("fields"));
    auto changes = partBodyChanges(job.DataBytes);
    if (!changes) return job.RespondError(changes.error());
    auto values = *changes ? cmd.Participants.GetFieldsWithChanges(*pid, names, **changes)
                           : cmd.Participants.GetFieldsFromPID(*pid, names);
    if (!values) return job.RespondError(values.error());
    return job.RespondJSON(values->MarshalJSON());
}

JobResult apiParticipants::SaveValue(const HTTPParams& params, const QELJob& job) {
    auto pid = partParticipant(cmd, params, true);
    if (!pid) return job.RespondError(pid.error());
    return job.RespondError(cmd.Participants.SaveValue(*pid, params.GetBool("nohistory"), params.GetString("fieldname"),
                                                       params.GetString("value"), job));
}

JobResult apiParticipants::SaveExpression(const HTTPParams& params, const QELJob& job) {
    auto pid = partParticipant(cmd, params, true);
    if (!pid) return job.RespondError(pid.error());
    return job.RespondError(cmd.Participants.SaveExpression(
        *pid, params.GetBool("nohistory"), params.GetString("fieldname"), params.GetString("value"), job));
}

JobResult apiParticipants::SaveValueArray(const HTTPParams& params, const QELJob& job) {
    std::vector<SaveFieldsRecord> records;
    try {
        const PartJSON items = PartJSON::parse(job.DataBytes);
        if (!items.is_array() && !items.is_null()) return job.RespondError(UnmarshalError(errors::New("no JSON list")));
        for (const PartJSON& item : items.is_array() ? items : PartJSON::array()) {
            if (!item.is_object()) return job.RespondError(UnmarshalError(errors::New("an item is no JSON object")));
            const PartJSON* name = partMember(item, "FieldName");
            if (name != nullptr && !name->is_string() && !name->is_null())
                return job.RespondError(UnmarshalError(errors::New("FieldName is no text")));
            auto bib = partInt(partMember(item, "Bib"), "Bib");
            if (!bib) return job.RespondError(bib.error());
            auto id = partInt(partMember(item, "PID"), "PID");
            if (!id) return job.RespondError(id.error());
            auto pid = cmd.Participants.GetPIDFromBibOrID(*bib, *id, true);
            if (!pid) return job.RespondError(pid.error());
            // Consecutive items of one participant make one record; a name given twice keeps the later value.
            if (records.empty() || records.back().PID != *pid) records.push_back({*pid, {}});
            const PartJSON* value = partMember(item, "Value");
            records.back().Data[name != nullptr && name->is_string() ? name->get<std::string>() : std::string()] =
                value != nullptr ? variant::ToVariant(*value) : Variant{};
        }
    } catch (const PartJSON::exception& e) {
        return job.RespondError(partUnmarshalError(e));
    }
    return job.RespondError(cmd.Participants.SaveFields(records, params.GetBool("nohistory"), job));
}

JobResult apiParticipants::SaveFields(const HTTPParams& params, const QELJob& job) {
    auto given = partParticipant(cmd, params, false);
    if (!given) return job.RespondError(given.error());
    std::string body = job.DataBytes;
    if (!lib::helpers::TrimSpace(body).starts_with('[')) body = "[" + body + "]";
    std::vector<SaveFieldsRecord> records;
    try {
        const PartJSON list = PartJSON::parse(body);
        for (const PartJSON& object : list) {
            auto fields = partFieldMap(object);
            if (!fields) return job.RespondError(fields.error());
            PartID pid = *given;
            if (pid == 0) {
                const std::int64_t id = fields->GetItem("ID").value_or(Variant{}).toInt();
                const std::int64_t bib = fields->GetItem("Bib").value_or(Variant{}).toInt();
                if (id > 0) {
                    auto found = cmd.Participants.GetPIDFromBibOrID(0, id, true);
                    if (!found) return job.RespondError(found.error());
                    pid = *found;
                } else if (bib > 0) {
                    // An unknown bib stays 0: that participant is added with the bib.
                    const auto [holder, held] = cmd.Engine().Participants->PIDByBib(bib);
                    pid = held ? holder : 0;
                } else {
                    return job.RespondError(partBadRequest("no bib or ID given"));
                }
            }
            records.push_back({pid, std::move(*fields)});
        }
    } catch (const PartJSON::exception& e) {
        return job.RespondError(partUnmarshalError(e));
    }
    const std::string userName = params.GetString("username");
    if (userName.empty())
        return job.RespondError(cmd.Participants.SaveFields(records, params.GetBool("nohistory"), job));
    QELJob named = job;
    named.UserNameForHistory = userName;
    return job.RespondError(cmd.Participants.SaveFields(records, params.GetBool("nohistory"), named));
}

JobResult apiParticipants::Delete(const HTTPParams& params, const QELJob& job) {
    auto pid = partParticipant(cmd, params, false);
    if (!pid) return job.RespondError(pid.error());
    return job.RespondError(cmd.Participants.Delete(*pid, params.GetInt("contest"), params.GetString("filter"),
                                                    params.GetBool("resetids"), job));
}

JobResult apiParticipants::ResetIDs(const HTTPParams&, const QELJob& job) {
    return job.RespondError(cmd.Participants.ResetIDs(job));
}

JobResult apiParticipants::New(const HTTPParams& params, const QELJob& job) {
    auto created = cmd.Participants.New(params.GetInt("bib"), params.GetInt("contest"), params.GetBool("firstfree"),
                                        params.GetInt("copyof"), job);
    if (!created) return job.RespondError(created.error());
    if (params.GetBool("v2")) return job.RespondObject(*created);
    return job.RespondJSON(std::to_string(created->Bib));
}

// Keyed by bib also for pids: the callers read bib keys.
JobResult apiParticipants::EntryFee(const HTTPParams& params, const QELJob& job) {
    std::string list = params.GetString("bibs");
    const bool byBib = !list.empty();
    if (!byBib) list = params.GetString("pids");
    if (list.empty()) return job.RespondError(partBadRequest("no bibs or pids given"));
    command::participantscmd::PartIDList pids;
    for (std::int64_t n : command::entities::ParseIDs(list, ',', false)) {
        auto pid = cmd.Participants.GetPIDFromBibOrID(byBib ? n : 0, byBib ? 0 : n, true);
        if (!pid) return job.RespondError(pid.error());
        pids.push_back(*pid);
    }
    auto fees = cmd.Participants.EntryFeesJSON(pids);
    if (!fees) return job.RespondError(fees.error());
    std::string out = "{";
    for (const auto& [bib, items] : *fees) {
        if (out.size() > 1) out += ',';
        eventmodel::record::AppendJSONString(out, bib);
        out += ':';
        out += partListOrNull(items, [](std::string& o, const auto& item) { eventmodel::record::AppendJSON(o, item); });
    }
    out += '}';
    return job.RespondJSON(std::move(out));
}

JobResult apiParticipants::CreateBlanks(const HTTPParams& params, const QELJob& job) {
    return job.RespondError(cmd.Participants.CreateBlanks(
        params.GetInt("from"), params.GetInt("to"), params.GetInt("contest"), params.GetBool("skipexcluded"), job));
}

JobResult apiParticipants::SwapBibs(const HTTPParams& params, const QELJob& job) {
    auto first = partParticipant(cmd, params, true, "1");
    if (!first) return job.RespondError(first.error());
    auto second = partParticipant(cmd, params, true, "2");
    if (!second) return job.RespondError(second.error());
    return job.RespondError(cmd.Participants.SwapBibs(*first, *second, job));
}

JobResult apiParticipants::ResetBibs(const HTTPParams& params, const QELJob& job) {
    return job.RespondError(cmd.Participants.ResetBibs(params.GetString("sort"), params.GetInt("firstbib"),
                                                       params.GetBool("ranges"), params.GetString("filter"),
                                                       params.GetBool("nohistory"), job));
}

JobResult apiParticipants::ReassignBibs(const HTTPParams& params, const QELJob& job) {
    return job.RespondError(cmd.Participants.ReassignBibs(params.GetString("filter"), params.GetBool("inbetween"),
                                                          params.GetBool("nohistory"), job));
}

JobResult apiParticipants::DataManipulation(const HTTPParams& params, const QELJob& job) {
    std::map<std::string, std::string> expressions;
    if (!lib::helpers::TrimSpace(job.DataBytes).empty()) {
        try {
            const PartJSON body = PartJSON::parse(job.DataBytes);
            if (!body.is_null()) expressions = body.get<std::map<std::string, std::string>>();
        } catch (const PartJSON::exception& e) {
            return job.RespondError(partUnmarshalError(e));
        }
    }
    // The query's pairs come last and win over the body's.
    for (int n = 1; n <= 12; ++n) {
        const std::string field = params.GetString("field" + std::to_string(n));
        if (!field.empty()) expressions[field] = params.GetString("value" + std::to_string(n));
    }
    return job.RespondError(
        cmd.Participants.DataManipulation(params.GetString("filter"), params.GetBool("nohistory"), expressions, job));
}

JobResult apiParticipants::ClearBankInformation(const HTTPParams& params, const QELJob& job) {
    auto pid = partParticipant(cmd, params, false);
    if (!pid) return job.RespondError(pid.error());
    return job.RespondError(
        cmd.Participants.ClearBankInformation(*pid, params.GetInt("contest"), params.GetString("filter"), job));
}

JobResult apiParticipants::ImportQEL(const HTTPParams& params, const QELJob& job) {
    auto result = cmd.Participants.ImportQEL(
        job.DataBytes, params.GetString("filter"), params.GetString("identity"), params.GetBool("addparticipants"),
        params.GetBool("updateparticipants"), params.GetInt("contestfrom"), params.GetInt("contestto"),
        params.GetInt("timesfrom"), params.GetInt("timesto"), params.GetBool("importrawdata"), job);
    if (!result) return job.RespondError(result.error());
    return job.RespondObject(*result);
}

JobResult apiParticipants::Import(const HTTPParams& params, const QELJob& job) {
    command::participantscmd::ImportTable table;
    try {
        const PartJSON rows = PartJSON::parse(job.DataBytes);
        if (!rows.is_array() && !rows.is_null()) return job.RespondError(UnmarshalError(errors::New("no JSON list")));
        for (const PartJSON& row : rows.is_array() ? rows : PartJSON::array()) {
            if (!row.is_array() && !row.is_null())
                return job.RespondError(UnmarshalError(errors::New("a row is no JSON list")));
            auto& cells = table.emplace_back();
            if (row.is_array())
                for (const PartJSON& cell : row) cells.push_back(variant::ToVariant(cell));
        }
    } catch (const PartJSON::exception& e) {
        return job.RespondError(partUnmarshalError(e));
    }
    return cmd.Participants.Import(table, params.GetBool("addparticipants"), params.GetBool("updateparticipants"),
                                   params.GetInt("identitycols"), job);
}

JobResult apiParticipants::FreeBib(const HTTPParams& params, const QELJob& job) {
    auto bib = cmd.Participants.FreeBib(params.GetBool("maxbibplus1"), params.GetInt("contest"),
                                        params.GetInt("preferred"), params.GetInt("minbib"));
    if (!bib) return job.RespondError(bib.error());
    return job.RespondJSON(std::to_string(*bib));
}

JobResult apiParticipants::FreeBibInRange(const HTTPParams& params, const QELJob& job) {
    const std::int64_t range = params.GetInt("rangeid");
    if (range <= 0) return job.RespondError(partBadRequest("no valid rangeid given"));
    auto bib = cmd.Participants.FreeBibInRange(params.GetBool("maxbibplus1"), range);
    if (!bib) return job.RespondError(bib.error());
    return job.RespondJSON(std::to_string(*bib));
}

JobResult apiParticipants::BibRanges(const HTTPParams& params, const QELJob& job) {
    auto changes = partBodyChanges(job.DataBytes);
    if (!changes) return job.RespondError(changes.error());
    auto ranges = cmd.Participants.BibRanges(params.GetInt("pid"), *changes ? &**changes : nullptr);
    if (!ranges) return job.RespondError(ranges.error());
    return job.RespondJSON(
        partListOrNull(*ranges, [](std::string& o, const auto& r) { eventmodel::record::AppendJSON(o, r); }));
}

JobResult apiParticipants::ForbiddenBibs(const HTTPParams&, const QELJob& job) {
    auto bibs = cmd.Participants.ForbiddenBibs();
    if (!bibs) return job.RespondError(bibs.error());
    return job.RespondJSON(partListOrNull(*bibs, [](std::string& o, std::int64_t b) { o += std::to_string(b); }));
}

JobResult apiParticipants::FrequentClubs(const HTTPParams& params, const QELJob& job) {
    auto clubs = cmd.Participants.FrequentClubs(params.GetString("wildcard"), params.GetInt("maxnumber"));
    if (!clubs) return job.RespondError(clubs.error());
    std::string out = "[";
    for (std::size_t i = 0; i < clubs->size(); ++i) {
        if (i != 0) out += ',';
        eventmodel::record::AppendJSONString(out, (*clubs)[i]);
    }
    out += ']';
    return job.RespondJSON(std::move(out));
}

JobResult apiParticipants::Search(const HTTPParams& params, const QELJob& job) {
    const std::string term(lib::helpers::TrimSpace(params.GetString("term")));
    if (term.empty()) return job.RespondError(partBadRequest("no term given"));
    std::vector<std::string> words;
    for (std::size_t start = 0; start <= term.size();) {
        std::size_t blank = term.find(' ', start);
        if (blank == std::string::npos) blank = term.size();
        if (blank > start) words.push_back(term.substr(start, blank - start));
        start = blank + 1;
    }
    auto rows = cmd.Participants.Search(words, lib::helpers::SplitFieldList(params.GetString("returnfields")));
    if (!rows) return job.RespondError(rows.error());
    return job.RespondJSON(partListOrNull(*rows, [](std::string& o, const std::vector<Variant>& row) {
        o += '[';
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i != 0) o += ',';
            variant::AppendJSON(o, row[i]);
        }
        o += ']';
    }));
}

}  // namespace qelserver::events::api::internal
