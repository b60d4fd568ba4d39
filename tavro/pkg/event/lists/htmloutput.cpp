// The page outputs of lists: the HTML page (one table) and the running newspaper text.

#include <charconv>
#include <optional>
#include <unordered_map>

#include "lib/helpers/html.h"
#include "lib/helpers/text.h"
#include "tavro/pkg/event/lists/internal/dataformats.h"
#include "tavro/pkg/event/lists/internal/imageref.h"
#include "tavro/pkg/event/lists/internal/pageoutputs.h"
#include "tavro/pkg/event/lists/lists.h"
#include "tavro/pkg/event/pictures/pictures.h"
#include "zvshared/format/format.h"

namespace tavro::event::lists {

namespace internal {

namespace {

void appendNumber(std::string& out, std::int64_t n) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

// Appends the font name as CSS: characters that could end the declaration, the rule or the style
// element are written as hexadecimal escapes.
void appendCSSFont(std::string& out, std::string_view name) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                           c == '-' || c == '_' || c == ',' || c == '.' || c >= 0x80;
        if (plain) {
            out.push_back(ch);
        } else {
            out.push_back('\\');
            if (c >= 16) out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
            out.push_back(' ');
        }
    }
}

}  // namespace

GroupCols groupCols(const eventmodel::list::List& l, const FieldIndexes& x) {
    GroupCols g;
    if (!l.Orders) return g;
    for (std::size_t i = 0; i < l.Orders->size(); ++i) {
        const auto& o = (*l.Orders)[i];
        if (o.Expression.empty() || o.Grouping2 <= 0 || o.Ignore || x.orders[i] < 0) continue;
        g.cols.push_back(x.orders[i]);
        g.orders.push_back(i);
    }
    return g;
}

std::string createCSS(std::string_view className, std::string_view fontFamily, std::int64_t fontSize, bool bold,
                      bool italic, bool underline, std::string_view color, std::int64_t alignment,
                      std::string_view backColor, std::int64_t paddingTop) {
    std::string out;
    out.reserve(96);
    out.append(".").append(className).append(" { ");
    if (!fontFamily.empty()) {
        out.append("font-family: ");
        appendCSSFont(out, fontFamily);
        out.append("; ");
    }
    if (fontSize > 0) {
        out.append("font-size: ");
        appendNumber(out, fontSize);
        out.append("pt; ");
    }
    if (bold) out.append("font-weight: bold; ");
    if (italic) out.append("font-style: italic; ");
    if (underline) out.append("text-decoration: underline; ");
    // The conversion gives "#" and hex digits or nothing, so a colour cannot carry other CSS.
    if (const std::string c = zvshared::format::ConvertColorHTML(color); !c.empty()) {
        out.append("color: ").append(c).append("; ");
    }
    if (const std::string c = zvshared::format::ConvertColorHTML(backColor); !c.empty()) {
        out.append("background-color: ").append(c).append("; ");
    }
    switch (alignment) {
        case 1:
            out.append("text-align: left");
            break;
        case 2:
            out.append("text-align: center");
            break;
        case 3:
            out.append("text-align: right");
            break;
        default:
            break;
    }
    if (paddingTop != 0) {
        out.append("padding-top: ");
        appendNumber(out, paddingTop);
        out.append("px; ");
    }
    out.append(" }\r\n");
    return out;
}

bool safeHref(std::string_view href) {
    // Browsers skip leading blanks and controls and drop tabs and line feeds anywhere, so the scheme
    // is read the way they read it.
    std::string scheme;
    bool started = false;
    for (const char ch : href) {
        const auto c = static_cast<unsigned char>(ch);
        if (!started && c <= 0x20) continue;
        if (c == '\t' || c == '\n' || c == '\r') continue;
        started = true;
        if (c == ':') {
            const std::string s = lib::helpers::ToLower(scheme);
            return s == "http" || s == "https" || s == "mailto";
        }
        if (c == '/' || c == '?' || c == '#') return true;  // relative
        scheme.push_back(ch);
    }
    return true;
}

}  // namespace internal

