#include "tavro/pkg/event/lists/lists.h"

#include <algorithm>
#include <cctype>

#include "eventmodel/record/xml.h"
#include "lib/helpers/text.h"

namespace tavro::event::lists {

namespace list = eventmodel::list;
namespace decimal = eventmodel::decimal;
using list::PageBreak;
using list::ShowAt;

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// Whole numbers in decimal digits, optionally signed.
bool isWholeNumber(std::string_view s) {
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool equalFold(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

template <class T>
T clamp(T v, T lo, T hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// Older definitions number their repeated elements; each number is renamed until the first gap.
void renameNumbered(std::string& xml, std::string_view element) {
    for (int g = 1;; ++g) {
        const std::string open = "<" + std::string(element) + std::to_string(g) + ">";
        if (xml.find(open) == std::string::npos) return;
        const std::string close = "</" + std::string(element) + std::to_string(g) + ">";
        const std::string plainOpen = "<" + std::string(element) + ">";
        const std::string plainClose = "</" + std::string(element) + ">";
        for (const auto& [from, to] : {std::pair{open, plainOpen}, std::pair{close, plainClose}}) {
            for (auto at = xml.find(from); at != std::string::npos; at = xml.find(from, at + to.size())) {
                xml.replace(at, from.size(), to);
            }
        }
    }
}

errors::Error parseError(errors::Error cause) {
    return errors::Wrap(std::move(cause), errors::Msg{"error parsing list settings"}, errors::ErrNo{422});
}

}  // namespace

List NewList(std::string_view name) {
    List l;
    l.Name = std::string(name);
    l.ColumnHeadsFontSize = 12;
    l.ColumnHeadsFontBold = true;
    l.ColumnHeadsShow = ShowAt::kEveryPage;
    l.Columns = 1;
    l.ColumnSpacing = decimal::FromInt(5);
    l.DesignShow = ShowAt::kEveryPage;
    l.FontName = "Arial";
    l.FontSize = 10;
    l.FooterFontSize = 10;
    l.GrayLine = true;
    l.HeadLine1 = "[Event.Name]";
    l.HeadLine1FontSize = 16;
    l.HeadLine1FontUnderlined = true;
    l.HeadLine2 = "[Contestname]";
    l.HeadLine1Show = ShowAt::kEveryPage;
    l.HeadLine2FontSize = 16;
    l.HeadLine2FontBold = true;
    l.HeadLine2Show = ShowAt::kEveryPage;
    l.HeightBottomPicture = decimal::FromInt(40);
    l.LineSpacing = decimal::FromInt(1);
    l.PageMarginBottom = l.PageMarginLeft = l.PageMarginRight = l.PageMarginTop = decimal::FromInt(10);
    l.PageSize = eventmodel::page::Size::kA4;
    l.SepLine = true;
    l.ListHeaderFooterFontSize = 10;
    l.FooterText3 = "[Page]";
    l.Orders.emplace();
    l.Filters.emplace();
    l.Fields.emplace();
    l.SelectorResults.emplace();
    check(l);
    return l;
}

errors::Result<List> Unmarshal(std::string_view data, std::string_view name) {
    std::string_view text = data;
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    List l;
    if (!text.empty() && text.front() == '{') {
        auto r = eventmodel::record::FromJSON<List>(text);
        if (!r) return std::unexpected(parseError(r.error()));
        l = std::move(*r);
    } else {
        // The legacy form is a row of elements without a root; anything else (an empty text too) is
        // no definition, even though it would pass as XML once wrapped.
        if (text.empty() || text.front() != '<') {
            return std::unexpected(parseError(errors::New("neither JSON nor XML")));
        }
        std::string xml = "<list>" + std::string(data) + "</list>";
        for (std::string_view element : {"Field", "Filter", "Order"}) renameNumbered(xml, element);
        auto r = eventmodel::record::FromXML<List>(xml);
        if (!r) return std::unexpected(parseError(r.error()));
        l = std::move(*r);
        l.Name = std::string(name);
    }
    check(l);
    return l;
}

void check(List& l) {
    if (!l.Orders) l.Orders.emplace();
    if (!l.Fields) l.Fields.emplace();
    if (!l.Filters) l.Filters.emplace();
    if (!l.SelectorResults) l.SelectorResults.emplace();

    if (l.BottomPicture.empty()) l.BottomPictureShow = ShowAt::kNever;
    l.ColumnHeadsFontSize = std::max<std::int64_t>(l.ColumnHeadsFontSize, 1);
    l.Columns = std::max<std::int64_t>(l.Columns, 1);
    l.ColumnSpacing = clamp(l.ColumnSpacing, decimal::Decimal{}, decimal::FromInt(100));
    for (list::Field& f : *l.Fields) {
        f.Line = clamp<std::int64_t>(f.Line, 1, 100);
        f.Alignment = clamp<std::int64_t>(f.Alignment, 1, 3);
    }
    if (l.FontName.empty()) l.FontName = "Arial";
    l.FontSize = std::max<std::int64_t>(l.FontSize, 1);
    l.FooterFontSize = std::max<std::int64_t>(l.FooterFontSize, 1);
    l.HeadLine1FontSize = std::max<std::int64_t>(l.HeadLine1FontSize, 1);
    if (l.HeadLine1.empty()) l.HeadLine1Show = ShowAt::kNever;
    l.HeadLine2FontSize = std::max<std::int64_t>(l.HeadLine2FontSize, 1);
    if (l.HeadLine2.empty()) l.HeadLine2Show = ShowAt::kNever;
    l.LineSpacing = clamp(l.LineSpacing, decimal::Decimal::FromRaw(5000), decimal::FromInt(2));

    auto& orders = *l.Orders;
    for (std::size_t i = orders.size(); i-- > 0;) {
        orders[i].Expression = trim(orders[i].Expression);
        if (orders[i].Expression.empty()) {
            orders.erase(orders.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (orders[i].FontSize < 1) {
            orders[i].FontSize = 12;
            orders[i].Spacing = 2;
        }
    }
    // Keeping an outer group together makes no sense inside page or column breaks of an inner one.
    bool innerBreak = false;
    for (std::size_t i = orders.size(); i-- > 0;) {
        if (innerBreak && orders[i].PageBreak == PageBreak::kKeepTogether) orders[i].PageBreak = PageBreak::kNone;
        if (orders[i].PageBreak == PageBreak::kNewPage || orders[i].PageBreak == PageBreak::kNewColumn)
            innerBreak = true;
    }
    auto& filters = *l.Filters;
    for (std::size_t i = filters.size(); i-- > 0;) {
        filters[i].Expression1 = trim(filters[i].Expression1);
        if (filters[i].Expression1.empty()) filters.erase(filters.begin() + static_cast<std::ptrdiff_t>(i));
    }

    for (decimal::Decimal* m : {&l.PageMarginBottom, &l.PageMarginLeft, &l.PageMarginRight, &l.PageMarginTop}) {
        if (*m < decimal::Decimal{}) *m = decimal::Decimal{};
    }
    if (l.TopRightPicture.empty()) l.TopRightPictureShow = ShowAt::kNever;
    if (l.PageSize != eventmodel::page::Size::kUserDefined) {
        const auto d = eventmodel::page::ToMM(l.PageSize, false);
        l.PageWidth = d.Width;
        l.PageHeight = d.Height;
    }
}

std::string CompileFilter(const List& l, std::string_view extra) {
    std::string out;
    bool first = true;
    for (const list::Filter& f : l.Filters.value_or(std::vector<list::Filter>{})) {
        if (f.Expression1.empty() || f.Operator.empty()) continue;
        if (!first) out += f.OrConjunction ? " OR " : " AND ";
        first = false;
        const bool leftAsIs = f.Expression1.find('[') != std::string::npos || isWholeNumber(f.Expression1);
        out += leftAsIs ? f.Expression1 : "[" + f.Expression1 + "]";
        out += f.Operator;
        const std::string& right = f.Expression2;
        const bool list = equalFold(f.Operator, "IN") || equalFold(f.Operator, "NIN");
        const bool enclosed = right.size() >= 2 && ((right.front() == '"' && right.back() == '"') ||
                                                    (right.front() == '#' && right.back() == '#'));
        if (right.empty()) {
            out += "\"\"";
        } else if (right.find('[') != std::string::npos || (isWholeNumber(right) && !list) || enclosed) {
            out += right;
        } else {
            out += lib::helpers::ExpressionString(right);
        }
    }
    if (extra.empty()) return out;
    if (out.empty()) return std::string(extra);
    return "(" + out + ") AND (" + std::string(extra) + ")";
}

std::vector<std::string> fieldListSort(const List& l, std::string_view preSort) {
    const auto& orders = l.Orders.value_or(std::vector<list::Order>{});
    std::ptrdiff_t innermost = -1;
    if (!preSort.empty()) {
        for (std::size_t i = 0; i < orders.size(); ++i) {
            if (!orders[i].Expression.empty() && orders[i].Grouping2 > 0 && !orders[i].Ignore) {
                innermost = static_cast<std::ptrdiff_t>(i);
            }
        }
    }
    std::vector<std::string> out;
    if (!preSort.empty() && innermost < 0) out.emplace_back(preSort);
    for (std::size_t i = 0; i < orders.size(); ++i) {
        const list::Order& o = orders[i];
        if (o.Expression.empty() || o.Ignore) continue;
        out.push_back(o.Descending ? o.Expression + " DESC" : o.Expression);
        if (static_cast<std::ptrdiff_t>(i) == innermost) out.emplace_back(preSort);
    }
    return out;
}

std::string buildSelectorString(const List& l, std::string_view selector) {
    const auto& results = l.SelectorResults.value_or(std::vector<list::SelectorResult>{});
    const auto line = [](const list::SelectorResult& r) {
        std::string s = std::to_string(r.ResultID);
        if (r.ResultID2 > 0) s += "," + std::to_string(r.ResultID2);
        return s + ":" + r.ShowAs;
    };
    std::string sel(selector);
    if (sel.empty() && !results.empty()) sel = std::to_string(results.front().ResultID);
    if (sel == "-1") {
        std::string out;
        for (const auto& r : results) {
            if (r.ResultID < 0) continue;
            if (!out.empty()) out += "\r\n";
            out += line(r);
        }
        return out;
    }
    for (const auto& r : results) {
        if (std::to_string(r.ResultID) == sel) return line(r);
    }
    return sel;
}

FieldIndexes fieldListIndex(const List& l, const std::vector<std::string>& requested) {
    const auto pos = [&](const std::string& e) {
        if (e.empty()) return -1;
        const auto it = std::ranges::find(requested, e);
        return it == requested.end() ? -1 : static_cast<int>(it - requested.begin());
    };
    FieldIndexes x;
    for (const list::Field& f : l.Fields.value_or(std::vector<list::Field>{})) {
        x.fields.push_back(pos(f.Expression));
        x.dynamicFormats.push_back(pos(f.DynamicFormat));
        x.links.push_back(pos(f.Link));
    }
    for (const list::Order& o : l.Orders.value_or(std::vector<list::Order>{})) {
        const bool level =
            o.Grouping2 > 0 || (o.PageBreak != PageBreak::kNone && o.PageBreak != PageBreak::kRepeatHeading);
        x.orders.push_back(level ? pos(o.Expression) : -1);
    }
    x.lineDynamicFormat = pos(l.LineDynamicFormat);
    return x;
}

Infos buildInfos(const List& l) {
    Infos info;
    for (const list::Order& o : l.Orders.value_or(std::vector<list::Order>{})) {
        if (o.Ignore) continue;
        if (o.Grouping2 > 0 || (o.PageBreak != PageBreak::kNone && o.PageBreak != PageBreak::kRepeatHeading)) {
            ++info.groupLevels;
        }
    }
    std::map<std::int64_t, std::int64_t> widths;
    for (const list::Field& f : l.Fields.value_or(std::vector<list::Field>{})) {
        if (f.Line < 1) continue;
        info.lines = std::max(info.lines, static_cast<int>(f.Line));
        widths[f.Line] += f.ColOffset + 1 + (f.ColSpan > 1 ? f.ColSpan - 1 : 0);
    }
    for (const auto& [line, width] : widths) info.maxColumns = std::max(info.maxColumns, static_cast<int>(width));
    return info;
}

std::vector<std::vector<int>> calcGroupColWidth(const List& l, const std::vector<std::vector<Variant>>& rows,
                                                const std::vector<int>& orderIndex, std::string_view dateLayout) {
    const auto& orders = l.Orders.value_or(std::vector<list::Order>{});
    std::vector<std::vector<int>> out(orders.size());
    for (std::size_t i = 0; i < orders.size(); ++i) {
        if (orders[i].Grouping2 < 1 || orders[i].Ignore) continue;
        const int col = i < orderIndex.size() ? orderIndex[i] : -1;
        if (col < 0) continue;
        std::vector<int>& lengths = out[i];
        std::string previous;
        bool first = true;
        for (const auto& row : rows) {
            if (static_cast<std::size_t>(col) >= row.size()) continue;
            std::string value = row[static_cast<std::size_t>(col)].toStringWithDateFormat(dateLayout);
            if (!first && equalFold(value, previous)) continue;
            first = false;
            std::size_t part = 0;
            std::string_view rest = value;
            while (true) {
                const auto sep = rest.find("///");
                const int len = static_cast<int>(rest.substr(0, sep).size());
                if (part >= lengths.size())
                    lengths.push_back(len);
                else
                    lengths[part] = std::max(lengths[part], len);
                ++part;
                if (sep == std::string_view::npos) break;
                rest = rest.substr(sep + 3);
            }
            previous = std::move(value);
        }
        int sum = 0;
        for (int n : lengths) sum += n;
        if (sum > 0) {
            for (int& n : lengths) n = n * 100 / sum;
        }
    }
    return out;
}

errors::Result<std::vector<std::int64_t>> getContestIDsByName(std::string_view name,
                                                              lib::qelbase::qelclient::QELClient& qel) {
    auto contests = qel.Contests().Get(0);
    if (!contests) return std::unexpected(contests.error());
    std::vector<std::int64_t> ids;
    for (const auto& c : **contests) {
        if (equalFold(c.Name, name)) ids.push_back(c.ID);
    }
    return ids;
}

}  // namespace tavro::event::lists
