#include "tavro/pkg/event/lists/internal/dataformats.h"

#include <charconv>
#include <optional>

#include "eventmodel/variant/compare.h"
#include "eventmodel/variant/json.h"
#include "eventmodel/variant/jsonstring/jsonstring.h"
#include "lib/excel/excel.h"
#include "lib/helpers/text.h"
#include "lib/helpers/xmlwriter.h"
#include "tavro/pkg/event/lists/lists.h"

namespace tavro::event::lists::internal {

namespace {

namespace variant = eventmodel::variant;
using eventmodel::list::Field;
using eventmodel::list::List;
using eventmodel::list::ShowAt;

const std::vector<Field>& fieldsOf(const List& l) {
    static const std::vector<Field> none;
    return l.Fields ? *l.Fields : none;
}

// The positions of the fields an output shows (those not only for the preview).
std::vector<std::size_t> shownFields(const List& l) {
    std::vector<std::size_t> shown;
    const auto& fields = fieldsOf(l);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!fields[i].PreviewOnly) shown.push_back(i);
    }
    return shown;
}

// The label or expression of a field in the user's language, or "Field" and its number.
std::string fieldKey(const Field& f, std::size_t number, std::string_view lang) {
    std::string key = lib::helpers::Text(f.Label.empty() ? f.Expression : f.Label, lang);
    if (key.empty()) key = "Field" + std::to_string(number);
    return key;
}

// Writes a head line of labels; returns whether it was written (some label not empty).
bool appendCSVHead(std::string& out, const List& l, const std::vector<std::size_t>& shown, std::string_view separator,
                   std::string_view lang, bool second) {
    const auto& fields = fieldsOf(l);
    bool any = false;
    for (std::size_t i : shown) any = any || !(second ? fields[i].Label2 : fields[i].Label).empty();
    if (!any) return false;
    bool first = true;
    for (std::size_t i : shown) {
        if (!first) out.append(separator);
        first = false;
        AppendCSVCell(out, lib::helpers::Text(second ? fields[i].Label2 : fields[i].Label, lang));
    }
    out.append("\r\n");
    return true;
}

// A rough room for the output: long lists are built in one buffer without regrowing much.
std::size_t roomFor(const Rows& rows, std::size_t cells, std::size_t perCell) {
    return rows.size() * (cells * perCell + 2) + 64;
}

}  // namespace

std::string_view valueText(const Variant& v, std::string_view layout, std::string& scratch) {
    switch (v.getType()) {
        case variant::kTypeEmpty:
            return {};
        case variant::kTypeString:
            return v.asText();
        case variant::kTypeInt: {
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, v.asInt()).ptr;
            scratch.assign(digits, end);
            return scratch;
        }
        default:
            scratch = layout.empty() ? v.toString() : v.toStringWithDateFormat(layout);
            return scratch;
    }
}

std::string formatCSV(const List& l, const Rows& rows, std::string_view separator, std::string_view dateLayout,
                      std::string_view lang) {
    const std::vector<std::size_t> shown = shownFields(l);
    std::string out;
    out.reserve(roomFor(rows, shown.size(), 12 + separator.size()));
    if (l.ColumnHeadsShow != ShowAt::kNever) {
        appendCSVHead(out, l, shown, separator, lang, false);
        appendCSVHead(out, l, shown, separator, lang, true);
    }
    std::string value, part;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r > 0) out.append("\r\n");
        bool first = true;
        for (std::size_t i : shown) {
            if (!first) out.append(separator);
            first = false;
            AppendCSVCell(out, lib::helpers::TextView(valueText(rows[r][i], dateLayout, value), lang, part));
        }
    }
    return out;
}

std::string formatJSON(const List& l, const Rows& rows, std::string_view lang) {
    const auto& fields = fieldsOf(l);
    std::vector<std::string> keys;  // each key written once as JSON, with its colon
    keys.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::string& k = keys.emplace_back();
        variant::jsonstring::WriteJSONString(fieldKey(fields[i], i + 1, lang), k);
        k.push_back(':');
    }
    std::string out;
    out.reserve(roomFor(rows, fields.size(), 24));
    out.push_back('[');
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r > 0) out.append(",\r\n");
        out.push_back('{');
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) out.push_back(',');
            out.append(keys[i]);
            variant::writeAsJSON(rows[r][i], out, false);
        }
        out.push_back('}');
    }
    out.push_back(']');
    return out;
}