namespace {

using eventmodel::list::Field;
using eventmodel::list::Order;
using eventmodel::list::ShowAt;
using internal::createCSS;
using zvshared::format::ConvertColorHTML;
using zvshared::format::DynamicFormat;

constexpr std::string_view kCRLF = "\r\n";

std::string userLang(const TranslationPtr& lang) { return lang ? lang->Name() : std::string(); }

const std::vector<Field>& fieldsOf(const List& l) {
    static const std::vector<Field> none;
    return l.Fields ? *l.Fields : none;
}
const std::vector<Order>& ordersOf(const List& l) {
    static const std::vector<Order> none;
    return l.Orders ? *l.Orders : none;
}

using internal::appendNumber;

// Appends ` name="value"` with the value escaped.
void attr(std::string& out, std::string_view name, std::string_view value) {
    out.push_back(' ');
    out.append(name).append("=\"");
    lib::helpers::AppendHTMLEscaped(out, value);
    out.push_back('"');
}

// Appends ` style="color:#..."` for a colour of an accepted form, nothing otherwise.
void colorAttr(std::string& out, std::string_view color) {
    const std::string c = ConvertColorHTML(color);
    if (!c.empty()) attr(out, "style", "color:" + c);
}

// The expressions the page outputs request: groups, fields, the line format, the field formats and,
// for the HTML page, the links.
std::vector<std::string> pageExpressions(const List& l, const std::vector<std::string>& groups, bool links) {
    std::vector<std::string> exps = groups;
    for (const auto& f : fieldsOf(l)) exps.push_back(f.Expression);
    if (!l.LineDynamicFormat.empty()) exps.push_back(l.LineDynamicFormat);
    for (const auto& f : fieldsOf(l)) {
        if (!f.DynamicFormat.empty()) exps.push_back(f.DynamicFormat);
    }
    if (links) {
        for (const auto& f : fieldsOf(l)) {
            if (!f.Link.empty()) exps.push_back(f.Link);
        }
    }
    return exps;
}

// The page head up to the opened style element, shared by both page outputs.
void pageHead(std::string& out, const List& l) {
    out.append("<!DOCTYPE html>\r\n<html>\r\n<head>\r\n");
    out.append("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n");
    out.append("<title>");
    lib::helpers::AppendHTMLEscaped(out, l.Name);
    out.append("</title>\r\n<style type=\"text/css\">\r\n");
}

// The format of one record's line and of each cell, computed only where a format expression exists.
struct Formats {
    const List& l;
    const FieldIndexes& x;
    std::string lineCSS;
    DynamicFormat line;

    void startRecord(const std::vector<Variant>& row, std::string& scratch) {
        line = DynamicFormat{};
        if (x.lineDynamicFormat >= 0)
            line.Read(internal::valueText(row[std::size_t(x.lineDynamicFormat)], {}, scratch));
        lineCSS = x.lineDynamicFormat >= 0 ? line.GetCSS() : std::string();
    }
    // Returns the cell's style attribute text: the line's, or the line's with the field's codes read.
    std::string_view cellCSS(std::size_t field, const std::vector<Variant>& row, std::string& scratch,
                             std::string& css) {
        const int df = x.dynamicFormats[field];
        if (df < 0) return lineCSS;
        DynamicFormat cell = line;
        cell.Read(internal::valueText(row[std::size_t(df)], {}, scratch));
        css = cell.GetCSS();
        return css;
    }
};

// The data URLs of pictures by name, asked once per name; "" for one that cannot be had.
class PictureURLs {
public:
    explicit PictureURLs(const Command::PictureLoader& loader) : loader_(loader) {}
    const std::string& get(std::string_view name) {
        auto it = cache_.find(std::string(name));
        if (it != cache_.end()) return it->second;
        std::string url;
        if (loader_) {
            if (auto bytes = loader_(std::string(name))) url = pictures::DataURL(name, *bytes);
        }
        return cache_.emplace(std::string(name), std::move(url)).first->second;
    }

private:
    const Command::PictureLoader& loader_;
    std::unordered_map<std::string, std::string> cache_;
};

// Appends a list header or footer text: plain text escaped with its line feeds as "<br>", author HTML
// (a text holding "<") with only the values put in escaped.
void appendListText(std::string& out, HeaderFooterText& texts, std::string_view text, int records, int columns) {
    out.append("<tr class=\"record\"><td colspan=\"");
    appendNumber(out, columns);
    out.append("\" class=\"listHeaderFooter\">");
    if (text.find('<') != std::string_view::npos) {
        out.append(texts.CreateHTML(text, 0, 0, records));
    } else {
        const std::string filled = texts.Create(text, 0, 0, records);
        std::size_t from = 0;
        for (std::size_t lf = filled.find('\n'); lf != std::string::npos; lf = filled.find('\n', from)) {
            lib::helpers::AppendHTMLEscaped(out, std::string_view(filled).substr(from, lf - from));
            out.append("<br>");
            from = lf + 1;
        }
        lib::helpers::AppendHTMLEscaped(out, std::string_view(filled).substr(from));
    }
    out.append("</td></tr>\r\n");
}

int countCRLF(std::string_view s) {
    int n = 0;
    for (std::size_t at = s.find("\r\n"); at != std::string_view::npos; at = s.find("\r\n", at + 2)) ++n;
    return n;
}

void spanAttr(std::string& out, const Field& f) {
    if (f.ColSpan > 1) {
        out.append(" colSpan=\"");
        appendNumber(out, f.ColSpan);
        out.push_back('"');
    }
}

}  // namespace

