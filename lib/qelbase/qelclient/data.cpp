#include "lib/qelbase/qelclient/data.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "eventmodel/datetime/datetime.h"
#include "eventmodel/variant/json.h"
#include "lib/helpers/text.h"
#include "lib/qelbase/qelclient/internal/methods.h"

namespace lib::qelbase::qelclient {

namespace errors = lib::log::errors;
namespace variant = eventmodel::variant;
using eventmodel::variant::Variant;
using internal::ReadText;
using internal::TextsJSON;
using lib::helpers::QueryEscape;

namespace {

// Returns the body parsed as JSON, or the parser's message.
errors::Result<nlohmann::json> dataJSON(lib::qelbase::qelconn::Answer a) {
    auto text = ReadText(std::move(a));
    if (!text) return std::unexpected(text.error());
    try {
        return nlohmann::json::parse(*text);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(errors::New(e.what()));
    }
}

// Returns the rows of a JSON list of lists, each value read by ToVariant2 (typed: the number-sign
// date forms).
errors::Result<std::vector<Data::Row>> dataRows(lib::qelbase::qelconn::Answer a, bool typed) {
    auto j = dataJSON(std::move(a));
    if (!j) return std::unexpected(j.error());
    std::vector<Data::Row> rows;
    if (j->is_null()) return rows;
    if (!j->is_array()) return std::unexpected(errors::New("qel response invalid"));
    rows.reserve(j->size());
    for (const auto& line : *j) {
        Data::Row& row = rows.emplace_back();
        if (line.is_null()) continue;
        if (!line.is_array()) return std::unexpected(errors::New("qel response invalid"));
        row.reserve(line.size());
        for (const auto& v : line) row.push_back(variant::ToVariant2(v, typed));
    }
    return rows;
}

std::string contestList(const std::vector<std::int64_t>& contests) {
    std::string out;
    for (std::size_t i = 0; i < contests.size(); ++i) out.append(i ? "," : "").append(std::to_string(contests[i]));
    return out;
}

// Returns the decimal integer at the start of the text, 0 when there is none.
std::int64_t dataInt(std::string_view s) {
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    return ec == std::errc() && end == s.data() + s.size() ? n : 0;
}

}  // namespace

errors::Result<std::int64_t> Data::Counter(std::string_view filter, const Variant& contest) {
    std::string url = "data/count?filterContest=" + QueryEscape(contest.toString());
    if (!filter.empty()) url.append("&filter=").append(QueryEscape(filter));
    auto a = qel_->Exec(url, {});
    if (a.Err) return std::unexpected(a.Err);
    auto text = ReadText(std::move(a));
    if (!text) return std::unexpected(errors::WithMsg(text.error(), "could not read the answer of data/count"));
    return dataInt(*text);
}

errors::Result<std::shared_ptr<lib::qelbase::job::ByteSource>> Data::GetRaw(
    std::string_view listFormat, const std::vector<std::string>& fields, std::string_view filter,
    const std::vector<std::int64_t>& contests, const std::vector<std::string>& sort, std::int64_t limitFrom,
    std::int64_t limitTo, const ListOptions& options) {
    std::string url = "data/list?fields=" + QueryEscape(TextsJSON(fields));
    url.append("&filter=").append(QueryEscape(filter));
    url.append("&sort=").append(QueryEscape(TextsJSON(sort)));
    url.append("&listformat=").append(QueryEscape(listFormat));
    if (!contests.empty()) url.append("&filterContest=").append(QueryEscape(contestList(contests)));
    if (limitFrom != 0) url.append("&limitFrom=").append(std::to_string(limitFrom));
    if (limitTo != 0) url.append("&limitto=").append(std::to_string(limitTo));
    if (!options.groups.empty()) url.append("&groups=").append(QueryEscape(TextsJSON(options.groups)));
    if (!options.multiplierField.empty()) url.append("&multiplierField=").append(QueryEscape(options.multiplierField));
    // The server reads the selector on its own: a list without multiplier still shows the chosen result.
    if (!options.selectorResult.empty()) url.append("&selectorResult=").append(QueryEscape(options.selectorResult));
    if (!options.dateFormat.empty()) url.append("&dateformat=").append(QueryEscape(options.dateFormat));
    auto a = qel_->Exec(url, {});
    if (a.Err) return std::unexpected(a.Err);
    return a.Body;
}

errors::Result<std::vector<Data::Row>> Data::Get(const std::vector<std::string>& fields, std::string_view filter,
                                                 const std::vector<std::int64_t>& contests,
                                                 const std::vector<std::string>& sort, std::int64_t limitFrom,
                                                 std::int64_t limitTo, std::string_view multiplierField,
                                                 const ListOptions& options) {
    ListOptions o = options;
    o.multiplierField = std::string(multiplierField);
    o.dateFormat.clear();
    auto body = GetRaw("json#", fields, filter, contests, sort, limitFrom, limitTo, o);
    if (!body) return std::unexpected(body.error());
    return dataRows({.Code = 1, .Body = *body}, true);
}

errors::Result<std::vector<std::map<std::string, Variant>>> Data::GetMaps(
    const std::vector<std::string>& fields, std::string_view filter, const std::vector<std::int64_t>& contests,
    const std::vector<std::string>& sort, std::int64_t limitFrom, std::int64_t limitTo,
    std::string_view multiplierField, const ListOptions& options) {
    auto rows = Get(fields, filter, contests, sort, limitFrom, limitTo, multiplierField, options);
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::map<std::string, Variant>> out;
    out.reserve(rows->size());
    for (const Row& row : *rows) {
        if (row.size() < fields.size()) return std::unexpected(errors::New("qel response invalid"));
        auto& m = out.emplace_back();
        for (std::size_t i = 0; i < fields.size(); ++i) m[fields[i]] = row[i];
    }
    return out;
}

errors::Result<std::vector<Data::Row>> Data::Transformation(std::string_view colField,
                                                            const std::vector<std::string>& rowFields,
                                                            std::string_view filter, std::string_view field,
                                                            std::int64_t mode, bool sortByValue,
                                                            std::string_view selector) {
    auto r = qel_->NewRequest("data/transformation");
    r.String("colfield", std::string(colField)).String("rowfield", TextsJSON(rowFields));
    r.String("filter", std::string(filter)).String("field", std::string(field)).Int("mode", mode);
    r.Bool("sortByValue", sortByValue).String("selector", std::string(selector));
    return dataRows(r.Exec(), false);
}

errors::Result<Data::Row> Data::Eval(const std::vector<std::string>& expressions) {
    auto j = dataJSON(qel_->Exec("data/eval", TextsJSON(expressions)));
    if (!j) return std::unexpected(j.error());
    Row out;
    if (j->is_null()) return out;
    if (!j->is_array()) return std::unexpected(errors::New("qel response invalid"));
    for (const auto& v : *j) out.push_back(variant::ToVariant2(v, false));
    return out;
}

errors::Result<std::vector<eventmodel::HistoryEntry>> History::GetEntries(std::string_view name, std::int64_t value) {
    // The server narrows the history by "pid" only; any other key would bring back everybody's.
    if (name != "pid") {
        return std::unexpected(
            errors::New("history can only be read by \"pid\", not \"" + std::string(name) + "\"", errors::ErrNo{-400}));
    }
    auto r = qel_->NewRequest("history/get");
    r.Int(std::string(name), value).String("format", "array");
    auto j = dataJSON(r.Exec());
    if (!j) return std::unexpected(j.error());
    std::vector<eventmodel::HistoryEntry> out;
    if (j->is_null()) return out;
    if (!j->is_array()) return std::unexpected(errors::New("qel response invalid"));
    for (const auto& row : *j) {
        if (!row.is_array() || row.size() < 7) continue;
        eventmodel::HistoryEntry& e = out.emplace_back();
        e.Bib = variant::ToVariant2(row[0], false).toInt();
        if (row[1].is_string()) {
            const auto t = eventmodel::datetime::Parse(row[1].get_ref<const std::string&>());
            if (t && !t->IsZero()) e.DateTime = {t->Unix(), t->Nanosecond(), t->HasZone() ? t->Offset() : 0};
        }
        e.FieldName = variant::ToVariant2(row[2], false).toString();
        e.OldValue = variant::ToVariant2(row[3], false);
        e.NewValue = variant::ToVariant2(row[4], false);
        if (row[5].is_string()) e.User = row[5].get<std::string>();
        if (row[6].is_string()) e.Application = row[6].get<std::string>();
        if (row.size() >= 9) {
            e.ID = variant::ToVariant2(row[7], false).toInt();
            e.PartID = variant::ToVariant2(row[8], false).toInt();
        }
    }
    return out;
}

}  // namespace lib::qelbase::qelclient
