// The body of a list PDF page: records, group headings, column heads, and the picture preloading.
#include <algorithm>
#include <set>
#include <thread>

#include "lib/helpers/channel/channel.h"
#include "lib/helpers/rpanic/rpanic.h"
#include "lib/helpers/text.h"
#include "tavro/pkg/event/lists/internal/imageref.h"
#include "tavro/pkg/event/lists/pdfcreator.h"
#include "zvshared/format/format.h"

namespace tavro::event::lists {

namespace list = eventmodel::list;
using pdfcraft::kMillimeter;
using pdfcraft::kPoint;

namespace {

constexpr std::size_t kPreloadTasks = 64;

std::shared_ptr<pdfcraft::RectElement> filled(double left, double top, double width, double height,
                                              pdfcraft::Color color) {
    auto rect = std::make_shared<pdfcraft::RectElement>();
    rect->Left = {left, kMillimeter};
    rect->Top = {top, kMillimeter};
    rect->Width = {width, kMillimeter};
    rect->Height = {height, kMillimeter};
    rect->FillColor = color;
    return rect;
}

std::shared_ptr<pdfcraft::LineElement> line(double x1, double y1, double x2, double y2, double widthPt,
                                            pdfcraft::Color color) {
    auto l = std::make_shared<pdfcraft::LineElement>();
    l->X1 = {x1, kMillimeter};
    l->Y1 = {y1, kMillimeter};
    l->X2 = {x2, kMillimeter};
    l->Y2 = {y2, kMillimeter};
    l->LineWidth = {widthPt, kPoint};
    l->Color = color;
    return l;
}

}  // namespace

errors::Error PDFCreator::drawRecord(std::size_t m, const Rows::value_type& row) {
    if (list_.FontSize <= 1) return {};
    const Metrics& mt = metrics;
    auto& builder = Creator.Builder;
    const double x0 = currColPos();
    const bool lineDF = !list_.LineDynamicFormat.empty();
    std::string lineCodes;
    if (lineDF) lineCodes = at(row, indexLineDF_).toString();

    pdfcraft::Color rowColor = list_.EveryOtherLineGray && m % 2 == 0
                                   ? pdfcraft::Color(pdfcraft::ColorRGB{237, 237, 237})
                                   : Creator.ParseColor(list_.LineBackColor);
    if (lineDF) {
        zvshared::format::DynamicFormat df;
        df.Read(lineCodes);
        if (!df.BackgroundColor.empty()) rowColor = Creator.ParseColor(df.BackgroundColor);
    }
    if (rowColor) builder.AddElement(filled(x0, y_, mt.PageColumnWidth, mt.RecordHeight, rowColor));

    const auto& fields = *list_.Fields;
    std::string scratch, langScratch;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const list::Field& f = fields[i];
        if (f.PreviewOnly) continue;
        const double t = y_ + double(f.Line - 1) * mt.LineHeight;

        zvshared::format::DynamicFormat df;
        df.Alignment = int(f.Alignment);
        df.Bold = f.FontBold;
        df.Italic = f.FontItalic;
        df.Underline = f.FontUnderlined;
        df.Color = f.Color.empty() ? list_.LineColor : f.Color;
        df.FontSize = double(list_.FontSize);
        if (lineDF) {
            df.Read(lineCodes);
            df.BackgroundColor.clear();  // the line's colour is the whole row's
        }
        if (!f.DynamicFormat.empty()) df.Read(at(row, indexDF_[i]).toString());

        const double cellLeft = x0 + mt.CellPos[i], cellWidth = mt.CellWidth[i];
        if (!df.BackgroundColor.empty()) {
            if (auto c = Creator.ParseColor(df.BackgroundColor)) {
                builder.AddElement(filled(cellLeft, t, cellWidth, mt.LineHeight, c));
            }
        }
        const struct Side {
            double width;
            const std::string& color;
            double x1, y1, x2, y2;  // v: half the line's width in mm, inside the cell
        } sides[] = {
            {df.BorderLeftWidth, df.BorderLeftColor, cellLeft, t, cellLeft, t + mt.LineHeight},
            {df.BorderRightWidth, df.BorderRightColor, cellLeft + cellWidth, t, cellLeft + cellWidth,
             t + mt.LineHeight},
            {df.BorderTopWidth, df.BorderTopColor, cellLeft, t, cellLeft + cellWidth, t},
            {df.BorderBottomWidth, df.BorderBottomColor, cellLeft, t + mt.LineHeight, cellLeft + cellWidth,
             t + mt.LineHeight},
        };
        for (std::size_t s = 0; s < 4; ++s) {
            const Side& side = sides[s];
            if (side.width <= 0) continue;
            const double v = 0.5 * side.width * kMmPerPt;
            double x1 = side.x1, y1 = side.y1, x2 = side.x2, y2 = side.y2;
            if (s == 0)
                x1 = x2 = x1 + v;
            else if (s == 1)
                x1 = x2 = x1 - v;
            else if (s == 2)
                y1 = y2 = y1 + v;
            else
                y1 = y2 = y1 - v;
            builder.AddElement(line(x1, y1, x2, y2, side.width, Creator.ParseColor(side.color)));
        }

        const std::string_view text =
            lib::helpers::TextView(valueText(at(row, indexFields_[i]), scratch), langCode_, langScratch);
        if (const auto picture = internal::PictureName(text)) {
            if (auto img = Creator.GetOrAddPicture(std::string(*picture), false)) {
                auto box = std::make_shared<pdfcraft::ImageBoxElement>();
                box->Img = *img;
                box->Left = {x0 + mt.FieldPos[i], kMillimeter};
                box->Top = {y_ + (double(f.Line) - 0.9) * mt.LineHeight, kMillimeter};
                box->Width = {mt.FieldWidth[i], kMillimeter};
                box->Height = {0.8 * mt.LineHeight, kMillimeter};
                box->HorizontalAlign = int(f.Alignment) - 1;
                builder.AddElement(box);
            }
            continue;
        }
        auto font = GetFont(list_.FontName, df.Bold, df.Italic);
        if (!font) return font.error();
        auto box = std::make_shared<pdfcraft::TextBoxElement>();
        box->Text.assign(text);
        box->Font = font->Font;
        box->Bold = font->SimulateBold;
        box->Italic = font->SimulateItalic;
        box->FontSize = df.FontSize;
        box->Color = Creator.ParseColor(df.Color);
        box->Underline = df.Underline;
        box->StrikeThrough = df.StrikeThrough;
        box->Left = {x0 + mt.FieldPos[i], kMillimeter};
        box->Top = {t, kMillimeter};
        box->TextAlign = df.Alignment - 1;
        box->Transparency = df.Transparency;
        box->Width = {mt.FieldWidth[i], kMillimeter};
        box->Height = {mt.LineHeight, kMillimeter};
        box->VerticalAlign = 1;
        box->HeightBufferRel = 0.1 + 1 / mt.LineSpacing - 1;
        box->FitWithEllipsis();
        builder.AddElement(box);
    }
    y_ += mt.RecordHeight;
    if (list_.SepLine) drawPageColumnSepLine();
    return {};
}

