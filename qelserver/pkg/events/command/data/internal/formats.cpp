#include "qelserver/pkg/events/command/data/internal/formats.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "eventmodel/collate/collate.h"
#include "lib/helpers/html.h"
#include "lib/helpers/jsontext.h"
#include "lib/helpers/xmlwriter.h"
#include "lib/utf8/utf8.h"
#include "qelserver/pkg/events/command/data/data.h"

namespace qelserver::events::command::data::internal {

namespace {

constexpr std::string_view kCRLF = "\r\n";

// Sum of the cell bytes, for a reserve that holds at least the texts themselves.
std::size_t cellBytes(const Cells& cells, std::size_t rows) {
    std::size_t n = 0;
    for (const auto* col : cells) {
        for (std::size_t r = 0; r < rows; ++r) n += (*col)[r].size();
    }
    return n;
}

// Returns the room to reserve once: the texts, framing bytes a cell and lineEnd a row, and a sixteenth
// more for escapes. Measured rather than a fixed size a cell, so that short cells do not reserve (and
// map) far more than they write, and long ones do not grow the buffer.
std::size_t outputRoom(const Cells& cells, std::size_t rows, std::size_t framing, std::size_t lineEnd) {
    const std::size_t texts = cellBytes(cells, rows);
    return texts + texts / 16 + cells.size() * rows * framing + rows * lineEnd + 64;
}

// Appends the text with every CR LF pair as one blank.
void appendCRLFAsBlank(std::string& out, std::string_view s) {
    for (std::size_t at = s.find(kCRLF); at != std::string_view::npos; at = s.find(kCRLF)) {
        out.append(s.substr(0, at)).push_back(' ');
        s.remove_prefix(at + 2);
    }
    out.append(s);
}

// A cell's characters (a bad byte counting as one) and its CR LF pairs, counted in one pass.
struct CellSize {
    std::size_t chars = 0;
    std::size_t pairs = 0;
};

CellSize fixedCellSize(std::string_view s) {
    CellSize n;
    for (std::size_t i = 0; i < s.size(); ++n.chars) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            if (b == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++n.pairs;
            ++i;
        } else {
            const std::size_t w = lib::utf8::ValidLength(s, i);
            i += w == 0 ? 1 : w;
        }
    }
    return n;
}

// Appends the cell with each double quote doubled and each CR LF pair as one blank, in runs.
void appendCSVCell(std::string& out, std::string_view s) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '"') {
            out.append(s.data() + from, i + 1 - from).push_back('"');
            from = i + 1;
        } else if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
            out.append(s.data() + from, i - from).push_back(' ');
            from = ++i + 1;
        }
    }
    out.append(s.data() + from, s.size() - from);
}

}  // namespace

std::string formatOutputCSV(const Cells& cells, std::size_t rows) {
    std::string out;
    if (cells.empty()) return out;
    out.reserve(outputRoom(cells, rows, 3, 2));
    for (std::size_t r = 0; r < rows; ++r) {
        out.push_back('"');
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (c > 0) out.append("\";\"");
            appendCSVCell(out, (*cells[c])[r]);
        }
        out.append("\"\r\n");
    }
    return out;
}

std::string formatOutputCSVSimple(const Cells& cells, std::size_t rows) {
    std::string out;
    if (cells.empty()) return out;
    out.reserve(outputRoom(cells, rows, 1, 2));
    for (std::size_t r = 0; r < rows; ++r) {
        if (r > 0) out.append(kCRLF);
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (c > 0) out.push_back(';');
            out.append((*cells[c])[r]);
        }
    }
    return out;
}

std::string formatOutputFixed(const Cells& cells, std::size_t rows, bool replaceFirst) {
    std::string out;
    if (cells.empty()) return out;
    // The measured length of a cell: for FIXED2 as it is after the replacement (one blank per pair).
    const auto measure = [replaceFirst](const CellSize& n) { return replaceFirst ? n.chars - n.pairs : n.chars; };
    std::vector<std::size_t> widths(cells.size(), 0);
    std::size_t lineWidth = 0;
    std::size_t multiByte = 0;  // bytes beyond one a character: padding counts characters, not bytes
    for (std::size_t c = 0; c < cells.size(); ++c) {
        for (std::size_t r = 0; r < rows; ++r) {
            const std::string& s = (*cells[c])[r];
            const CellSize n = fixedCellSize(s);
            widths[c] = std::max(widths[c], measure(n));
            multiByte += s.size() - n.chars;
        }
        lineWidth += widths[c] + 1;
    }
    // Exact for FIXED2; FIXED writes a byte less per CR LF pair.
    out.reserve(multiByte + rows * (lineWidth + 2));
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const std::string& s = (*cells[c])[r];
            const CellSize n = fixedCellSize(s);
            if (n.pairs == 0) {
                out.append(s);
            } else {
                appendCRLFAsBlank(out, s);
            }
            out.append(widths[c] - measure(n) + 1, ' ');
        }
        out.append(kCRLF);
    }
    return out;
}

