#include <algorithm>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/jsonstring/jsonstring.h"
#include "lib/qelbase/job/job.h"
#include "tavro/pkg/event/lists/internal/dataformats.h"
#include "tavro/pkg/event/lists/internal/datarequest.h"
#include "tavro/pkg/event/lists/lists.h"

namespace tavro::event::lists {

namespace {

using eventmodel::variant::jsonstring::WriteJSONString;

std::string langCode(const TranslationPtr& lang) { return lang ? lang->Name() : std::string(); }

// The group expressions of a data request: orders that group and are not left out, in order.
std::vector<std::string> groupExpressions(const List& l) {
    std::vector<std::string> groups;
    if (!l.Orders) return groups;
    for (const auto& o : *l.Orders) {
        if (!o.Expression.empty() && o.Grouping2 > 0 && !o.Ignore) groups.push_back(o.Expression);
    }
    return groups;
}

// Every field's expression in field order, repeats kept.
std::vector<std::string> fieldExpressions(const List& l) {
    std::vector<std::string> exps;
    if (l.Fields) {
        for (const auto& f : *l.Fields) exps.push_back(f.Expression);
    }
    return exps;
}

void appendTexts(std::string& out, const std::vector<std::string>& texts) {
    out.push_back('[');
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out.push_back(',');
        WriteJSONString(texts[i], out);
    }
    out.push_back(']');
}

void appendValues(std::string& out, const std::vector<ValueWithLabel>& values) {
    out.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out.push_back(',');
        out.append("{\"Value\":");
        WriteJSONString(values[i].Value, out);
        out.append(",\"Label\":");
        WriteJSONString(values[i].Label, out);
        out.push_back('}');
    }
    out.push_back(']');
}

// Counts the rows of a "JSONObject" answer: each row is an array of texts, so it opens with `["`.
int countRows(std::string_view data) {
    int n = 0;
    for (std::size_t at = data.find("[\""); at != std::string_view::npos; at = data.find("[\"", at + 2)) ++n;
    return n;
}

}  // namespace

namespace internal {

errors::Error checkRows(const Rows& rows, std::size_t fields) {
    // Outputs read rows by position: a short row from a faulty answer must not be read past.
    for (const auto& row : rows) {
        if (row.size() < fields) return errors::New("record has fewer values than fields", errors::ErrNo{422});
    }
    return {};
}

errors::Result<Rows> requestRows(lib::qelbase::qelclient::QELClient& qel, const List& l,
                                 const std::vector<std::string>& fields, const std::vector<std::string>& groups,
                                 std::string_view condition, const std::vector<std::int64_t>& contests,
                                 std::string_view selector, std::string_view preSort) {
    lib::qelbase::qelclient::Data::ListOptions options;
    options.groups = groups;
    options.selectorResult = std::string(selector);
    auto rows = qel.Data().Get(fields, CompileFilter(l, condition), contests, fieldListSort(l, preSort), 0,
                               l.MaxRecords, l.MultiplierField, options);
    if (!rows) return std::unexpected(rows.error());
    if (auto err = checkRows(*rows, fields.size())) return std::unexpected(err);
    return rows;
}

}  // namespace internal

std::string MarshalJSON(const ListJSONExtV2& ext) {
    std::string out;
    out.reserve(ext.Data.size() + 4096);
    out.append("{\"List\":").append(eventmodel::record::ToJSON(ext.List));
    // The rows as the event server wrote them; an answer without bytes stays valid JSON.
    out.append(",\"Data\":").append(ext.Data.empty() ? std::string_view("null") : std::string_view(ext.Data));
    out.append(",\"DataFields\":");
    appendTexts(out, ext.DataFields);
    out.append(",\"GroupFilters\":");
    if (ext.GroupFilters.empty()) {
        out.append("null");
    } else {
        out.push_back('[');
        for (std::size_t i = 0; i < ext.GroupFilters.size(); ++i) {
            const GroupFilter& g = ext.GroupFilters[i];
            if (i > 0) out.push_back(',');
            out.append("{\"Level\":").append(std::to_string(g.Level));
            out.append(",\"Label\":");
            WriteJSONString(g.Label, out);
            out.append(",\"Value\":");
            WriteJSONString(g.Value, out);
            out.append(",\"Values\":");
            appendValues(out, g.Values);
            out.push_back('}');
        }
        out.push_back(']');
    }
    if (!ext.SelectorValues.empty()) {
        out.append(",\"SelectorValues\":[");
        for (std::size_t i = 0; i < ext.SelectorValues.size(); ++i) {
            if (i > 0) out.push_back(',');
            out.append("{\"Label\":");
            WriteJSONString(ext.SelectorValues[i].Label, out);
            out.append(",\"Values\":");
            appendValues(out, ext.SelectorValues[i].Values);
            out.push_back('}');
        }
        out.push_back(']');
    }
    if (!ext.SelectorValue.empty()) {
        out.append(",\"SelectorValue\":");
        WriteJSONString(ext.SelectorValue, out);
    }
    out.push_back('}');
    return out;
}

errors::Result<ListData> Command::GetListData(
    ListArgs& args, const std::function<std::vector<std::string>(const std::vector<std::string>&)>& requested) const {
    auto applied = args.groupFilters.Apply(args.list, *qel_, args.filter, args.contests);
    if (!applied) return std::unexpected(applied.error());
    ListData d;
    d.condition = std::move(applied->first);
    d.contests = std::move(applied->second);
    d.selector = buildSelectorString(args.list, args.selectorResult);
    d.groups = groupExpressions(args.list);
    d.requested = requested(d.groups);
    auto rows = internal::requestRows(*qel_, args.list, d.requested, d.groups, d.condition, d.contests, d.selector,
                                      args.preSort);
    if (!rows) return std::unexpected(rows.error());
    d.rows = std::move(*rows);
    return d;
}