namespace internal {

std::string formatHTML(const List& l, const PageRows& rows, const FieldIndexes& x, HeaderFooterText& texts,
                       const Command::PictureLoader& loader, std::string_view lang) {
    const auto& fields = fieldsOf(l);
    const auto& orders = ordersOf(l);
    const internal::GroupCols groups = internal::groupCols(l, x);
    const Infos infos = buildInfos(l);
    const int C = infos.maxColumns;
    const int L = infos.lines;
    const int records = static_cast<int>(rows.size());
    const std::vector<std::vector<int>> widths = calcGroupColWidth(l, rows, x.orders, texts.DateLayout());
    const auto fill = [&](const std::string& text) {
        return text.empty() ? std::string() : texts.Create(lib::helpers::Text(text, lang), 0, 0, records);
    };
    PictureURLs pictures(loader);

    std::string out;
    out.reserve(4096 + rows.size() * fields.size() * 48);
    pageHead(out, l);

    out.append(createCSS("record", l.FontName, l.FontSize, false, false, false, "", 0, "", 0));
    if (l.ColumnHeadsShow != ShowAt::kNever) {
        out.append(createCSS("colhead", l.ColumnHeadsFontName, l.ColumnHeadsFontSize, l.ColumnHeadsFontBold,
                             l.ColumnHeadsFontItalic, l.ColumnHeadsFontUnderlined, "", 0, "", 0));
        for (std::size_t i = 0; i < fields.size(); ++i) {
            out.append(createCSS("colhead" + std::to_string(i + 1), "", 0, false, false, false, "", fields[i].Alignment,
                                 "", 0));
        }
    }
    out.append(createCSS("bottom", l.FooterFontName, l.FooterFontSize, l.FooterFontBold, l.FooterFontItalic,
                         l.FooterFontUnderlined, "", 0, "", 0));
    out.append(createCSS("headline1", l.HeadLine1FontName, l.HeadLine1FontSize, l.HeadLine1FontBold,
                         l.HeadLine1FontItalic, l.HeadLine1FontUnderlined, "", 0, "", 0));
    out.append(createCSS("headline2", l.HeadLine2FontName, l.HeadLine2FontSize, l.HeadLine2FontBold,
                         l.HeadLine2FontItalic, l.HeadLine2FontUnderlined, "", 0, "", 0));
    out.append(createCSS("listHeaderFooter", l.ListHeaderFooterFontName, l.ListHeaderFooterFontSize,
                         l.ListHeaderFooterFontBold, l.ListHeaderFooterFontItalic, l.ListHeaderFooterFontUnderlined, "",
                         l.ListHeaderFooterAlignment, "", 0));
    if (l.EveryOtherLineGray) out.append(".odd { background: #EEEEEE }\r\n");
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field& f = fields[i];
        out.append(createCSS("col" + std::to_string(i + 1), "", 0, f.FontBold, f.FontItalic, f.FontUnderlined,
                             f.Color.empty() ? l.LineColor : f.Color, f.Alignment, l.LineBackColor, 0));
    }
    for (const std::size_t o : groups.orders) {
        const Order& g = orders[o];
        out.append(createCSS("group" + std::to_string(o + 1), g.FontName, g.FontSize, g.FontBold, g.FontItalic,
                             g.FontUnderlined, "", 0, "", 3 * g.Spacing));
    }
    out.append("</style>\r\n</head>\r\n<body>\r\n<table cellspacing=\"0\" cellpadding=\"2\">\r\n");