errors::Error PDFCreator::drawGrouping(std::size_t order, std::string_view text) {
    const list::Order& o = (*list_.Orders)[order];
    if (o.FontSize > 1) {
        y_ += double(o.Spacing);
        auto fh = GetFontHeight(o.FontName, o.FontBold, o.FontItalic, double(o.FontSize));
        if (!fh) return fh.error();
        const double height = *fh * metrics.LineSpacing;
        const double x0 = currColPos();
        if (auto c = Creator.ParseColor(o.BackgroundColor)) {
            Creator.Builder.AddElement(filled(x0, y_, metrics.PageColumnWidth, height, c));
        }
        auto font = GetFont(o.FontName, o.FontBold, o.FontItalic);
        if (!font) return font.error();
        const auto& widths = metrics.GroupColWidth[order];
        const auto& positions = metrics.GroupColPos[order];
        std::vector<std::string_view> parts;
        for (std::string_view rest = text;;) {
            const auto sep = rest.find("///");
            parts.push_back(rest.substr(0, sep));
            if (sep == std::string_view::npos) break;
            rest.remove_prefix(sep + 3);
        }
        for (std::size_t j = 0; j < parts.size(); ++j) {
            auto box = std::make_shared<pdfcraft::TextBoxElement>();
            box->Text = lib::helpers::Text(parts[j], langCode_);
            box->Font = font->Font;
            box->Bold = font->SimulateBold;
            box->Italic = font->SimulateItalic;
            box->FontSize = double(o.FontSize);
            box->Color = Creator.ParseColor(o.Color);
            box->Underline = o.FontUnderlined;
            // A value with more parts than any measured one gets boxes of no width.
            const double left = j < positions.size() ? positions[j] : 0;
            const double width = parts.size() == 1 ? metrics.PageColumnWidth : (j < widths.size() ? widths[j] : 0);
            box->Left = {x0 + left, kMillimeter};
            box->Top = {y_, kMillimeter};
            box->Width = {width, kMillimeter};
            box->Height = {height, kMillimeter};
            box->VerticalAlign = 1;
            box->HeightBufferRel = 0.1 + 1 / metrics.LineSpacing - 1;
            box->FitWithEllipsis();
            Creator.Builder.AddElement(box);
        }
        y_ += height;
    }
    drawPageColumnSepLine();
    return {};
}

