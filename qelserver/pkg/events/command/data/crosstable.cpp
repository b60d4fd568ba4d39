#include "qelserver/pkg/events/command/data/internal/crosstable.h"
#include "eventmodel/variant/lists/lists.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/command/data/data.h"
#include "qelserver/pkg/events/engine/fields/arrayeval.h"
#include "qelserver/pkg/events/engine/fields/query.h"

namespace qelserver::events::command::data {

std::string Data::Transformation(const TransformationRequest& request) {
    namespace fields = engine::fields;
    using internal::endsWithUpper;

    // " CASE", then " DESC" of the column field; the columns stay ascending either way.
    std::string_view colText = request.ColField;
    bool colCase = false;
    if (endsWithUpper(colText, " CASE")) {
        colCase = true;
        colText.remove_suffix(5);
    }
    if (endsWithUpper(colText, " DESC")) colText.remove_suffix(5);

    // " DESC" of a row field is looked for in the text as received: "X DESC CASE" keeps "X DESC".
    internal::CrossTableShape shape;
    std::vector<bool> rowDesc;
    for (const std::string& row : request.RowFields) {
        std::string_view text = row;
        const bool rowCase = endsWithUpper(text, " CASE");
        if (rowCase) text.remove_suffix(5);
        const bool desc = endsWithUpper(row, " DESC");
        if (desc) text.remove_suffix(5);
        shape.rowTexts.emplace_back(text);
        shape.rowCase.push_back(rowCase);
        rowDesc.push_back(desc || request.SortDesc);
    }

    int kind = request.Filter.empty() ? 0 : fieldHasSplitSelector(request.Filter);
    if (kind <= 0 && !colText.empty()) kind = fieldHasSplitSelector(colText);
    for (std::size_t r = 0; kind <= 0 && r < shape.rowTexts.size(); ++r)
        kind = fieldHasSplitSelector(shape.rowTexts[r]);
    auto env = memdb::gen::NewGetValueEnv();
    env->Selector =
        request.Selector.empty() && (kind == 1 || kind == 2) ? std::string("{LastSplit}") : request.Selector;

    fields::Fields& registry = *engine_.Fields;
    const std::string_view valueText = request.Field.empty() ? std::string_view("0") : std::string_view(request.Field);
    std::vector<RListPtr> evaluated;  // column (when given), value, rows
    std::size_t records = 0;
    sync_.ReadJobConsistent([&] {
        const fields::FieldPtr filter = request.Filter.empty() ? nullptr : registry.GetField(request.Filter, nullptr);
        std::vector<fields::FieldPtr> columnFields;  // null where no family knows the text
        if (!colText.empty()) columnFields.push_back(registry.GetField(colText, nullptr));
        columnFields.push_back(registry.GetField(valueText, nullptr));
        std::vector<fields::FieldPtr> sortFields;
        std::vector<fields::SortMode> sortModes;
        for (std::size_t r = 0; r < shape.rowTexts.size(); ++r) {
            fields::FieldPtr f = registry.GetField(shape.rowTexts[r], nullptr);
            columnFields.push_back(f);
            if (!f) continue;
            sortFields.push_back(std::move(f));
            sortModes.push_back(rowDesc[r] ? fields::SortMode::kDescending : fields::SortMode::kAscending);
        }
        if (!colText.empty() && columnFields[0]) {
            sortFields.push_back(columnFields[0]);
            sortModes.push_back(fields::SortMode::kAscending);
        }
        const fields::Query q =
            fields::GetQuery(registry, filter, std::move(sortFields), std::move(sortModes), nullptr, 0, 0, env.get());
        records = q.ResultSize();
        if (records == 0) return;
        std::vector<fields::FieldPtr> known;
        for (const fields::FieldPtr& f : columnFields) {
            if (f) known.push_back(f);
        }
        std::vector<RListPtr> lists = fields::MultiEvalArraySimple(registry, q.ResultArray(), known, env.get());
        std::size_t next = 0;
        for (const fields::FieldPtr& f : columnFields) {
            RListPtr l = f && next < lists.size() ? lists[next++] : nullptr;
            if (!l || static_cast<std::size_t>(l->Len()) != records) {
                l = eventmodel::variant::lists::VariantList::New(static_cast<std::int64_t>(records));
            }
            evaluated.push_back(std::move(l));
        }
    });
    if (records == 0) return "[]";

    shape.hasColumns = !colText.empty();
    shape.colCase = colCase;
    shape.mode = request.Mode;
    shape.sortByValue = request.SortByValue;
    shape.sortDesc = request.SortDesc;
    const eventmodel::collate::Collator collator = engine_.Settings->GetCollator();
    shape.collator = &collator;
    const std::size_t first = shape.hasColumns ? 1 : 0;
    const RListPtr column = shape.hasColumns ? evaluated[0] : nullptr;
    return internal::crossTable(
        shape, column, evaluated[first], std::span(evaluated).subspan(first + 1),
        [&](std::string_view text) { lib::log::Warn().Msg(std::string(text), engine_.LogAugmentor); });
}

}  // namespace qelserver::events::command::data