std::string formatOutputHTML(const Cells& cells, std::size_t rows) {
    if (cells.empty()) return "<table></table>";
    std::string out;
    out.reserve(outputRoom(cells, rows, 11, 13));
    out.append("<table>").append(kCRLF);
    for (std::size_t r = 0; r < rows; ++r) {
        out.append("<tr>").append(kCRLF);
        for (const auto* col : cells) {
            out.append("<td>");
            lib::helpers::AppendHTMLEscaped(out, (*col)[r]);
            out.append("</td>").append(kCRLF);
        }
        out.append("</tr>").append(kCRLF);
    }
    out.append("</table>");
    return out;
}

std::string formatOutputXML(const Cells& cells, std::size_t rows, std::span<const std::string> columns) {
    if (cells.empty()) return "<list></list>";
    std::vector<std::string> names;
    names.reserve(cells.size());
    std::size_t nameBytes = 0;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        names.push_back(
            lib::helpers::xmlElementName(c < columns.size() ? std::string_view(columns[c]) : std::string_view()));
        nameBytes += 2 * names.back().size() + 7;
    }
    std::string out;
    out.reserve(outputRoom(cells, rows, 0, nameBytes + 22));
    out.append("<list>").append(kCRLF);
    for (std::size_t r = 0; r < rows; ++r) {
        out.append("<record>").append(kCRLF);
        for (std::size_t c = 0; c < cells.size(); ++c) {
            out.push_back('<');
            out.append(names[c]).push_back('>');
            lib::helpers::AppendXMLEscaped(out, (*cells[c])[r]);
            out.append("</").append(names[c]).push_back('>');
            out.append(kCRLF);
        }
        out.append("</record>").append(kCRLF);
    }
    out.append("</list>");
    return out;
}

std::string formatOutputStringJSONObject(const Cells& cells, std::size_t rows, int groups) {
    const std::size_t g = groups > 0 ? static_cast<std::size_t>(groups) : 0;
    if (cells.empty() || rows == 0 || cells.size() < g) return "[]";
    std::string out;
    out.reserve(outputRoom(cells, rows, 3, 2));
    struct Level {
        std::string_view last;
        bool open = false;
        std::int64_t counter = 0;  // numbers the groups of the level across the whole list
    };
    std::vector<Level> levels(g);
    std::string key;  // "#<counter>_<value>", reused
    out.push_back(g > 0 ? '{' : '[');
    bool firstRow = true;
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t j = 0; j < g; ++j) {
            const std::string& cell = (*cells[j])[r];
            Level& level = levels[j];
            if (level.open && eventmodel::collate::EqualFold(cell, level.last)) continue;
            if (level.open) {
                out.push_back(']');
                for (std::size_t k = g - 1; k > j; --k) {
                    out.push_back('}');
                    levels[k].open = false;
                }
                out.push_back(',');
            } else {
                level.open = true;
            }
            level.last = cell;
            ++level.counter;
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, level.counter).ptr;
            key.assign("#").append(digits, end).append("_").append(cell);
            lib::helpers::AddJSONStringToBuilder(out, key);
            out.append(j + 1 == g ? ":[" : ":{");
            firstRow = true;
        }
        if (!firstRow) out.push_back(',');
        firstRow = false;
        out.push_back('[');
        for (std::size_t c = g; c < cells.size(); ++c) {
            if (c > g) out.push_back(',');
            lib::helpers::AddJSONStringToBuilder(out, (*cells[c])[r]);
        }
        out.push_back(']');
    }
    if (g > 0) {
        out.push_back(']');
        out.append(g - 1, '}');
        out.push_back('}');
    } else {
        out.push_back(']');
    }
    return out;
}

lib::log::errors::Error listSizeGuard(std::span<const std::string> columns, std::size_t records) {
    std::uint64_t templateBytes = 0;
    for (const std::string& c : columns) {
        if (c.starts_with('#')) templateBytes += c.size();
    }
    std::uint64_t estimate = 0;
    if (__builtin_mul_overflow(templateBytes, static_cast<std::uint64_t>(records), &estimate)) {
        estimate = std::numeric_limits<std::uint64_t>::max();
    }
    if (estimate <= static_cast<std::uint64_t>(kMaxListBytes)) return {};
    return lib::log::errors::Errorf("Canceled list, would create about %d MB of data.",
                                    static_cast<std::int64_t>(estimate / 1'048'576));
}

}  // namespace qelserver::events::command::data::internal