errors::Error PDFCreator::repeatGroupings(std::ptrdiff_t last, const Rows::value_type& row) {
    const auto& orders = *list_.Orders;
    std::string scratch;
    for (std::ptrdiff_t i = 0; i <= last && std::size_t(i) < orders.size(); ++i) {
        const list::Order& o = orders[std::size_t(i)];
        if (o.Ignore || o.PageBreak != list::PageBreak::kRepeatHeading || o.Grouping2 < 1) continue;
        if (auto err = drawGrouping(std::size_t(i), valueText(at(row, indexGroups_[std::size_t(i)]), scratch))) {
            return err;
        }
    }
    return {};
}

errors::Error PDFCreator::drawColumnHeads() {
    if (!(list_.ColumnHeadsShow == list::ShowAt::kEveryPage ||
          (list_.ColumnHeadsShow == list::ShowAt::kFirstPage && currPage_ == 1))) {
        return {};
    }
    const double size = double(list_.ColumnHeadsFontSize);
    auto fh = GetFontHeight(list_.ColumnHeadsFontName, list_.ColumnHeadsFontBold, list_.ColumnHeadsFontItalic, size);
    if (!fh) return fh.error();
    const auto& fields = *list_.Fields;
    const auto row = [&](std::string list::Field::*label) -> errors::Error {
        std::int64_t highest = 0;
        for (std::int64_t c = 1; c <= list_.Columns; ++c) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                const list::Field& f = fields[i];
                if (f.PreviewOnly || (f.*label).empty()) continue;
                auto font = GetFont(list_.ColumnHeadsFontName, list_.ColumnHeadsFontBold, list_.ColumnHeadsFontItalic);
                if (!font) return font.error();
                auto box = std::make_shared<pdfcraft::TextBoxElement>();
                box->Text = lib::helpers::Text(f.*label, langCode_);
                box->Font = font->Font;
                box->Bold = font->SimulateBold;
                box->Italic = font->SimulateItalic;
                box->FontSize = size;
                box->Color = Creator.ParseColor(list_.ColumnHeadsColor);
                box->Underline = list_.ColumnHeadsFontUnderlined;
                box->Left = {colPos(c) + metrics.FieldPos[i], kMillimeter};
                box->Top = {y_ + double(f.Line - 1) * *fh, kMillimeter};
                box->TextAlign = int(f.Alignment) - 1;
                box->Width = {metrics.FieldWidth[i], kMillimeter};
                box->Height = {*fh, kMillimeter};
                box->HeightBufferRel = 0.1;
                box->FitWithEllipsis();
                Creator.Builder.AddElement(box);
                highest = std::max(highest, f.Line);
            }
        }
        y_ += *fh * (double(highest) + 0.1);
        return {};
    };
    if (auto err = row(&list::Field::Label)) return err;
    if (std::ranges::any_of(fields, [](const list::Field& f) { return !f.PreviewOnly && !f.Label2.empty(); })) {
        if (auto err = row(&list::Field::Label2)) return err;
    }
    y_ -= 0.1 * *fh;
    drawPageSepLine();
    y_ += 0.1 * *fh;
    return {};
}

void PDFCreator::preprocessImages(const Rows& rows) {
    std::vector<std::string> names;
    std::set<std::string, std::less<>> seen;
    for (const auto& row : rows) {
        for (const auto& v : row) {
            if (!eventmodel::variant::IsString(v)) continue;  // only texts can be image references
            const auto name = internal::PictureName(v.asText());
            if (name && seen.emplace(*name).second) names.emplace_back(*name);
        }
    }
    // A single picture is loaded when it is first measured.
    if (names.size() <= 1) return;
    const std::size_t tasks = std::min(names.size(), kPreloadTasks);
    lib::helpers::channel::Channel<std::string> queue(tasks);
    {
        std::vector<std::jthread> workers;
        workers.reserve(tasks);
        for (std::size_t t = 0; t < tasks; ++t) {
            workers.emplace_back([this, &queue] {
                while (auto name = queue.Receive()) {
                    lib::helpers::rpanic::Handler("preprocessImages",
                                                  [&] { (void)Creator.GetOrAddPicture(std::move(*name), true); });
                }
            });
        }
        for (auto& name : names) queue.Send(std::move(name));
        queue.Close();
    }  // the workers are joined here
}

}  // namespace tavro::event::lists
