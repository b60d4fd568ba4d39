#include <charconv>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "eventmodel/variant/json.h"
#include "eventmodel/website/tracking.h"
#include "lib/helpers/lists.h"
#include "lib/helpers/text.h"
#include "lib/helpers/timetext.h"
#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"

namespace qelserver::events::api::internal {

namespace {

namespace errors = lib::log::errors;

// Returns whether the whole text is a decimal integer with an optional sign.
bool dataIsInteger(std::string_view s, std::int64_t* value = nullptr) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::int64_t n = 0;
    const auto read = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || read.ec != std::errc() || read.ptr != s.data() + s.size()) return false;
    if (value) *value = n;
    return true;
}

// Returns whether the text is a list of decimal integers separated by ",".
bool dataIsIntegerList(std::string_view s) {
    for (std::size_t start = 0;;) {
        const std::size_t comma = s.find(',', start);
        if (!dataIsInteger(s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)))
            return false;
        if (comma == std::string_view::npos) return true;
        start = comma + 1;
    }
}

// The conditions of the query's filter parameters joined by " AND "; the free filter comes last, in
// brackets when other conditions stand before it. filterBib counts for lists only. The contest and
// sex values go inside a quoted literal of the expression, so they may not leave it: a contest list
// is integers only, a sex has no double quote (-400 otherwise).
errors::Result<std::string> compiledDataFilter(const HTTPParams& params, bool withBib) {
    std::string out;
    const auto add = [&out](std::string_view condition) {
        if (!out.empty()) out += " AND ";
        out += condition;
    };
    const std::string contest = params.GetString("filterContest");
    if (std::int64_t id = 0; dataIsInteger(contest, &id)) {
        if (id > 0) add("[Contest]=" + std::to_string(id));
    } else if (!contest.empty()) {
        if (!dataIsIntegerList(contest)) {
            return std::unexpected(errors::New("filterContest must be a list of contest IDs", errors::ErrNo{-400}));
        }
        add("[Contest] IN \"" + contest + "\"");
    }
    if (const std::string sex = params.GetString("filterSex"); !sex.empty()) {
        if (sex.find('"') != std::string::npos) {
            return std::unexpected(errors::New("filterSex must not hold a double quote", errors::ErrNo{-400}));
        }
        add("[Sex]=\"" + sex + "\"");
    }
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

// Reads a JSON list of texts (null gives none).
errors::Error dataTexts(std::string_view json, std::vector<std::string>& into) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception& e) {
        return UnmarshalError(errors::New(e.what()));
    }
    if (j.is_null()) return {};
    if (!j.is_array()) return UnmarshalError(errors::New("a list of texts is expected"));
    for (const auto& t : j) {
        if (!t.is_string()) return UnmarshalError(errors::New("a list of texts is expected"));
        into.push_back(t.get<std::string>());
    }
    return {};
}

}  // namespace

JobResult apiData::Count(const HTTPParams& params, const QELJob& job) {
    auto filter = compiledDataFilter(params, false);
    if (!filter) return job.RespondError(filter.error());
    return job.RespondJSON(std::to_string(cmd.Data.Count(*filter)));
}

JobResult apiData::List(const HTTPParams& params, const QELJob& job) {
    auto filter = compiledDataFilter(params, true);
    if (!filter) return job.RespondError(filter.error());
    command::data::ListRequest r;
    if (const std::string fields = params.GetString("fields"); !fields.empty()) {
        r.Columns = lib::helpers::SplitFieldList(fields);
    } else if (!job.DataBytes.empty()) {
        if (auto err = dataTexts(job.DataBytes, r.Columns)) return job.RespondError(err);
    }
    r.Filter = std::move(*filter);
    r.Sort = lib::helpers::SplitFieldList(params.GetString("sort"));
    r.Groups = lib::helpers::SplitFieldList(params.GetString("groups"));
    r.LimitFrom = params.GetInt("limitFrom");
    r.LimitTo = params.GetInt("limitTo");
    r.Format = params.GetString("listformat");
    r.Multiplier = params.GetString("MultiplierField");
    r.Selector = params.GetString("SelectorResult");
    r.DateFormat = lib::helpers::GetLayoutDateFormat(params.GetString("dateFormat"));
    auto out = cmd.Data.List(r);
    if (!out) return job.RespondError(out.error());
    return job.Respond(out->Code, std::move(out->Body));
}

JobResult apiData::Transformation(const HTTPParams& params, const QELJob& job) {
    command::data::TransformationRequest r;
    r.ColField = params.GetString("colfield");
    r.RowFields = lib::helpers::SplitFieldList(params.GetString("rowfield"));
    r.Filter = params.GetString("filter");
    r.Field = params.GetString("field");
    r.Mode = params.GetInt("mode");
    r.SortByValue = params.GetBool("sortbyvalue");
    r.SortDesc = params.GetBool("sortDesc");
    r.Selector = params.GetString("selector");
    return job.Respond(1, cmd.Data.Transformation(r));
}

JobResult apiData::Eval(const HTTPParams&, const QELJob& job) {
    std::vector<std::string> expressions;
    if (auto err = dataTexts(job.DataBytes, expressions)) return job.RespondError(err);
    const auto values = cmd.Data.Eval(expressions);
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        eventmodel::variant::AppendJSON(out, values[i]);
    }
    out += ']';
    return job.RespondJSON(std::move(out));
}

JobResult apiData::TrackingData(const HTTPParams& params, const QELJob& job) {
    using lib::helpers::TrimSpace;
    const std::string label = params.GetString("labelExpr");
    const std::string tooltip = params.GetString("tooltipExpr");
    const std::string filter = params.GetString("filterExpr");
    auto data = cmd.Data.TrackingData(TrimSpace(label), TrimSpace(tooltip), TrimSpace(filter));
    if (!data) return job.RespondError(data.error());
    return job.RespondJSON(eventmodel::website::ToJSON(*data));
}

}  // namespace qelserver::events::api::internal