std::string xmlFieldName(const Field& f, std::size_t number, std::string_view lang) {
    const std::string key = fieldKey(f, number, lang);
    // The characters older versions dropped or replaced, kept so that the names peers know stay.
    std::string name;
    name.reserve(key.size());
    for (char c : key) {
        switch (c) {
            case '\n':
            case '\r':
            case '\t':
            case '/':
            case '\\':
            case '"':
            case '\'':
            case '*':
            case '%':
            case ':':
            case '|':
            case '<':
            case '>':
            case '.':
                break;
            case '?':
            case ' ':
                name.push_back('_');
                break;
            default:
                name.push_back(c);
        }
    }
    // What is left may still be no name ("(", "&", a leading digit): repaired, never escaped.
    return lib::helpers::xmlElementName(name);
}

std::string formatXML(const List& l, const Rows& rows, std::string_view lang) {
    const auto& fields = fieldsOf(l);
    const std::vector<std::size_t> shown = shownFields(l);
    std::vector<std::string> names(fields.size());
    for (std::size_t i : shown) names[i] = xmlFieldName(fields[i], i + 1, lang);
    std::string out;
    out.reserve(roomFor(rows, shown.size(), 40) + 32);
    lib::helpers::XMLWriter w(out);
    w.Start("list");
    std::string value, part;
    for (const auto& row : rows) {
        w.Start("record");
        for (std::size_t i : shown) w.Leaf(names[i], lib::helpers::TextView(valueText(row[i], {}, value), lang, part));
        w.End();
    }
    w.End();
    return out;
}

errors::Result<std::string> formatXLSX(const List& l, const Rows& rows, std::size_t groups, std::string_view dateLayout,
                                       std::string_view dateFormat, std::string_view lang) {
    auto made = lib::excel::ExcelWriter::New();
    if (!made) return std::unexpected(made.error());
    lib::excel::ExcelWriter& xl = *made;
    if (!dateFormat.empty()) {
        if (auto err = xl.SetDateFormat(dateFormat))
            return std::unexpected(errors::Wrap(err, errors::Msg{"set date format"}));
    }
    const auto& fields = fieldsOf(l);
    const int lines = buildInfos(l).lines;
    int row = 1;

    // Walks the shown fields of record line n, each with its column.
    const auto eachOnLine = [&](int n, const auto& fn) {
        int col = 0;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].PreviewOnly || fields[i].Line != n) continue;
            col += static_cast<int>(fields[i].ColOffset) + 1;
            fn(i, col);
        }
    };
    const auto heads = [&](bool second) {
        for (int n = 1; n <= lines; ++n) {
            bool any = false;
            eachOnLine(n, [&](std::size_t i, int col) {
                const std::string label = lib::helpers::Text(second ? fields[i].Label2 : fields[i].Label, lang);
                any = any || !label.empty();
                xl.SetValue(col, row, variant::RString(label));
            });
            if (any) ++row;  // a line of empty labels is written over by the next
        }
    };
    if (l.ColumnHeadsShow != ShowAt::kNever) {
        heads(false);
        bool anyLabel2 = false;
        for (const Field& f : fields) anyLabel2 = anyLabel2 || (!f.PreviewOnly && !f.Label2.empty());
        if (anyLabel2) heads(true);
    }

    std::vector<std::optional<Variant>> seen(groups);  // the group value each level last headed
    std::string value, part;
    for (const auto& r : rows) {
        for (std::size_t g = 0; g < groups; ++g) {
            if (seen[g] && variant::Equals(*seen[g], r[g], false)) continue;
            const std::string_view text = valueText(r[g], dateLayout, value);
            int col = 1;
            for (std::size_t from = 0;; ++col) {
                const auto sep = text.find("///", from);
                const std::string_view piece = text.substr(from, sep == std::string_view::npos ? sep : sep - from);
                xl.SetValue(col, row, variant::RString(lib::helpers::TextView(piece, lang, part)));
                if (sep == std::string_view::npos) break;
                from = sep + 3;
            }
            ++row;
            seen[g] = r[g];
            for (std::size_t deeper = g + 1; deeper < groups; ++deeper) seen[deeper].reset();
        }
        for (int n = 1; n <= lines; ++n) {
            eachOnLine(n, [&](std::size_t i, int col) {
                const Variant& v = r[groups + i];
                if (v.getType() == variant::kTypeString) {
                    xl.SetValue(col, row, variant::RString(lib::helpers::TextView(v.asText(), lang, part)));
                } else {
                    xl.SetValue(col, row, v);
                }
            });
            ++row;
        }
    }
    if (xl.CellError()) return std::unexpected(errors::Wrap(xl.CellError(), errors::ErrNo{422}));
    xl.SetColWidthAuto();
    return xl.Bytes();
}

}  // namespace tavro::event::lists::internal