errors::Result<std::string> Command::CreateListCSV(ListArgs args, std::string_view separator) const {
    auto d = GetListData(args, [&](const auto&) { return fieldExpressions(args.list); });
    if (!d) return std::unexpected(d.error());
    auto texts = NewHeaderFooterText(qel_, eventID_, &args.list, d->contests, args.preSort, d->condition, d->selector,
                                     args.lang);
    if (!texts) return std::unexpected(texts.error());
    return internal::formatCSV(args.list, d->rows, separator, texts->DateLayout(), langCode(args.lang));
}

errors::Result<std::string> Command::CreateListJSON(ListArgs args) const {
    auto d = GetListData(args, [&](const auto&) { return fieldExpressions(args.list); });
    if (!d) return std::unexpected(d.error());
    return internal::formatJSON(args.list, d->rows, langCode(args.lang));
}

errors::Result<std::string> Command::CreateListXML(ListArgs args) const {
    auto d = GetListData(args, [&](const auto&) { return fieldExpressions(args.list); });
    if (!d) return std::unexpected(d.error());
    return internal::formatXML(args.list, d->rows, langCode(args.lang));
}

errors::Result<std::string> Command::CreateListXLSX(ListArgs args) const {
    auto d = GetListData(args, [&](const std::vector<std::string>& groups) {
        std::vector<std::string> exps = groups;
        for (auto& e : fieldExpressions(args.list)) exps.push_back(std::move(e));
        return exps;
    });
    if (!d) return std::unexpected(d.error());
    auto texts = NewHeaderFooterText(qel_, eventID_, &args.list, d->contests, args.preSort, d->condition, d->selector,
                                     args.lang);
    if (!texts) return std::unexpected(texts.error());
    return internal::formatXLSX(args.list, d->rows, d->groups.size(), texts->DateLayout(), texts->DateFormat(),
                                langCode(args.lang));
}

errors::Result<ListJSONExtV2> Command::CreateListJSONExtV2(ListArgs args, bool groupFilterDefaults) const {
    auto selector = CreateSelectorValues(args.list, args.selectorResult, args.contests, args.lang);
    if (!selector) return std::unexpected(selector.error());
    GroupFilterValues choices = args.groupFilters;
    auto groupFilters = createGroupFilters(args.list, choices, args.filter, args.contests, selector->value, args.lang);
    if (!groupFilters) return std::unexpected(groupFilters.error());
    if (groupFilterDefaults) args.groupFilters = std::move(choices);

    auto applied = args.groupFilters.Apply(args.list, *qel_, args.filter, args.contests);
    if (!applied) return std::unexpected(applied.error());
    auto& [condition, contests] = *applied;
    if (contests.size() != args.contests.size()) {
        // A chosen contest narrowed the contests: the selector choices are those of the new ones.
        selector = CreateSelectorValues(args.list, args.selectorResult, contests, args.lang);
        if (!selector) return std::unexpected(selector.error());
    }

    ListJSONExtV2 ext;
    const auto take = [&](const std::string& e) {
        if (std::ranges::find(ext.DataFields, e) == ext.DataFields.end()) ext.DataFields.push_back(e);
    };
    take("BIB");
    take("ID");
    const std::vector<eventmodel::list::Field> noFields;
    const auto& fields = args.list.Fields ? *args.list.Fields : noFields;
    for (const auto& f : fields) take(f.Expression);
    for (const auto& f : fields) {
        if (!f.Link.empty()) take(f.Link);
    }
    if (!args.list.LineDynamicFormat.empty()) take(args.list.LineDynamicFormat);
    for (const auto& f : fields) {
        if (!f.DynamicFormat.empty()) take(f.DynamicFormat);
    }

    auto setting = qel_->Settings().Get({"SpecialDateFormat"});
    if (!setting) return std::unexpected(setting.error());
    std::string dateFormat;
    for (const auto& [name, value] : *setting) dateFormat = value.toString();
    if (dateFormat.empty() && args.lang) dateFormat = args.lang->GetItem("GEN_DATEFORMAT");

    const std::string selectorParam = buildSelectorString(args.list, selector->value);
    std::vector<std::string> requested = groupExpressions(args.list);
    const std::size_t groups = requested.size();
    requested.insert(requested.end(), ext.DataFields.begin(), ext.DataFields.end());
    lib::qelbase::qelclient::Data::ListOptions options;
    options.groups.assign(requested.begin(), requested.begin() + static_cast<std::ptrdiff_t>(groups));
    options.multiplierField = args.list.MultiplierField;
    options.selectorResult = selectorParam;
    options.dateFormat = dateFormat;
    auto body = qel_->Data().GetRaw("JSONObject", requested, CompileFilter(args.list, condition), contests,
                                    fieldListSort(args.list, args.preSort), 0, args.list.MaxRecords, options);
    if (!body) return std::unexpected(body.error());
    auto data = lib::qelbase::job::ReadAll(**body);
    if (!data) return std::unexpected(errors::Wrap(data.error(), errors::Msg{"error reading list data"}));
    ext.records = countRows(*data);
    ext.Data = std::move(*data);

    if (auto err = ReplaceHeaderFooterFields(args.list, ext.records, contests, args.preSort, condition, selector->value,
                                             args.lang)) {
        return std::unexpected(err);
    }
    ext.List = std::move(args.list);
    ext.GroupFilters = std::move(*groupFilters);
    ext.SelectorValues = std::move(selector->categories);
    ext.SelectorValue = std::move(selector->value);
    return ext;
}

}  // namespace tavro::event::lists