    // Head lines with the picture at the top right.
    if (l.HeadLine1Show != ShowAt::kNever || l.HeadLine2Show != ShowAt::kNever ||
        l.TopRightPictureShow != ShowAt::kNever) {
        const std::string h1 = l.HeadLine1Show != ShowAt::kNever ? fill(l.HeadLine1) : std::string();
        const std::string h2 = l.HeadLine2Show != ShowAt::kNever ? fill(l.HeadLine2) : std::string();
        double height = 0;
        if (l.HeadLine1Show != ShowAt::kNever) height += (countCRLF(h1) + 1) * double(l.HeadLine1FontSize) * 1.4;
        if (l.HeadLine2Show != ShowAt::kNever) height += (countCRLF(h2) + 1) * double(l.HeadLine2FontSize) * 1.4;
        std::string picture;
        if (l.TopRightPictureShow != ShowAt::kNever && !l.TopRightPicture.empty()) {
            if (const std::string& url = pictures.get(l.TopRightPicture); !url.empty()) {
                picture = "<img";
                attr(picture, "src", url);
                attr(picture, "height", std::to_string(static_cast<std::int64_t>(height)));
                picture.append(">");
            }
        }
        out.append("<tr><td colspan=\"");
        appendNumber(out, C);
        out.append("\"><table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\">");
        if (!h1.empty()) {
            out.append("<tr><td class=\"headline1\"");
            colorAttr(out, l.HeadLine1Color);
            out.push_back('>');
            lib::helpers::AppendHTMLEscaped(out, h1);
            out.append(h2.empty() ? "</td><td align=\"right\">" : "</td><td rowspan=\"2\" align=\"right\">");
            out.append(picture).append("</td></tr>");
        }
        if (!h2.empty() || (h1.empty() && !picture.empty())) {
            out.append("<tr><td class=\"headline2\"");
            colorAttr(out, l.HeadLine2Color);
            out.push_back('>');
            lib::helpers::AppendHTMLEscaped(out, h2);
            out.append("</td>");
            if (h1.empty()) out.append("<td align=\"right\">").append(picture).append("</td>");
            out.append("</tr>");
        }
        out.append("</table></td></tr>\r\n");
    }

    if (!l.ListHeaderText.empty()) appendListText(out, texts, lib::helpers::Text(l.ListHeaderText, lang), records, C);

    // Column heads: the labels, then the second labels, each line only when it names something.
    if (l.ColumnHeadsShow != ShowAt::kNever) {
        bool anyLabel2 = false;
        for (const auto& f : fields) anyLabel2 = anyLabel2 || !f.Label2.empty();
        std::string row, scratch;
        for (int pass = 0; pass < (anyLabel2 ? 2 : 1); ++pass) {
            for (int line = 1; line <= L; ++line) {
                row.assign("<tr class=\"columnhead\"");
                colorAttr(row, l.ColumnHeadsColor);
                row.push_back('>');
                bool named = false;
                for (std::size_t i = 0; i < fields.size(); ++i) {
                    const Field& f = fields[i];
                    if (f.Line != line || f.PreviewOnly) continue;
                    for (std::int64_t k = 0; k < f.ColOffset; ++k) row.append("<td>&nbsp;</td>");
                    row.append("<td class=\"colhead colhead");
                    appendNumber(row, std::int64_t(i + 1));
                    row.push_back('"');
                    spanAttr(row, f);
                    row.push_back('>');
                    const std::string_view label =
                        lib::helpers::TextView(pass == 0 ? f.Label : f.Label2, lang, scratch);
                    named = named || !label.empty();
                    lib::helpers::AppendHTMLEscaped(row, label);
                    row.append("</td>");
                }
                row.append("</tr>\r\n");
                if (named) out.append(row);
            }
        }
    }

