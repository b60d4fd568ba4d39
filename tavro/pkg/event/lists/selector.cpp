// The selector of a list: which placeholders its expressions use, the choices offered for them and
// the one in force; and the quoting of CSV cells.
#include <algorithm>
#include <set>

#include "eventmodel/split.h"
#include "lib/helpers/text.h"
#include "tavro/pkg/event/lists/lists.h"

namespace tavro::event::lists {

namespace {

// Whether part (lower case, ASCII) occurs in text, letter case aside.
bool containsFolded(std::string_view text, std::string_view part) {
    if (part.empty()) return true;
    const auto it = std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + ('a' - 'A')) : a) == b;
    });
    return it != text.end();
}

std::string selectorText(const TranslationPtr& lang, std::string_view key) {
    return lang ? lang->GetItem(key) : std::string();
}

}  // namespace

bool listHasExpressionPart(const List& l, std::string_view part) {
    const std::string p = lib::helpers::ToLower(part);
    if (l.Orders) {
        for (const auto& o : *l.Orders)
            if (containsFolded(o.Expression, p)) return true;
    }
    if (l.Fields) {
        for (const auto& f : *l.Fields)
            if (containsFolded(f.Expression, p) || containsFolded(f.DynamicFormat, p)) return true;
    }
    if (l.Filters) {
        for (const auto& f : *l.Filters)
            if (containsFolded(f.Expression1, p) || containsFolded(f.Expression2, p)) return true;
    }
    return containsFolded(l.LineDynamicFormat, p);
}

void AppendCSVCell(std::string& out, std::string_view s) {
    out.push_back('"');
    std::size_t from = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c != '"' && c != '\r' && c != '\n') continue;
        out.append(s.data() + from, i - from);
        out.append(c == '"' ? "\"\"" : " ");
        from = i + 1;
    }
    out.append(s.data() + from, s.size() - from);
    out.push_back('"');
}

errors::Result<SelectorValues> Command::CreateSelectorValues(const List& l, std::string_view selectorResult,
                                                             const std::vector<std::int64_t>& contests,
                                                             const TranslationPtr& lang) const {
    SelectorValues out;
    if (!listHasExpressionPart(l, "selector")) return out;
    const bool all = listHasExpressionPart(l, "{selector}");
    const bool splits = all || listHasExpressionPart(l, "{selector.splits}");
    const bool legs = all || listHasExpressionPart(l, "{selector.legs}");

    if (splits || legs) {
        if (splits) {
            out.categories.push_back(
                {.Label = selectorText(lang, "PART_2_LBLLABEL12"),
                 .Values = {{.Value = "", .Label = "<" + selectorText(lang, "OUT_SELECTORLASTRESULT") + ">"}}});
        }
        std::size_t legIndex = out.categories.size();
        if (legs) out.categories.push_back({.Label = selectorText(lang, "PART_2_LBLLABEL13"), .Values = {}});
        auto all_splits = qel_->Splits().GetAll();
        if (!all_splits) return std::unexpected(all_splits.error());
        std::set<std::string, std::less<>> taken;
        bool confirmed = false;
        for (const auto& s : **all_splits) {
            if (taken.contains(s.Name)) continue;
            if (!contests.empty() && std::find(contests.begin(), contests.end(), s.Contest) == contests.end()) continue;
            if (s.SplitType == eventmodel::split::kInternal) continue;
            const bool leg = s.SplitType == eventmodel::split::kLeg;
            if (!(all || (splits && !leg) || (legs && leg))) continue;
            taken.insert(s.Name);
            if (s.Name == selectorResult) confirmed = true;
            ValueWithLabel v{.Value = s.Name, .Label = s.Label.empty() ? s.Name : s.Label};
            // Only "all" takes legs and splits together, and then both categories exist.
            out.categories[leg && legs ? legIndex : 0].Values.push_back(std::move(v));
        }
        if (confirmed)
            out.value = std::string(selectorResult);
        else if (legs && !splits && !out.categories[legIndex].Values.empty())
            out.value = out.categories[legIndex].Values[0].Value;
        return out;
    }

    if (listHasExpressionPart(l, "selectortime") && l.SelectorResults && !l.SelectorResults->empty()) {
        SelectorValueCategory c;
        bool confirmed = false;
        const std::string langCode = lang ? lang->Name() : std::string();
        for (const auto& r : *l.SelectorResults) {
            ValueWithLabel v{.Value = std::to_string(r.ResultID)};
            if (r.ResultID == -1) {
                v.Label = r.ShowAs.empty() ? selectorText(lang, "OUT_SELECTORLASTRESULT") : r.ShowAs;
            } else {
                v.Label = v.Value + ": " + lib::helpers::Text(r.ShowAs, langCode);
            }
            if (v.Value == selectorResult) confirmed = true;
            c.Values.push_back(std::move(v));
        }
        out.value = confirmed ? std::string(selectorResult) : c.Values[0].Value;
        out.categories.push_back(std::move(c));
    }
    return out;
}

}  // namespace tavro::event::lists
