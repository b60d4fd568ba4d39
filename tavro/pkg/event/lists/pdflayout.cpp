// The column layout of a list PDF: cells measured from every value and column head, then placed.
#include <algorithm>

#include "eventmodel/variant/compare.h"
#include "lib/helpers/text.h"
#include "tavro/pkg/event/lists/internal/imageref.h"
#include "tavro/pkg/event/lists/pdfcreator.h"
#include "zvshared/format/format.h"

namespace tavro::event::lists {

namespace list = eventmodel::list;
namespace variant = eventmodel::variant;

namespace {

// Applies a width to the maxima of a span of cells starting at c: a single cell takes it when wider,
// a wider span grows in proportion to its cells (evenly when they are all 0).
void widen(std::vector<double>& maxima, std::size_t c, std::int64_t span, double w) {
    if (c >= maxima.size() || w <= maxima[c]) return;
    if (span <= 1) {
        maxima[c] = w;
        return;
    }
    const std::size_t end = std::min(maxima.size(), c + std::size_t(span));
    double s = 0;
    for (std::size_t k = c; k < end; ++k) s += maxima[k];
    if (w <= s) return;
    for (std::size_t k = c; k < end; ++k) {
        if (s != 0)
            maxima[k] *= w / s;
        else
            maxima[k] += w / double(span);
    }
}

// Takes excess from the cells marked, all by one factor k, none below its floor: a cell that k would
// push below its floor keeps the floor, and the others give the rest.
void shrinkCells(std::vector<double>& maxima, const std::vector<double>& heads, const std::vector<bool>& shrinking,
                 double excess) {
    const std::size_t n = maxima.size();
    std::vector<bool> held(n, false);
    const auto floor = [&](std::size_t c) { return std::min(heads[c], maxima[c]); };
    double k = 0;
    for (bool again = true; again;) {
        again = false;
        double free = 0, given = 0;  // the widths of the free cells; what the held ones give
        for (std::size_t c = 0; c < n; ++c) {
            if (!shrinking[c]) continue;
            if (held[c])
                given += maxima[c] - floor(c);
            else
                free += maxima[c];
        }
        k = free > 0 ? std::max(0.0, (free - (excess - given)) / free) : 0;
        for (std::size_t c = 0; c < n; ++c) {
            if (shrinking[c] && !held[c] && maxima[c] * k < floor(c)) held[c] = again = true;
        }
    }
    for (std::size_t c = 0; c < n; ++c) {
        if (shrinking[c]) maxima[c] = held[c] ? floor(c) : maxima[c] * k;
    }
}

}  // namespace

errors::Error PDFCreator::calcFieldPosAndWidth() {
    const auto& fields = *list_.Fields;
    const std::size_t n = fields.size();
    Metrics& m = metrics;
    m.FieldPos.assign(n, 0);
    m.FieldWidth.assign(n, 0);
    m.CellPos.assign(n, 0);
    m.CellWidth.assign(n, 0);
    const std::size_t cols = std::size_t(std::max(cols_, 0));
    std::vector<double> maxima(cols, 0), sums(cols, 0), heads(cols, 0);
    std::vector<int> counts(cols, 0);

    const double size = double(list_.FontSize);
    const bool lineDF = !list_.LineDynamicFormat.empty();
    std::string scratch;

    // 1. Measuring. The first cell of each measured field (no fixed position), by line and list order.
    std::vector<std::ptrdiff_t> cellOf(n, -1);
    for (int line = 1; line <= numberOfLines_; ++line) {
        std::int64_t counter = -1;
        for (std::size_t i = 0; i < n; ++i) {
            const list::Field& f = fields[i];
            if (f.Line != line || f.Position.Raw() != 0) continue;
            const std::int64_t first = counter + f.ColOffset + 1;
            counter = first;
            if (!f.PreviewOnly && first >= 0 && std::size_t(first) < cols) cellOf[i] = std::ptrdiff_t(first);
            if (f.ColSpan > 1) counter = first + f.ColSpan - 1;
        }
    }
    // Every value of every row, row by row: a field's cells depend only on its widest value, its sum and
    // count, so the rows are read once in the order they lie in memory.
    struct Measured {
        double widest = 0, sum = 0;
        int count = 0;
    };
    std::vector<Measured> measured(n);
    // The measured fields in a compact form for the pass over the rows.
    struct Column {
        std::size_t field;
        int index;
        pdfcraft::pdf::FontHandler* plain;  // the face of a column without format codes
    };
    std::vector<Column> columns;
    for (std::size_t i = 0; i < n; ++i) {
        if (cellOf[i] < 0) continue;
        pdfcraft::pdf::FontHandler* plain = nullptr;
        if (!lineDF && fields[i].DynamicFormat.empty()) {
            auto font = GetFont(list_.FontName, fields[i].FontBold, fields[i].FontItalic);
            if (!font) return font.error();
            plain = font->Font;
        }
        columns.push_back({i, indexFields_[i], plain});
    }
    for (const auto& row : rows_) {
        for (const Column& col : columns) {
            const std::string_view text = valueText(at(row, col.index), scratch);
            double w = 0;
            if (const auto picture = internal::PictureName(text)) {
                auto img = Creator.GetOrAddPicture(std::string(*picture), false);
                if (img && img->Image && img->Image->Height != 0) {
                    w = m.LineHeight * 0.8 * double(img->Image->Width) / double(img->Image->Height);
                }
            } else if (col.plain) {
                w = pdfcraft::TextWidth(*col.plain, text, size) * kMmPerPt;
            } else {
                const list::Field& f = fields[col.field];
                zvshared::format::DynamicFormat df;
                df.Alignment = int(f.Alignment);
                df.Bold = f.FontBold;
                df.Italic = f.FontItalic;
                df.Underline = f.FontUnderlined;
                df.Color = f.Color.empty() ? list_.LineColor : f.Color;
                df.FontSize = size;
                if (lineDF) df.Read(at(row, indexLineDF_).toString());
                if (!f.DynamicFormat.empty()) df.Read(at(row, indexDF_[col.field]).toString());
                auto width = GetTextWidth(text, list_.FontName, df.Bold, df.Italic, df.FontSize);
                if (!width) return width.error();
                w = *width;
            }
            Measured& me = measured[col.field];
            me.widest = std::max(me.widest, w);
            if (w != 0) {
                me.sum += w;
                ++me.count;
            }
        }
    }
    // Then field by field, by line and list order: values widen cells, column heads the first cell.
    for (int line = 1; line <= numberOfLines_; ++line) {
        for (std::size_t i = 0; i < n; ++i) {
            const list::Field& f = fields[i];
            if (f.Line != line || cellOf[i] < 0) continue;
            const std::size_t c = std::size_t(cellOf[i]);
            widen(maxima, c, f.ColSpan, measured[i].widest);
            sums[c] += measured[i].sum;
            counts[c] += measured[i].count;
            if (list_.ColumnHeadsShow != list::ShowAt::kNever) {
                for (const std::string* label : {&f.Label, &f.Label2}) {
                    if (label->empty()) continue;
                    auto w = GetTextWidth(lib::helpers::TextView(*label, langCode_, scratch), list_.ColumnHeadsFontName,
                                          list_.ColumnHeadsFontBold, list_.ColumnHeadsFontItalic,
                                          double(list_.ColumnHeadsFontSize));
                    if (!w) return w.error();
                    widen(heads, c, f.ColSpan, *w);
                }
                maxima[c] = std::max(maxima[c], heads[c]);
            }
            maxima[c] = std::max(maxima[c], 3.5);
        }
    }

    // 2. Averages of the non-zero widths.
    std::vector<double> averages(cols, 0);
    for (std::size_t c = 0; c < cols; ++c) {
        if (counts[c] > 0) averages[c] = sums[c] / counts[c];
    }

    // 3. The gap: up to 10 when the cells fit, else 1.5 with the far too wide cells shrunk. A cell
    // never shrinks below its column head, so that no head is cut: the others give what it keeps.
    double total = 0;
    for (double w : maxima) total += w;
    const double pcw = m.PageColumnWidth;
    double gap = 10;
    if (total + double(cols - (cols > 0 ? 1 : 0)) * 1.5 > pcw) {
        const double excess = total + double(cols - (cols > 0 ? 1 : 0)) * 1.5 - pcw;
        std::vector<bool> shrinking(cols);
        for (const double factor : {1.6, 1.4, 1.2}) {
            double s = 0;
            for (std::size_t c = 0; c < cols; ++c) {
                shrinking[c] = maxima[c] > 10 && (maxima[c] > factor * averages[c] || maxima[c] > 0.5 * pcw);
                if (shrinking[c]) s += maxima[c];
            }
            if (excess < s) {
                shrinkCells(maxima, heads, shrinking, excess);
                break;
            }
        }
        gap = 1.5;
    } else if (cols > 1) {
        gap = std::min(10.0, (pcw - total) / double(cols - 1));
    }

    // 4. Cell positions; empty cells take no room.
    std::vector<double> pos(cols, 0);
    double running = 0;
    for (std::size_t c = 0; c < cols; ++c) {
        pos[c] = running;
        if (maxima[c] != 0) running += maxima[c] + gap;
    }

    // 5. Positions and widths of the text boxes and cells.
    for (int line = 1; line <= numberOfLines_; ++line) {
        std::int64_t counter = -1;
        std::ptrdiff_t previous = -1;  // the nearest earlier drawn field of the line
        for (std::size_t i = 0; i < n; ++i) {
            const list::Field& f = fields[i];
            if (f.Line != line) continue;
            const std::int64_t first = counter + f.ColOffset + 1;
            counter = first;
            if (f.PreviewOnly || first < 0 || std::size_t(first) >= cols) {
                if (f.ColSpan > 1) counter = first + f.ColSpan - 1;
                continue;
            }
            const std::size_t c = std::size_t(first);
            double spanWidth = maxima[c];
            for (std::int64_t k = 1; k < f.ColSpan && c + std::size_t(k) < cols; ++k) {
                spanWidth += gap + maxima[c + std::size_t(k)];
            }
            const std::size_t next = f.ColSpan > 1 ? c + std::size_t(f.ColSpan) : c + 1;
            const bool last = next >= cols;
            const double position = f.Position.ToFloat64();
            if (position <= 0) {
                m.FieldWidth[i] = last ? spanWidth : pos[next] - pos[c] - gap;
                double x = pos[c];
                if (c == 0 && f.Alignment == 1)
                    x += 0.5;
                else if (c == 0 && f.Alignment == 2)
                    x += 0.25 * gap;
                else if (last && f.Alignment == 2)
                    x -= 0.25 * gap;
                else if (last && f.Alignment == 3)
                    x -= 0.5;
                m.FieldPos[i] = x;
                m.CellPos[i] = c == 0 ? pos[c] : pos[c] - 0.5 * gap;
                m.CellWidth[i] = m.FieldWidth[i] + (c == 0 || last ? 0.5 * gap : gap);
            } else {
                m.FieldPos[i] = position;
                if (previous >= 0) {
                    double& w = m.FieldWidth[std::size_t(previous)];
                    w = std::max(1.0, w - pos[c] + position - gap);
                }
            }
            previous = std::ptrdiff_t(i);
            if (f.ColSpan > 1) counter = first + f.ColSpan - 1;
        }
    }

    // 6. Fixed positions reach to the next field of their line or to the page column's right edge.
    for (int line = numberOfLines_; line >= 1; --line) {
        double right = pcw;
        for (std::size_t i = n; i-- > 0;) {
            const list::Field& f = fields[i];
            if (f.Line != line || f.PreviewOnly) continue;
            if (f.Position.ToFloat64() > 0) m.FieldWidth[i] = std::max(1.0, right - m.FieldPos[i]);
            right = m.FieldPos[i];
        }
    }
    return {};
}

errors::Error PDFCreator::calcGroupColWidthAndPos() {
    const auto& orders = *list_.Orders;
    metrics.GroupColWidth.assign(orders.size(), {});
    metrics.GroupColPos.assign(orders.size(), {});
    const double pcw = metrics.PageColumnWidth;
    std::string scratch, partScratch;
    for (std::size_t b = 0; b < orders.size(); ++b) {
        const list::Order& o = orders[b];
        if (o.Grouping2 < 1 || o.Ignore) continue;
        std::vector<double>& maxima = metrics.GroupColWidth[b];
        const variant::Variant* previous = nullptr;
        for (const auto& row : rows_) {
            const variant::Variant& v = at(row, indexGroups_[b]);
            if (previous && variant::Equals(*previous, v, true)) continue;
            previous = &v;
            std::string_view rest = valueText(v, scratch);
            for (std::size_t part = 0;; ++part) {
                const auto sep = rest.find("///");
                auto w = GetTextWidth(lib::helpers::TextView(rest.substr(0, sep), langCode_, partScratch), o.FontName,
                                      o.FontBold, o.FontItalic, double(o.FontSize));
                if (!w) return w.error();
                if (part >= maxima.size())
                    maxima.push_back(*w);
                else
                    maxima[part] = std::max(maxima[part], *w);
                if (sep == std::string_view::npos) break;
                rest.remove_prefix(sep + 3);
            }
        }

        std::vector<double>& positions = metrics.GroupColPos[b];
        positions.assign(maxima.size(), 0);
        if (maxima.size() <= 1) continue;
        auto space = GetTextWidth(" ", o.FontName, o.FontBold, o.FontItalic, double(o.FontSize));
        if (!space) return space.error();
        double s = 0;
        int used = 0;
        for (double w : maxima) {
            if (w > 0) {
                s += w;
                ++used;
            }
        }
        const double e = s + double(used - 1) * *space;
        double gap;
        if (e > pcw) {
            double big = 0;
            for (double w : maxima) {
                if (w > 0.25 * pcw) big += w;
            }
            if (big > 0) {
                const double k = std::max(0.0, (big - e + pcw) / big);
                for (double& w : maxima) {
                    if (w > 0.25 * pcw) w *= k;
                }
            }
            gap = *space;
        } else {
            gap = std::min(3 * *space, (pcw - e) / double(maxima.size() - 1));
        }
        for (std::size_t j = 1; j < maxima.size(); ++j) positions[j] = positions[j - 1] + gap + maxima[j - 1];
    }
    return {};
}

}  // namespace tavro::event::lists
