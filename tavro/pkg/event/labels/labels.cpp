#include "tavro/pkg/event/labels/labels.h"

#include <algorithm>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "pdfcraft/barcodes.h"
#include "pdfcraft/text.h"
#include "tavro/pkg/event/certificates/certificates.h"
#include "tavro/pkg/event/pictures/pictures.h"
#include "zvshared/certificates/page.h"
#include "zvshared/certificates/pdfcreator.h"

namespace tavro::event::labels {

namespace decimal = eventmodel::decimal;
namespace page = eventmodel::page;
namespace variant = eventmodel::variant;
namespace zc = zvshared::certificates;
using pdfcraft::kMillimeter;
using pdfcraft::Length;

namespace {

// Sets the stored sheet size from the paper code, except for a sheet of its own size.
void setSheetSize(Label& l) {
    if (l.PageSize == page::Size::kUserDefined) return;
    const auto d = page::ToMM(l.PageSize, false);
    l.PageWidth = d.Width;
    l.PageHeight = d.Height;
}

gen::Codec<Label> codec(QELClientPtr qel) {
    return {
        .encode = [](Label& l) -> errors::Result<std::string> {
            setSheetSize(l);
            return eventmodel::record::ToJSON(l);
        },
        .decode = [](std::string_view text, std::string_view) { return Unmarshal(text); },
        .name = [](Label& l) -> std::string& { return l.Name; },
        .make =
            [qel](std::string_view name) {
                Label l = eventmodel::label::Starting();
                l.Name = std::string(name);
                if (gen::LetterPaper(*qel)) l.PageSize = page::Size::kLetter;
                setSheetSize(l);
                return l;
            },
    };
}

// The page builder's standard size of a paper code; unknown codes are A4.
pdfcraft::PageSize sheetSize(const Label& l) {
    const bool landscape = l.PageFormat == page::Format::kLandscape;
    if (l.PageSize == page::Size::kUserDefined) {
        Length w{l.PageWidth.ToFloat64(), kMillimeter}, h{l.PageHeight.ToFloat64(), kMillimeter};
        if (landscape) std::swap(w, h);
        return {w, h};
    }
    int code = 4;
    switch (l.PageSize) {
        case page::Size::kA1:
            code = 1;
            break;
        case page::Size::kA2:
            code = 2;
            break;
        case page::Size::kA3:
            code = 3;
            break;
        case page::Size::kA5:
            code = 5;
            break;
        case page::Size::kLetter:
            code = 8;
            break;
        case page::Size::kLegal:
            code = 9;
            break;
        case page::Size::kA6:
            code = 6;
            break;
        default:
            break;
    }
    return pdfcraft::GetStandardPageSize(code, landscape);
}

std::string quoteDoubled(std::string_view s) {
    std::string out;
    for (const char c : s) {
        out += c;
        if (c == '"') out += '"';
    }
    return out;
}

}  // namespace

errors::Result<Label> Unmarshal(std::string_view text) {
    if (text.empty()) return std::unexpected(gen::Fail("empty label", 400));
    auto l = eventmodel::label::FromJSON(text);
    if (!l) return std::unexpected(gen::Fail("error parsing label from json", 400));
    return l;
}

std::int64_t gridCount(Decimal sheet, Decimal pitch, Decimal before, Decimal after, Decimal size) {
    const std::int64_t n = (sheet + pitch - before - after - size).DivDecimal(pitch).ToInt();
    return std::max<std::int64_t>(n, 1);
}

std::string printFilter(const Label& layout, const std::vector<std::int64_t>& contests, std::string_view bibRanges) {
    std::string filter = layout.Filter;
    if (!bibRanges.empty()) {
        if (!filter.empty()) filter = "(" + filter + ") AND ";
        filter += " inRange([Bib]; \"" + quoteDoubled(bibRanges) + "\")";
    }
    if (!contests.empty()) {
        if (!filter.empty()) filter = "(" + filter + ") AND ";
        std::string ids;
        for (const auto id : contests) {
            if (!ids.empty()) ids += ',';
            ids += std::to_string(id);
        }
        filter += "[Contest] IN \"" + ids + "\"";
    }
    return filter;
}

std::string barcodeText(std::int64_t bib) {
    std::string s = std::to_string(bib);
    if (s.size() < 4) s.insert(0, 4 - s.size(), '0');
    return s;
}

Creator::Creator(Label layout, RecordLoader records, LayoutLoader layouts, zvshared::genpdf::PictureLoader pictures,
                 zvshared::genpdf::FontLoader fonts, Options options)
    : layout_(std::move(layout)),
      records_(std::move(records)),
      layouts_(std::move(layouts)),
      options_(std::move(options)),
      creator_(std::move(pictures), std::move(fonts)) {}

errors::Error Creator::loadData() {
    fields_.clear();
    if (!layout_.Expression.empty()) fields_.push_back(layout_.Expression);
    if (layout_.Expression != "Bib") fields_.emplace_back("Bib");
    if (background_) {
        for (auto& name : zc::CreateFieldList(*background_).Names) {
            if (std::ranges::find(fields_, name) == fields_.end()) fields_.push_back(std::move(name));
        }
    }
    index_.clear();
    for (std::size_t i = 0; i < fields_.size(); ++i) index_.try_emplace(fields_[i], i);
    auto rows = records_(fields_);
    if (!rows) return rows.error();
    data_ = std::move(*rows);
    return {};
}

errors::Result<std::string> Creator::Create() {
    if (auto err = Prepare()) return std::unexpected(err);
    return creator_.Builder.Build();
}

errors::Error Creator::Prepare() {
    if (!layout_.Design.empty()) {
        if (!layouts_) return gen::Fail("certificate invalid", 404);
        auto design = layouts_(layout_.Design);
        if (!design) return design.error();
        background_ = std::move(*design);
    }
    if (auto err = loadData()) return err;

    auto& b = creator_.Builder;
    const pdfcraft::PageSize size = sheetSize(layout_);
    b.Info.Title = "Labels";
    b.NewPage(size);

    Label& l = layout_;
    if (l.Width <= Decimal()) l.Width = decimal::FromInt(60);
    if (l.Height <= Decimal()) l.Height = decimal::FromInt(30);
    if (l.SpacingHorizontal < l.Width) l.SpacingHorizontal = l.Width;
    if (l.SpacingVertical < l.Height) l.SpacingVertical = l.Height;
    columns_ =
        gridCount(decimal::FromFloat(size[0].Mm()), l.SpacingHorizontal, l.PageMarginLeft, l.PageMarginRight, l.Width);
    rows_ =
        gridCount(decimal::FromFloat(size[1].Mm()), l.SpacingVertical, l.PageMarginTop, l.PageMarginBottom, l.Height);
    width_ = l.Width.ToFloat64();
    height_ = l.Height.ToFloat64();

    if (l.FontName.empty()) l.FontName = "Arial";
    auto font = creator_.GetFont(l.FontName, l.FontBold, l.FontItalic);
    if (!font) return font.error();
    font_ = *font;

    std::int64_t row = options_.startRow >= 1 && options_.startRow <= rows_ ? options_.startRow - 1 : 0;
    std::int64_t column = options_.startColumn >= 1 && options_.startColumn <= columns_ ? options_.startColumn - 1 : 0;
    const auto bibAt = index_.find("Bib");
    for (std::size_t r = 0; r < data_.size(); ++r) {
        const auto& record = data_[r];
        std::int64_t bib = 0;
        if (bibAt != index_.end() && bibAt->second < record.size()) bib = record[bibAt->second].toInt();
        if (auto err = addLabel(record, bib, column, row)) return err;
        bool full = false;
        if (l.Direction == eventmodel::label::LabelDirection::kByColumn) {
            if (++row == rows_) {
                row = 0;
                if (++column == columns_) column = 0, full = true;
            }
        } else if (++column == columns_) {
            column = 0;
            if (++row == rows_) row = 0, full = true;
        }
        if (full && r + 1 < data_.size()) b.NewPage(size);
    }
    return {};
}

errors::Error Creator::addLabel(const zc::Record& record, std::int64_t bib, std::int64_t column, std::int64_t row) {
    const Label& l = layout_;
    const double x = (l.PageMarginLeft + l.SpacingHorizontal.MultInt(column)).ToFloat64();
    const double y = (l.PageMarginTop + l.SpacingVertical.MultInt(row)).ToFloat64();
    const double w = width_, h = height_;
    auto& b = creator_.Builder;

    if (background_) {
        auto drawn = zc::CreatePDFPage(creator_, *background_, 1, record, index_,
                                       {.ForNewPrint = false,
                                        .RecordNumber = 0,
                                        .DateFormat = options_.dateFormat,
                                        .Lang = options_.lang,
                                        .OffsetLeft = x,
                                        .OffsetTop = y,
                                        .CompatibilityMode = options_.compatibilityMode});
        if (!drawn) return drawn.error();
    }

    std::shared_ptr<pdfcraft::TextBoxElement> box;
    if (!l.Expression.empty()) {
        box = std::make_shared<pdfcraft::TextBoxElement>();
        if (!record.empty()) box->Text = record[0].toStringWithDateFormat(options_.dateFormat);
        box->Font = font_.Font;
        box->FontSize = double(l.FontSize);
        box->Bold = font_.SimulateBold;
        box->Italic = font_.SimulateItalic;
        box->Underline = l.FontUnderline;
        box->TextAlign = int(l.Alignment) - 1;
        box->Left = {x + 0.05 * w, kMillimeter};
        box->Top = {y + 0.05 * h, kMillimeter};
        box->Width = {0.9 * w, kMillimeter};
        box->Height = {0.9 * h, kMillimeter};
    }
    if (l.BarcodeType == eventmodel::label::BarcodeType::kNone) {
        if (box) b.AddElement(box);
        return {};
    }
    double t = 0;
    if (box && !box->Text.empty()) {
        t = box->TextHeight().Mm();
        box->Top = {y + 0.95 * h - t, kMillimeter};
        b.AddElement(box);
    }
    auto code = std::make_shared<pdfcraft::BarcodeElement>();
    code->Text = barcodeText(bib);
    code->Left = {x + 0.05 * w, kMillimeter};
    code->Top = {y + 0.05 * h, kMillimeter};
    code->Width = {0.9 * w, kMillimeter};
    code->Height = {0.9 * h - t - 2, kMillimeter};
    code->Type = pdfcraft::BarcodeType(l.BarcodeType);
    b.AddElement(code);
    return {};
}

Command::Command(QELClientPtr qel, std::shared_ptr<pictures::Command> pictures,
                 std::shared_ptr<certificates::Command> certificates)
    : Named(qel, gen::kLabel, codec(qel)),
      qel_(std::move(qel)),
      pictures_(std::move(pictures)),
      certificates_(std::move(certificates)) {}

errors::Result<std::string> Command::Create(const Label& layout, const std::vector<std::int64_t>& contests,
                                            std::string_view bibRanges, std::int64_t startRow, std::int64_t startColumn,
                                            const TranslationPtr& lang) const {
    const std::string filter = printFilter(layout, contests, bibRanges);
    std::vector<std::string> sort;
    const std::pair<const std::string*, bool> sorts[] = {
        {&layout.Sort1, layout.SortDesc1}, {&layout.Sort2, layout.SortDesc2}, {&layout.Sort3, layout.SortDesc3}};
    for (const auto& [field, desc] : sorts) {
        if (!field->empty()) sort.push_back(desc ? *field + " DESC" : *field);
    }
    if (sort.empty()) sort.emplace_back("Bib");
    auto dates = certificates_->getLayoutDateFormat(lang);
    if (!dates) return std::unexpected(dates.error());
    Creator c(
        layout,
        [this, filter, sort](const std::vector<std::string>& fields) {
            return qel_->Data().Get(fields, filter, {}, sort, 0, 0, "", {});
        },
        [certs = certificates_](const std::string& name) { return certs->Get(name); }, certificates_->pictureLoader(),
        certificates_->fonts(),
        {.lang = lang ? lang->Name() : std::string(),
         .dateFormat = *dates,
         .compatibilityMode = certificates_->compatibilityMode(),
         .startRow = startRow,
         .startColumn = startColumn});
    return c.Create();
}

}  // namespace tavro::event::labels