    // Records with their group rows. Per field its class and span attributes, made once.
    std::vector<std::string> colClass(fields.size()), span(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        colClass[i] = " class=\"col" + std::to_string(i + 1) + "\"";
        spanAttr(span[i], fields[i]);
    }
    std::vector<Variant> kept;
    Formats formats{l, x, {}, {}};
    std::string scratch, part, css, text;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto& row = rows[r];
        internal::groupChanges(kept, groups.cols, row, [&](std::size_t level, const Variant& v) {
            const std::size_t o = groups.orders[level];
            const Order& g = orders[o];
            std::string style;
            if (const std::string c = ConvertColorHTML(g.Color); !c.empty())
                style.append("color:").append(c).append(";");
            if (const std::string c = ConvertColorHTML(g.BackgroundColor); !c.empty()) {
                style.append("background-color:").append(c).append(";");
            }
            const std::string_view value = internal::valueText(v, texts.DateLayout(), scratch);
            const std::string cls = "group" + std::to_string(o + 1);
            out.append("<tr><td");
            attr(out, "class", cls);
            attr(out, "colspan", std::to_string(C));
            if (value.find("///") == std::string_view::npos) {
                if (!style.empty()) attr(out, "style", style);
                out.push_back('>');
                lib::helpers::AppendHTMLEscaped(out, lib::helpers::TextView(value, lang, part));
                out.append("</td></tr>\r\n");
                return;
            }
            out.append("><table width=\"100%\"><tr");
            attr(out, "class", cls);
            if (!style.empty()) attr(out, "style", style);
            out.push_back('>');
            std::size_t k = 0, from = 0;
            while (true) {
                const std::size_t sep = value.find("///", from);
                const std::string_view piece = value.substr(from, sep == std::string_view::npos ? sep : sep - from);
                out.append("<td width=\"");
                appendNumber(out, k < widths[o].size() ? widths[o][k] : 0);
                out.append("%\">");
                lib::helpers::AppendHTMLEscaped(out, lib::helpers::TextView(piece, lang, part));
                out.append("</td>");
                ++k;
                if (sep == std::string_view::npos) break;
                from = sep + 3;
            }
            out.append("</tr></table></td></tr>\r\n");
        });

        formats.startRecord(row, scratch);
        const std::string_view rowClass = r % 2 == 0 ? "<tr class=\"record odd\">" : "<tr class=\"record even\">";
        for (int line = 1; line <= L; ++line) {
            out.append(rowClass);
            for (std::size_t i = 0; i < fields.size(); ++i) {
                const Field& f = fields[i];
                if (f.Line != line || f.PreviewOnly) continue;
                const std::string_view style = formats.cellCSS(i, row, scratch, css);
                for (std::int64_t k = 0; k < f.ColOffset; ++k) out.append("<td").append(style).append(">&nbsp;</td>");
                const std::string_view value =
                    x.fields[i] >= 0 ? internal::valueText(row[std::size_t(x.fields[i])], texts.DateLayout(), text)
                                     : std::string_view();
                std::string_view href;
                if (x.links[i] >= 0) href = internal::valueText(row[std::size_t(x.links[i])], {}, scratch);
                // A target a browser would run as script is shown as plain text instead.
                const bool link = x.links[i] >= 0 && internal::safeHref(href);
                out.append("<td");
                if (!link) out.append(colClass[i]);
                out.append(style).append(span[i]).push_back('>');
                if (link) {
                    out.append("<a").append(colClass[i]);
                    attr(out, "href", href);
                    out.append(style).push_back('>');
                }
                if (const auto name = internal::PictureName(value); name && !name->empty()) {
                    if (const std::string& url = pictures.get(*name); !url.empty()) {
                        out.append("<img");
                        attr(out, "src", url);
                        const std::string_view inner = value.substr(5, value.size() - 6);
                        const auto bar = inner.find('|', 1);
                        attr(out, "style",
                             bar == std::string_view::npos ? "border:1px solid #888888;height:14px;vertical-align:top"
                                                           : inner.substr(bar + 1));
                        out.append(" />");
                    }
                } else {
                    lib::helpers::AppendHTMLEscaped(out, value);
                }
                out.append(link ? "</a></td>" : "</td>");
            }
            out.append("</tr>\r\n");
        }
    }

    if (!l.ListFooterText.empty()) appendListText(out, texts, lib::helpers::Text(l.ListFooterText, lang), records, C);
    if (l.BottomPictureShow != ShowAt::kNever && !l.BottomPicture.empty() && l.BottomPicture != "0") {
        if (const std::string& url = pictures.get(l.BottomPicture); !url.empty()) {
            out.append("<tr><td colspan=\"");
            appendNumber(out, C);
            out.append("\" align=\"center\"><img");
            attr(out, "src", url);
            attr(out, "style", "max-height:" + l.HeightBottomPicture.ToString() + "px");
            out.append("></td></tr>\r\n");
        }
    }
    if (!l.FooterText1.empty() || (!l.FooterText2.empty() && !l.FooterText3.empty())) {
        out.append("<tr><td colspan=\"");
        appendNumber(out, C);
        out.append("\"><table width=\"100%\"><tr class=\"bottom\"");
        colorAttr(out, l.FooterColor);
        out.push_back('>');
        const std::string* footer[] = {&l.FooterText1, &l.FooterText2, &l.FooterText3};
        const char* align[] = {"left", "center", "right"};
        for (int k = 0; k < 3; ++k) {
            out.append("<td width=\"33%\" align=\"").append(align[k]).append("\">");
            lib::helpers::AppendHTMLEscaped(out, fill(*footer[k]));
            out.append("</td>");
        }
        out.append("</tr></table></td></tr>\r\n");
    }
    out.append("</table>\r\n</body>\r\n</html>\r\n");
    return out;
}

