#include "tavro/pkg/event/statistics/statistics.h"

#include <algorithm>
#include <charconv>

#include "eventmodel/decimal/decimal.h"
#include "eventmodel/page/page.h"
#include "eventmodel/record/record.h"
#include "eventmodel/variant/json.h"
#include "lib/excel/excel.h"
#include "lib/helpers/html.h"
#include "lib/helpers/lists.h"
#include "lib/helpers/text.h"
#include "tavro/pkg/event/lists/lists.h"
#include "tavro/pkg/event/lists/pdfcreator.h"

namespace tavro::event::statistics {

namespace variant = eventmodel::variant;
namespace decimal = eventmodel::decimal;
namespace page = eventmodel::page;
using eventmodel::list::List;

namespace {

constexpr std::string_view kTotalKey = "MAIN_43_TOTAL";

// The row expression of the older "LVN" kind: age classes of running contests.
constexpr std::string_view kLVNRow =
    R"x(switch([Age]<=15;"1: Schüler 15 J. u. jünger";[Age]<=19;"2: Jugendliche (16 bis 19 J.)";)x"
    R"x([Age]<=29;"3: Erwachsene (20 bis 29 J.)";[Age]<=49;"4: Senioren (30 bis 49 J.)";)x"
    R"x([Age]>=50;"5: Senioren (50 J. und älter)"))x";

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string translate(const TranslationPtr& lang, std::string_view key) {
    return lang ? lang->GetItem(key) : std::string();
}

// Sets the page width and height from the size code unless it is the user's own.
void setPageFromSize(Statistics& s) {
    if (s.PageSize == page::Size::kUserDefined) return;
    const auto d = page::ToMM(s.PageSize, false);
    s.PageWidth = d.Width;
    s.PageHeight = d.Height;
}

// Appends the cell's text without a temporary for the common kinds.
void appendCell(std::string& out, const Variant& v, std::string& scratch) {
    switch (v.getType()) {
        case variant::kTypeEmpty:
            return;
        case variant::kTypeString:
            lib::helpers::AppendHTMLEscaped(out, v.asText());
            return;
        case variant::kTypeInt: {
            char digits[24];
            const auto r = std::to_chars(digits, digits + sizeof digits, v.asInt());
            out.append(digits, r.ptr);
            return;
        }
        case variant::kTypeDecimal:
            v.asDecimal().AppendTo(out);
            return;
        case variant::kTypeFloat:
            variant::AppendFloat(out, v.asFloat());
            return;
        default:
            scratch = v.toString();
            lib::helpers::AppendHTMLEscaped(out, scratch);
            return;
    }
}

// Returns whether the cell's text is exactly "0".
bool isZeroText(const Variant& v) {
    switch (v.getType()) {
        case variant::kTypeString:
            return v.asText() == "0";
        case variant::kTypeInt:
            return v.asInt() == 0;
        case variant::kTypeDecimal:
            return v.asDecimal().Raw() == 0;
        case variant::kTypeFloat:
            return v.asFloat() == 0 && !std::signbit(v.asFloat());
        case variant::kTypeBool:
            return !v.asBool();
        default:
            return false;
    }
}

// Returns whether the cell holds the number 0 (not a text).
bool isZeroNumber(const Variant& v) {
    switch (v.getType()) {
        case variant::kTypeInt:
            return v.asInt() == 0;
        case variant::kTypeDecimal:
            return v.asDecimal().Raw() == 0;
        case variant::kTypeFloat:
            return v.asFloat() == 0;
        default:
            return false;
    }
}

// Returns the cell as a Decimal for the totals; a text counts only when it is a decimal number.
decimal::Decimal totalValue(const Variant& v) {
    if (v.getType() == variant::kTypeString) {
        auto d = decimal::FromString(v.asText());
        return d ? *d : decimal::Decimal{};
    }
    if (v.getType() == variant::kTypeEmpty) return {};
    return v.toDecimal();
}

std::optional<std::int64_t> parseInt(std::string_view s) {
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

errors::Result<Statistics> Unmarshal(std::string_view json) {
    auto s = eventmodel::statistic::FromJSON(json);
    if (!s) {
        return std::unexpected(errors::Wrap(errors::New(s.error().Text()),
                                            errors::Msg{"error parsing statistic from json"}, errors::ErrNo{400}));
    }
    if (s->Type == "LVN") {
        s->Type.clear();
        s->Row = std::string(kLVNRow);
        s->Col = "translate([Sex];\"weiblich\";\"männlich\")";
        s->Filter = "Finished";
        s->Aggregation = eventmodel::statistic::kCount;
        s->TopLeftHeader = "Jahrgänge (Lauf-Wettbew.)";
    }
    setPageFromSize(*s);
    return std::move(*s);
}

std::string buildFilter(const Statistics& s, const std::vector<std::int64_t>& contests) {
    std::string out;
    const auto add = [&](std::string_view part) {
        if (!out.empty()) out += " AND ";
        out += part;
    };
    if (s.OnlyFinishers) add("[Finished]");
    if (contests.size() == 1) {
        add("[Contest]=" + std::to_string(contests.front()));
    } else if (contests.size() > 1) {
        add("[Contest] IN \"" + lib::helpers::JoinInts(contests, ",") + "\"");
    }
    if (!s.Filter.empty()) add(out.empty() ? s.Filter : "(" + s.Filter + ")");
    return out;
}

std::string MarshalJSON(const StatisticsWithData& s) {
    std::string out = "{\"Settings\":";
    out += eventmodel::record::ToJSON(s.Settings);
    out += ",\"Data\":[";
    for (std::size_t r = 0; r < s.Data.size(); ++r) {
        if (r) out += ',';
        out += '[';
        for (std::size_t c = 0; c < s.Data[r].size(); ++c) {
            if (c) out += ',';
            variant::AppendJSON(out, s.Data[r][c]);
        }
        out += ']';
    }
    out += "]}";
    return out;
}

std::string CreateHTML(const Statistics& s, const Table& t) {
    std::string out;
    std::size_t cells = 0;
    for (const auto& row : t) cells += row.size();
    out.reserve(512 + cells * 16 + t.size() * 16);
    std::string scratch;
    out += "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<title>";
    lib::helpers::AppendHTMLEscaped(out, s.Name);
    out +=
        "</title>\r\n</head>\r\n<body style=\"margin:0\">\r\n"
        "<table width=\"100%\" class=\"ViewTable stickyTop\" cellpadding=\"0\" cellspacing=\"0\">\r\n";
    if (!t.empty()) {
        out += "<thead>\r\n<tr>\r\n";
        for (const Variant& v : t.front()) {
            out += "<th>";
            appendCell(out, v, scratch);
            out += "</th>";
        }
        out += "</tr>\r\n</thead>\r\n<tbody>\r\n";
        for (std::size_t r = 1; r < t.size(); ++r) {
            out += "<tr>\r\n";
            const auto& row = t[r];
            for (std::size_t c = 0; c < row.size(); ++c) {
                out += "<td>";
                if (c == 0 || !isZeroText(row[c])) appendCell(out, row[c], scratch);
                out += "</td>";
            }
            out += "</tr>\r\n";
        }
        out += "</tbody>\r\n";
    }
    out += "</table>\r\n</body>\r\n</html>\r\n";
    return out;
}

errors::Result<std::string> CreateXLSX(const Table& t) {
    auto w = lib::excel::ExcelWriter::New();
    if (!w) return std::unexpected(w.error());
    for (std::size_t r = 0; r < t.size(); ++r) {
        for (std::size_t c = 0; c < t[r].size(); ++c) w->SetValue(int(c) + 1, int(r) + 1, t[r][c]);
    }
    w->SetColWidthAuto();
    return w->Bytes();
}

Command::Command(QELClientPtr qel, std::string eventID, std::shared_ptr<const lists::Command> lists,
                 PictureLoader pictures, std::shared_ptr<websites::Command> websites)
    : qel_(qel),
      eventID_(std::move(eventID)),
      lists_(std::move(lists)),
      pictures_(std::move(pictures)),
      websites_(std::move(websites)),
      store_(qel, gen::kStatistic,
             gen::Codec<Statistics>{
                 .encode = [](Statistics& s) -> errors::Result<std::string> { return eventmodel::record::ToJSON(s); },
                 .decode = [](std::string_view text, std::string_view) { return Unmarshal(text); },
                 .name = [](Statistics& s) -> std::string& { return s.Name; },
                 .make =
                     [q = qel.get()](std::string_view name) {
                         Statistics s = eventmodel::statistic::Starting();
                         s.Name = std::string(name);
                         // A failure to read the country keeps A4.
                         if (auto country = q->Settings().GetValue("EventCountry");
                             country && variant::ToString(*country) == "840") {
                             s.PageSize = page::Size::kLetter;
                         }
                         setPageFromSize(s);
                         return s;
                     },
             }) {}

errors::Result<bool> Command::Exists(std::string_view name) const {
    auto names = Names();
    if (!names) return std::unexpected(names.error());
    return std::ranges::any_of(*names, [&](const std::string& n) { return gen::EqualName(n, name); });
}

errors::Result<Table> Command::loadTimeStatistic(const std::string& filter) const {
    auto lines = qel_->Statistic().TimeStatistics(filter);
    if (!lines) return std::unexpected(lines.error());
    Table t;
    if (!lines->has_value()) return t;
    auto contests = qel_->Contests().Get(0);
    if (!contests) return std::unexpected(contests.error());
    auto results = qel_->Results().Get();
    if (!results) return std::unexpected(results.error());

    const auto& cs = **contests;
    auto& head = t.emplace_back();
    head.reserve(cs.size() + 2);
    head.emplace_back();
    for (const auto& c : cs) head.push_back(variant::RInt(c.ID));
    head.emplace_back();
    for (const std::string& line : **lines) {
        const auto bar = line.find('|');
        if (bar == std::string::npos || line.find('|', bar + 1) != std::string::npos) continue;
        const std::string_view id = std::string_view(line).substr(0, bar);
        std::string label(id);
        if (const auto rid = parseInt(id)) {
            for (const auto& r : *results) {
                if (r.ID == *rid) {
                    label += " " + r.Name;
                    break;
                }
            }
        }
        std::vector<Variant> row(cs.size() + 2);
        row.front() = variant::RString(label);
        std::int64_t sum = 0;
        std::string_view pairs = std::string_view(line).substr(bar + 1);
        while (!pairs.empty()) {
            const auto semi = pairs.find(';');
            const std::string_view pair = pairs.substr(0, semi);
            pairs = semi == std::string_view::npos ? std::string_view() : pairs.substr(semi + 1);
            const auto colon = pair.find(':');
            if (colon == std::string_view::npos) continue;
            const auto contest = parseInt(pair.substr(0, colon));
            const auto count = parseInt(pair.substr(colon + 1));
            if (!contest || !count) continue;
            for (std::size_t k = 0; k < cs.size(); ++k) {
                if (cs[k].ID == *contest) {
                    row[k + 1] = variant::RInt(*count);
                    sum += *count;
                    break;
                }
            }
        }
        row.back() = variant::RInt(sum);
        t.push_back(std::move(row));
    }
    return t;
}

errors::Result<Table> Command::CreateData(const Statistics& s, const std::vector<std::int64_t>& contests,
                                          std::string_view extraFilter, const TranslationPtr& lang) const {
    std::string filter = buildFilter(s, contests);
    if (!extraFilter.empty()) {
        filter = filter.empty() ? std::string(extraFilter) : "(" + filter + ") AND (" + std::string(extraFilter) + ")";
    }
    const std::string type = upper(s.Type);
    Table t;
    if (type == "ENTRYFEE") {
        auto fees = qel_->Statistic().EntryFeeStatistic(s.Col, filter, s.Aggregation);
        if (!fees) return std::unexpected(fees.error());
        if (fees->has_value()) t = std::move(**fees);
    } else if (type == "MYZV") {
        auto portal = loadMyZVStats(lang);
        if (!portal) return std::unexpected(portal.error());
        t = std::move(*portal);
    } else if (type == "TIME") {
        auto times = loadTimeStatistic(filter);
        if (!times) return std::unexpected(times.error());
        t = std::move(*times);
    } else if (type == "PART" || type == "DLV1" || type == "DLV2") {
        return std::unexpected(errors::New("this statistics only supports PDF", errors::ErrNo{422}));
    } else {
        auto cross =
            qel_->Statistic().LoadStatistics(s.Col, s.Row, filter, s.Field, s.Aggregation, s.SortByValue, s.SortDesc);
        if (!cross) return std::unexpected(cross.error());
        t = std::move(*cross);
    }
    if (t.empty() || t.front().empty()) t = Table{{Variant(), Variant()}};

    const std::string total = translate(lang, kTotalKey);
    auto& head = t.front();
    if (head.size() < 2) head.resize(2);
    head.back() = variant::RString(total);
    if (!s.TopLeftHeader.empty()) {
        head.front() = variant::RString(s.TopLeftHeader);
    } else {
        const std::string field = variant::ToString(head.front());
        head.front() = variant::RString(lang ? lang->TranslateField(field) : field);
    }

    const std::size_t labels = std::max<std::size_t>(1, lib::helpers::SplitFieldList(s.Row).size());
    const std::string langCode = lang ? lang->Name() : std::string();
    std::string scratch;
    for (auto& row : t) {
        for (std::size_t c = 0; c < labels && c < row.size(); ++c) {
            if (!variant::IsString(row[c])) continue;
            const std::string_view text = row[c].asText();
            const std::string_view picked = lib::helpers::TextView(text, langCode, scratch);
            if (picked.data() != text.data() || picked.size() != text.size()) row[c] = variant::RString(picked);
        }
    }

    const std::size_t width = head.size();
    std::vector<decimal::Decimal> sums(width);
    for (std::size_t r = 1; r < t.size(); ++r) {
        for (std::size_t c = labels; c < width && c < t[r].size(); ++c) sums[c] += totalValue(t[r][c]);
    }
    if (s.Aggregation == eventmodel::statistic::kMarked && width > labels) {
        sums[width - 1] = decimal::FromInt(static_cast<std::int64_t>(t.size() - 1));
    }
    std::vector<Variant> totals(width);
    for (std::size_t c = 0; c < width; ++c) totals[c] = variant::RDecimal(c < labels ? decimal::Decimal{} : sums[c]);
    totals.front() = variant::RString(total);
    t.push_back(std::move(totals));
    return t;
}

errors::Result<StatisticsWithData> Command::CreateJSONExt(const Statistics& s,
                                                          const std::vector<std::int64_t>& contests,
                                                          std::string_view extraFilter,
                                                          const TranslationPtr& lang) const {
    auto t = CreateData(s, contests, extraFilter, lang);
    if (!t) return std::unexpected(t.error());
    auto texts = lists::NewHeaderFooterText(qel_, eventID_, nullptr, {}, "", "", "", lang);
    if (!texts) return std::unexpected(texts.error());
    StatisticsWithData out{.Settings = s, .Data = std::move(*t)};
    out.Settings.Headline1 = texts->Create(s.Headline1, 0, 0, 0);
    out.Settings.Headline2 = texts->Create(s.Headline2, 0, 0, 0);
    return out;
}

List Command::getListTemplate(std::string_view listName, const TranslationPtr& lang, const Statistics& s) const {
    List l;
    bool stored = false;
    if (!listName.empty() && lists_) {
        if (auto got = lists_->Get(listName, lang)) {
            l = std::move(*got);
            stored = true;
        }
    }
    if (!stored) l = lists::NewList(s.Name);
    l.HeadLine1 = s.Headline1;
    l.HeadLine2 = s.Headline2;
    l.LineSpacing = s.LineSpacing;
    if (!s.FontName.empty()) l.FontName = s.FontName;
    if (s.FontSize != 0) {
        l.FontSize = s.FontSize;
        l.ColumnHeadsFontSize = s.FontSize;
    }
    l.PageFormat = s.PageFormat;
    l.PageSize = s.PageSize;
    l.PageWidth = s.PageWidth;
    l.PageHeight = s.PageHeight;
    l.PageMarginBottom = s.PageMarginBottom;
    l.PageMarginLeft = s.PageMarginLeft;
    l.PageMarginRight = s.PageMarginRight;
    l.PageMarginTop = s.PageMarginTop;
    return l;
}

errors::Result<std::string> Command::createPDF(const Statistics& s, const Table& t, const TranslationPtr& lang) const {
    List l = getListTemplate("", lang, s);
    auto& fields = l.Fields.emplace();
    fields.reserve(t.front().size());
    for (std::size_t c = 0; c < t.front().size(); ++c) {
        fields.push_back({.Expression = std::to_string(c), .Label = variant::ToString(t.front()[c]), .Line = 1});
    }
    lists::check(l);
    auto texts = lists::NewHeaderFooterText(qel_, eventID_, &l, {}, "", "", "", lang);
    if (!texts) return std::unexpected(texts.error());

    // The creator asks for expressions by name: the column indexes give the cells, "ID" the row number.
    lists::DataLoader loader = [&t](const std::vector<std::string>& wanted,
                                    const std::vector<std::string>&) -> errors::Result<lists::Rows> {
        std::vector<std::ptrdiff_t> source(wanted.size(), -1);
        for (std::size_t k = 0; k < wanted.size(); ++k) {
            if (wanted[k] == "ID")
                source[k] = -2;
            else if (auto c = parseInt(wanted[k]); c && *c >= 0)
                source[k] = *c;
        }
        lists::Rows rows;
        rows.reserve(t.size() - 1);
        for (std::size_t r = 1; r < t.size(); ++r) {
            auto& row = rows.emplace_back(wanted.size());
            for (std::size_t k = 0; k < wanted.size(); ++k) {
                if (source[k] == -2) {
                    row[k] = variant::RInt(static_cast<std::int64_t>(r));
                } else if (source[k] >= 0 && std::size_t(source[k]) < t[r].size()) {
                    const Variant& v = t[r][std::size_t(source[k])];
                    if (source[k] == 0 || !isZeroNumber(v)) row[k] = v;
                }
            }
        }
        return rows;
    };
    zvshared::genpdf::PictureLoader pictures = pictures_;
    if (!pictures) {
        pictures = [](const std::string& name) -> errors::Result<std::string> {
            return std::unexpected(errors::New("picture " + name + " not found", errors::ErrNo{404}));
        };
    }
    auto pdf = lists::NewPDFCreator(l, lang, qel_, std::move(pictures), std::move(*texts), "", std::move(loader));
    return pdf->Create();
}

errors::Result<std::string> Command::Create(const Statistics& s, Format format,
                                            const std::vector<std::int64_t>& contests,
                                            const TranslationPtr& lang) const {
    const std::string type = upper(s.Type);
    if (type == "PART") return participantsStatistic(buildFilter(s, contests), lang, &s);
    if (type == "DLV1" || type == "DLV2") return createDLVReport(buildFilter(s, contests), lang);
    if (format == kJSON) {
        auto ext = CreateJSONExt(s, contests, "", lang);
        if (!ext) return std::unexpected(ext.error());
        return MarshalJSON(*ext);
    }
    auto t = CreateData(s, contests, "", lang);
    if (!t) return std::unexpected(t.error());
    switch (format) {
        case kHTML:
            return CreateHTML(s, *t);
        case kPDF:
            return createPDF(s, *t, lang);
        case kXLS:
            return CreateXLSX(*t);
        default:
            return std::unexpected(errors::New("format unknown"));
    }
}

}  // namespace tavro::event::statistics
