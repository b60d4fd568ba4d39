#include "lib/qelbase/qelclient/statistic.h"

#include <nlohmann/json.hpp>

#include "eventmodel/variant/json.h"
#include "lib/helpers/text.h"
#include "lib/qelbase/qelclient/internal/methods.h"

namespace lib::qelbase::qelclient {

namespace errors = lib::log::errors;
using lib::helpers::QueryEscape;

namespace {

// Returns the answer to the request text, sent as a path-addressed job with the error mapping.
lib::qelbase::qelconn::Answer statisticExec(lib::qelbase::qelconn::QELConn& qel, const std::string& text) {
    return qel.ExecCommand2(21, 1, {text, "1"}, {});
}

// Returns the JSON list of lists transposed: row i holds value i of every inner list. A list shorter
// than the first gives empty values where it has none.
errors::Result<Statistic::Table> statisticTable(lib::qelbase::qelconn::Answer a) {
    auto text = internal::ReadText(std::move(a));
    if (!text) return std::unexpected(text.error());
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(*text);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(errors::New(e.what()));
    }
    Statistic::Table out;
    if (j.is_null() || j.empty()) return out;
    if (!j.is_array()) return std::unexpected(errors::New("qel response invalid"));
    for (const auto& col : j)
        if (!col.is_array()) return std::unexpected(errors::New("qel response invalid"));
    const std::size_t k = j.front().size();
    out.assign(k, {});
    for (std::size_t i = 0; i < k; ++i) {
        out[i].reserve(j.size());
        for (const auto& col : j)
            out[i].push_back(i < col.size() ? eventmodel::variant::ToVariant2(col[i], false)
                                            : eventmodel::variant::Variant());
    }
    return out;
}

}  // namespace

errors::Result<Statistic::Table> Statistic::LoadStatistics(std::string_view colField, std::string_view rowField,
                                                           std::string_view filter, std::string_view field,
                                                           std::int64_t mode, bool sortByValue, bool sortDesc) {
    std::string text = "data/transformation?colfield=" + QueryEscape(colField) + "&rowfield=" + QueryEscape(rowField) +
                       "&filter=" + QueryEscape(filter) + "&field=" + QueryEscape(field) +
                       "&mode=" + std::to_string(mode);
    if (sortByValue) text += "&SortByValue=1";
    if (sortDesc) text += "&sortDesc=1";
    return statisticTable(statisticExec(*qel_, text));
}

errors::Result<std::optional<Statistic::Table>> Statistic::EntryFeeStatistic(std::string_view colField,
                                                                             std::string_view filter,
                                                                             std::int64_t mode) {
    const std::string text = "statistics/entryfeeStatistic?colfield=" + QueryEscape(colField) +
                             "&filter=" + QueryEscape(filter) + "&mode=" + std::to_string(mode);
    auto t = statisticTable(statisticExec(*qel_, text));
    if (!t) return std::unexpected(t.error());
    if (t->empty()) return std::nullopt;
    return std::optional<Table>(std::move(*t));
}

errors::Result<std::optional<std::vector<std::string>>> Statistic::TimeStatistics(std::string_view filter) {
    auto text = internal::ReadText(statisticExec(*qel_, "statistics/resultsStatistic?filter=" + QueryEscape(filter)));
    if (!text) return std::unexpected(text.error());
    if (text->empty()) return std::nullopt;
    std::vector<std::string> lines;
    for (const auto line : internal::SplitCRLF(*text)) lines.emplace_back(line);
    return std::optional<std::vector<std::string>>(std::move(lines));
}

errors::Result<std::vector<eventmodel::ContestStatistics>> Statistic::ContestStatistics(std::int64_t contest,
                                                                                        std::int64_t result,
                                                                                        std::string_view filter) {
    const std::string text = "statistics/conteststatistic?contest=" + std::to_string(contest) +
                             "&result=" + std::to_string(result) + "&filter=" + QueryEscape(filter);
    return internal::ReadList<eventmodel::ContestStatistics>(statisticExec(*qel_, text));
}

}  // namespace lib::qelbase::qelclient
