#include "qelserver/pkg/events/command/data/data.h"

#include <algorithm>
#include <string>

#include "eventmodel/collate/collate.h"
#include "qelserver/pkg/events/command/data/internal/formats.h"

namespace qelserver::events::command::data {

namespace lists = eventmodel::variant::lists;

namespace {

// Returns the column with at least rows values: a missing or short column (a failed evaluation)
// reads as empty values instead of past its end.
template <class List>
std::shared_ptr<List> atLeastRows(std::shared_ptr<List> col, std::size_t rows) {
    if (col && static_cast<std::size_t>(col->Len()) >= rows) return col;
    auto full = List::New(static_cast<std::int64_t>(rows));
    if (col) std::copy(col->Values().begin(), col->Values().end(), full->Values().begin());
    return full;
}

}  // namespace

Output formatOutput(std::vector<RListPtr> values, std::string_view format, std::span<const std::string> columns,
                    int groups, std::string_view dateFormat) {
    const std::string name = eventmodel::collate::ToUpperSimple(format);
    const std::size_t rows = values.empty() || !values[0] ? 0 : static_cast<std::size_t>(values[0]->Len());

    if (name == "JSON" || name == "JSON#") {
        for (RListPtr& v : values) {
            if (v && static_cast<std::size_t>(v->Len()) >= rows) continue;
            v = atLeastRows(v ? v->ToVariant() : lists::VariantListPtr(), rows);
        }
        return {kResultJSON, lists::RListArrayToJSON(values, name == "JSON#")};
    }

    // Each column's values go as soon as its texts exist, so a large list is not held twice.
    std::vector<lists::StringListPtr> texts(values.size());
    internal::Cells cells;
    cells.reserve(values.size());
    for (std::size_t c = 0; c < values.size(); ++c) {
        lists::StringListPtr t = values[c] ? values[c]->ToStringWithDateFormat(dateFormat) : nullptr;
        values[c].reset();
        texts[c] = atLeastRows(std::move(t), rows);
        cells.push_back(&texts[c]->Values());
    }

    if (name == "CSV") return {kResultText, internal::formatOutputCSV(cells, rows)};
    if (name == "SIMPLE") return {kResultText, internal::formatOutputCSVSimple(cells, rows)};
    if (name == "FIXED") return {kResultText, internal::formatOutputFixed(cells, rows, false)};
    if (name == "FIXED2") return {kResultText, internal::formatOutputFixed(cells, rows, true)};
    if (name == "HTML") return {kResultText, internal::formatOutputHTML(cells, rows)};
    if (name == "JSONOBJECT") return {kResultJSON, internal::formatOutputStringJSONObject(cells, rows, groups)};
    return {kResultXML, internal::formatOutputXML(cells, rows, columns)};
}

}  // namespace qelserver::events::command::data
