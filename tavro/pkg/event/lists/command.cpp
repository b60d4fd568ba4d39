#include <algorithm>

#include "eventmodel/collate/collate.h"
#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/text.h"
#include "tavro/pkg/event/lists/lists.h"

namespace tavro::event::lists {

namespace {

// Applies tr to every expression a list keeps in the event's language; the right side of a filter
// only when it holds a field in brackets, as a plain value is no field.
void translateExpressions(List& l, const std::function<std::string(std::string_view)>& tr) {
    if (l.Orders)
        for (auto& o : *l.Orders) o.Expression = tr(o.Expression);
    if (l.Filters)
        for (auto& f : *l.Filters) {
            f.Expression1 = tr(f.Expression1);
            if (f.Expression2.find('[') != std::string::npos) f.Expression2 = tr(f.Expression2);
        }
    l.LineDynamicFormat = tr(l.LineDynamicFormat);
    l.MultiplierField = tr(l.MultiplierField);
    if (l.Fields)
        for (auto& f : *l.Fields) {
            f.Expression = tr(f.Expression);
            f.DynamicFormat = tr(f.DynamicFormat);
            f.Link = tr(f.Link);
        }
}

gen::Codec<List> listCodec(QELClientPtr qel) {
    return {
        .encode = [](List& l) -> errors::Result<std::string> {
            check(l);
            return eventmodel::record::ToJSON(l);
        },
        .decode = [](std::string_view text, std::string_view name) { return Unmarshal(text, name); },
        .name = [](List& l) -> std::string& { return l.Name; },
        .make =
            [qel](std::string_view name) {
                List l = NewList(name);
                if (gen::LetterPaper(*qel)) l.PageSize = eventmodel::page::Size::kLetter;
                return l;
            },
    };
}

}  // namespace

Command::Command(QELClientPtr qel, std::string eventID, PictureLoader pictures, LayoutLoader layouts)
    : Named(qel, gen::kList, listCodec(qel)),
      qel_(std::move(qel)),
      eventID_(std::move(eventID)),
      pictures_(std::move(pictures)),
      layouts_(std::move(layouts)) {}

errors::Error Command::Save(List list, const TranslationPtr& lang) const {
    if (lang) translateExpressions(list, [&](std::string_view s) { return lang->TranslateFieldBack(s); });
    return Named::Save(std::move(list));
}

errors::Result<List> Command::Get(std::string_view name, const TranslationPtr& lang) const {
    auto l = Named::Get(name);
    if (l && lang) translateExpressions(*l, [&](std::string_view s) { return lang->TranslateField(s); });
    return l;
}

errors::Error Command::ReplaceHeaderFooterFields(List& list, int records, std::vector<std::int64_t> contests,
                                                 std::string preSort, std::string filter, std::string_view selector,
                                                 const TranslationPtr& lang) const {
    auto texts = NewHeaderFooterText(qel_, eventID_, &list, std::move(contests), std::move(preSort), std::move(filter),
                                     buildSelectorString(list, selector), lang);
    if (!texts) return texts.error();
    for (std::string* t : {&list.HeadLine1, &list.HeadLine2, &list.ListHeaderText, &list.ListFooterText})
        *t = texts->Create(*t, 0, 0, records);
    return {};
}

bool HasField(const List& list, std::string_view field) {
    const std::string lower = lib::helpers::ToLower(field);
    std::string_view bare = lower;
    while (!bare.empty() && (bare.front() == '[' || bare.front() == ']')) bare.remove_prefix(1);
    while (!bare.empty() && (bare.back() == '[' || bare.back() == ']')) bare.remove_suffix(1);
    const std::string token = "[" + std::string(bare) + "]";
    const auto uses = [&](std::string_view exp) {
        const std::string e = lib::helpers::ToLower(exp);
        return e == lower || e.find(token) != std::string::npos;
    };
    if (list.Fields && std::ranges::any_of(*list.Fields, [&](const auto& f) { return uses(f.Expression); }))
        return true;
    return list.Filters && std::ranges::any_of(*list.Filters, [&](const auto& f) { return uses(f.Expression1); });
}

}  // namespace tavro::event::lists