std::string formatNewspaper(const List& l, const PageRows& rows, const FieldIndexes& x, std::string_view layout,
                            std::string_view lang) {
    const auto& fields = fieldsOf(l);
    const auto& orders = ordersOf(l);
    const internal::GroupCols groups = internal::groupCols(l, x);

    std::string out;
    out.reserve(2048 + rows.size() * fields.size() * 40);
    pageHead(out, l);
    out.append(createCSS("record", l.FontName, l.FontSize, false, false, false, "", 0, "", 0));
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field& f = fields[i];
        out.append(createCSS("col" + std::to_string(i + 1), "", 0, f.FontBold, f.FontItalic, f.FontUnderlined,
                             f.Color.empty() ? l.LineColor : f.Color, 0, l.LineBackColor, 0));
    }
    for (std::size_t o = 0; o < orders.size(); ++o) {
        const Order& g = orders[o];
        if (g.Grouping2 <= 0 || g.Expression.empty()) continue;  // left-out levels keep their rule
        out.append(createCSS("group" + std::to_string(o + 1), g.FontName.empty() ? l.FontName : g.FontName, g.FontSize,
                             g.FontBold, g.FontItalic, g.FontUnderlined, "", 0, "", 0));
    }
    out.append("</style>\r\n</head>\r\n<body>\r\n");

    std::vector<Variant> kept;
    Formats formats{l, x, {}, {}};
    std::string scratch, part, css, text;
    for (const auto& row : rows) {
        internal::groupChanges(kept, groups.cols, row, [&](std::size_t level, const Variant& v) {
            const std::size_t o = groups.orders[level];
            out.append("<span class=\"group");
            appendNumber(out, std::int64_t(o + 1));
            out.push_back('"');
            colorAttr(out, orders[o].Color);
            out.push_back('>');
            lib::helpers::AppendHTMLEscaped(
                out, lib::helpers::TextView(internal::valueText(v, layout, scratch), lang, part));
            out.append("</span>\r\n");
        });
        formats.startRecord(row, scratch);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].PreviewOnly) continue;
            out.append("<span class=\"record col");
            appendNumber(out, std::int64_t(i + 1));
            out.push_back('"');
            out.append(formats.cellCSS(i, row, scratch, css));
            out.push_back('>');
            if (x.fields[i] >= 0) {
                lib::helpers::AppendHTMLEscaped(
                    out, lib::helpers::TextView(internal::valueText(row[std::size_t(x.fields[i])], layout, text), lang,
                                                part));
            }
            out.append("</span> ");
        }
        out.append(kCRLF);
    }
    out.append("</body>\r\n</html>\r\n");
    return out;
}

}  // namespace internal

errors::Result<std::string> Command::CreateListHTML(ListArgs args) const {
    auto d = GetListData(args, [&](const auto& groups) { return pageExpressions(args.list, groups, true); });
    if (!d) return std::unexpected(d.error());
    auto texts = NewHeaderFooterText(qel_, eventID_, &args.list, d->contests, args.preSort, d->condition, d->selector,
                                     args.lang);
    if (!texts) return std::unexpected(texts.error());
    return internal::formatHTML(args.list, d->rows, fieldListIndex(args.list, d->requested), *texts, pictures_,
                                userLang(args.lang));
}

errors::Result<std::string> Command::CreateListNewspaper(ListArgs args) const {
    auto d = GetListData(args, [&](const auto& groups) { return pageExpressions(args.list, groups, false); });
    if (!d) return std::unexpected(d.error());
    auto texts = NewHeaderFooterText(qel_, eventID_, &args.list, d->contests, args.preSort, d->condition, d->selector,
                                     args.lang);
    if (!texts) return std::unexpected(texts.error());
    return internal::formatNewspaper(args.list, d->rows, fieldListIndex(args.list, d->requested), texts->DateLayout(),
                                     userLang(args.lang));
}

}  // namespace tavro::event::lists
