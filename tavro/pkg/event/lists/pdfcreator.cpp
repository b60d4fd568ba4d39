#include "tavro/pkg/event/lists/pdfcreator.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "eventmodel/variant/compare.h"
#include "pdfcraft/pdffile/file.h"
#include "tavro/pkg/event/gen/gen.h"
#include "tavro/pkg/event/gen/localfonts/localfonts.h"
#include "tavro/pkg/event/lists/internal/datarequest.h"

namespace tavro::event::lists {

namespace list = eventmodel::list;
namespace variant = eventmodel::variant;
using pdfcraft::kMillimeter;
using pdfcraft::Length;

namespace {

// The builder's standard page of a list's paper code; unknown codes are A4.
pdfcraft::PageSize standardPage(eventmodel::page::Size size, bool landscape) {
    using eventmodel::page::Size;
    int code = 4;  // A4
    switch (size) {
        case Size::kA1:
            code = 1;
            break;
        case Size::kA2:
            code = 2;
            break;
        case Size::kA3:
            code = 3;
            break;
        case Size::kA4:
            code = 4;
            break;
        case Size::kA5:
            code = 5;
            break;
        case Size::kLetter:
            code = 8;
            break;
        case Size::kLegal:
            code = 9;
            break;
        case Size::kA6:
            code = 6;
            break;
        default:
            break;
    }
    return pdfcraft::GetStandardPageSize(code, landscape);
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

PDFCreator::PDFCreator(const List& list, TranslationPtr lang, QELClientPtr qel,
                       zvshared::genpdf::PictureLoader pictures, HeaderFooterText texts, std::string selector,
                       DataLoader dataLoader, zvshared::genpdf::FontLoader fonts, LayoutLoader layouts)
    : Creator(std::move(pictures),
              fonts ? std::move(fonts) : zvshared::genpdf::FontLoader(gen::localfonts::GetFontFile)),
      list_(list),
      lang_(std::move(lang)),
      langCode_(lang_ ? lang_->Name() : std::string()),
      qel_(std::move(qel)),
      texts_(std::move(texts)),
      selector_(std::move(selector)),
      dataLoader_(std::move(dataLoader)),
      layouts_(std::move(layouts)) {
    // Absent lists are empty ones: the passes below index them freely.
    if (!list_.Orders) list_.Orders.emplace();
    if (!list_.Fields) list_.Fields.emplace();
    Creator.Builder.Info.Title = list_.Name;
    Metrics& m = metrics;

    const bool landscape = list_.PageFormat == eventmodel::page::Format::kLandscape;
    if (list_.PageSize == eventmodel::page::Size::kUserDefined) {
        m.PageWidth = list_.PageWidth.ToFloat64();
        m.PageHeight = list_.PageHeight.ToFloat64();
        if (landscape) std::swap(m.PageWidth, m.PageHeight);
    } else {
        const auto size = standardPage(list_.PageSize, landscape);
        m.PageWidth = size[0].Mm();
        m.PageHeight = size[1].Mm();
    }

    const Infos infos = buildInfos(list_);
    cols_ = infos.maxColumns;
    numberOfLines_ = infos.lines;

    const double size = double(list_.FontSize);
    auto regular = GetFontHeight(list_.FontName, false, false, size);
    auto bold = GetFontHeight(list_.FontName, true, false, size);
    m.LineHeight = std::max(regular ? *regular : 0.55 * size, bold ? *bold : 0.0);
    m.LineSpacing = list_.LineSpacing.ToFloat64();
    m.LineHeight *= m.LineSpacing;
    m.RecordHeight = m.LineHeight * numberOfLines_;
    m.RecordHeightWithSepLine = m.RecordHeight + (list_.SepLine ? 0.3 : 0.0);

    const double left = list_.PageMarginLeft.ToFloat64(), right = list_.PageMarginRight.ToFloat64();
    const double spacing = list_.ColumnSpacing.ToFloat64();
    m.PageColumnWidth = (m.PageWidth - left - right + spacing) / double(list_.Columns) - spacing;
    m.PageMarginLeft = left;
    m.PageMarginBottom = list_.PageMarginBottom.ToFloat64();
    m.PageMarginTop = list_.PageMarginTop.ToFloat64();
    m.ContentWidth = m.PageWidth - (left + right);
}

std::unique_ptr<PDFCreator> NewPDFCreator(const List& list, TranslationPtr lang, QELClientPtr qel,
                                          zvshared::genpdf::PictureLoader pictures, HeaderFooterText texts,
                                          std::string selector, DataLoader dataLoader,
                                          zvshared::genpdf::FontLoader fonts, LayoutLoader layouts) {
    return std::make_unique<PDFCreator>(list, std::move(lang), std::move(qel), std::move(pictures), std::move(texts),
                                        std::move(selector), std::move(dataLoader), std::move(fonts),
                                        std::move(layouts));
}

errors::Result<std::string> PDFCreator::Create() {
    std::string out;
    pdfcraft::pdffile::StringWriter w(out);
    auto written = WriteTo(w);
    if (written.err) return std::unexpected(written.err);
    return out;
}

pdfcraft::pdffile::WriteResult PDFCreator::WriteTo(pdfcraft::pdffile::ByteWriter& w) {
    if (auto err = Prepare()) return {0, err};
    return Creator.Builder.WriteTo(w);
}

// ---- fonts ----

errors::Result<zvshared::genpdf::FontChoice> PDFCreator::GetFont(std::string_view name, bool bold, bool italic) {
    return Creator.GetFont(name.empty() ? std::string_view(list_.FontName) : name, bold, italic);
}

errors::Result<double> PDFCreator::GetFontHeight(std::string_view name, bool bold, bool italic, double size) {
    auto font = GetFont(name, bold, italic);
    if (!font) return std::unexpected(font.error());
    return font->Font->GetHeight(size) * kMmPerPt;
}

errors::Result<double> PDFCreator::GetTextWidth(std::string_view text, std::string_view name, bool bold, bool italic,
                                                double size) {
    auto w = Creator.GetTextWidth(text, name.empty() ? std::string_view(list_.FontName) : name, bold, italic, size);
    if (!w) return std::unexpected(w.error());
    return *w * kMmPerPt;
}

// ---- helpers ----

double PDFCreator::colPos(std::int64_t column) const {
    return metrics.PageMarginLeft + double(column - 1) * (metrics.PageColumnWidth + list_.ColumnSpacing.ToFloat64());
}

std::string_view PDFCreator::otherText(const variant::Variant& v, std::string& scratch) const {
    // Whole numbers without an allocation.
    if (variant::IsInt(v)) {
        scratch.resize(24);
        const auto end = std::to_chars(scratch.data(), scratch.data() + scratch.size(), v.asInt()).ptr;
        scratch.resize(std::size_t(end - scratch.data()));
        return scratch;
    }
    scratch = v.toStringWithDateFormat(texts_.DateLayout());
    return scratch;
}

bool PDFCreator::isGroup(const list::Order& o) const {
    return !o.Ignore && (o.Grouping2 > 0 ||
                         (o.PageBreak != list::PageBreak::kNone && o.PageBreak != list::PageBreak::kRepeatHeading));
}

errors::Result<double> PDFCreator::headingHeight(const list::Order& o) {
    auto fh = GetFontHeight(o.FontName, o.FontBold, o.FontItalic, double(o.FontSize));
    if (!fh) return std::unexpected(fh.error());
    return *fh * metrics.LineSpacing + double(o.Spacing);
}

// ---- main pass ----

errors::Error PDFCreator::Prepare() {
    if (prepared_) return errors::New("list PDF already prepared");
    prepared_ = true;
    const auto& orders = *list_.Orders;
    const auto& fields = *list_.Fields;

    std::vector<std::string> groups;
    for (const list::Order& o : orders) {
        if (!o.Expression.empty() && !o.Ignore && o.Grouping2 > 0) groups.push_back(o.Expression);
    }
    std::vector<std::string> requested = groups;
    for (const list::Field& f : fields) requested.push_back(f.Expression);
    if (!list_.LineDynamicFormat.empty()) requested.push_back(list_.LineDynamicFormat);
    for (const list::Field& f : fields) {
        if (!f.DynamicFormat.empty()) requested.push_back(f.DynamicFormat);
    }
    for (const list::Order& o : orders) {
        if (!o.Expression.empty() && !o.Ignore && o.Grouping2 < 1 && o.PageBreak != list::PageBreak::kNone &&
            o.PageBreak != list::PageBreak::kRepeatHeading) {
            requested.push_back(o.Expression);
        }
    }
    requested.emplace_back("ID");

    const FieldIndexes index = fieldListIndex(list_, requested);
    indexFields_ = index.fields;
    indexGroups_ = index.orders;
    indexDF_ = index.dynamicFormats;
    indexLineDF_ = index.lineDynamicFormat;

    auto rows = dataLoader_(requested, groups);
    if (!rows) return rows.error();
    if (auto err = internal::checkRows(*rows, requested.size())) return err;
    rows_ = std::move(*rows);

    preprocessImages(rows_);
    if (auto err = calcFieldPosAndWidth()) return err;
    if (auto err = calcGroupColWidthAndPos()) return err;
    if (auto err = calcHeaderFooterHeight()) return err;

    if (!rows_.empty()) firstID_ = rows_.front().at(requested.size() - 1).toInt();
    recordCount_ = rows_.size();
    if (!list_.CoverSheet.empty()) {
        if (auto err = addBackOrCoverSheet(list_.CoverSheet)) return err;
    }

    pageBreakDone_ = kNewPageStarted;
    if (auto err = newPage()) return err;

    const std::string name = lower(list_.Name);
    const bool clubMode =
        name.find("vereinsmeldeliste") != std::string::npos || name.find("club registration list") != std::string::npos;
    std::size_t blockStart = 0;

    // The value in force per group level; a level without one has changed for any value.
    std::vector<std::optional<variant::Variant>> levels(orders.size());
    for (std::size_t m = 0; m < rows_.size(); ++m) {
        const auto& row = rows_[m];
        std::size_t level = 0;
        for (std::size_t b = 0; b < orders.size(); ++b) {
            const list::Order& o = orders[b];
            if (!isGroup(o)) continue;
            const std::size_t c = level++;
            const variant::Variant& v = at(row, indexGroups_[b]);
            if (levels[c] && variant::Equals(*levels[c], v, false)) continue;

            if (clubMode && m > 0 && lower(o.Expression).find("club") != std::string::npos) {
                if (auto err = clubRegistrationFooter(blockStart, m)) return err;
                blockStart = m;
            }
            double height = 0;
            if (o.PageBreak == list::PageBreak::kKeepTogether) {
                if (pageBreakDone_ == kNothingStarted) {
                    auto h = getGroupHeight(m, b);
                    if (!h) return h.error();
                    height = *h;
                }
            } else {
                height = metrics.RecordHeightWithSepLine;
                if (o.Grouping2 > 0) {
                    auto h = headingHeight(o);
                    if (!h) return h.error();
                    height += *h + 0.3;
                }
            }
            auto state = NewColOrPage(std::int64_t(o.PageBreak), pageBreakDone_, height);
            if (!state) return state.error();
            if (*state != pageBreakDone_) {
                if (auto err = repeatGroupings(std::ptrdiff_t(b) - 1, row)) return err;
                pageBreakDone_ = *state;
            }
            if (o.Grouping2 > 0) {
                std::string scratch;
                if (auto err = drawGrouping(b, valueText(v, scratch))) return err;
            }
            for (std::size_t d = c; d < levels.size(); ++d) levels[d].reset();
            levels[c] = v;
        }
        auto state = NewColOrPage(0, pageBreakDone_, metrics.RecordHeightWithSepLine);
        if (!state) return state.error();
        if (*state != pageBreakDone_) {
            if (auto err = repeatGroupings(std::ptrdiff_t(orders.size()) - 1, row)) return err;
        }
        if (auto err = drawRecord(m, row)) return err;
        pageBreakDone_ = kNothingStarted;
    }
    if (clubMode && !rows_.empty()) {
        if (auto err = clubRegistrationFooter(blockStart, rows_.size())) return err;
    }
    if (auto err = drawListFooter()) return err;
    if (auto err = drawBackgroundDesign(true)) return err;

    // Headers and footers once the page count is known; the list pages are the builder's last ones,
    // after the cover sheet's.
    const auto first = std::int64_t(Creator.Builder.PageCount()) - pageCount_;
    for (int v = 1; v <= pageCount_; ++v) {
        if (auto err = Creator.Builder.SelectPage(first + v)) return err;
        currPage_ = v;
        if (auto err = drawHeaderFooter()) return err;
    }
    if (!list_.BackSheet.empty()) {
        if (auto err = addBackOrCoverSheet(list_.BackSheet)) return err;
    }
    return {};
}

errors::Result<int> PDFCreator::NewColOrPage(std::int64_t pageBreak, int state, double height) {
    bool page = false, column = false;
    if (pageBreak == std::int64_t(list::PageBreak::kNewPage) && state < kNewPageStarted) {
        page = true;
    } else {
        const double footer = metrics.FooterHeight[currPage_ == 1 ? 0 : 1];
        if (pageBreak == std::int64_t(list::PageBreak::kNewColumn) ||
            y_ + height + footer > metrics.PageHeight - metrics.PageMarginBottom) {
            column = state == kNothingStarted;
        }
    }
    if (column && currColumn_ >= list_.Columns) {
        column = false;
        page = true;
    }
    if (page) {
        if (auto err = newPage()) return std::unexpected(err);
        return kNewPageStarted;
    }
    if (column) {
        y_ = currPageYColStart_;
        ++currColumn_;
        return kNewColumnStarted;
    }
    return state;
}

errors::Error PDFCreator::newPage() {
    Creator.Builder.NewPage({Length{metrics.PageWidth, kMillimeter}, Length{metrics.PageHeight, kMillimeter}});
    ++currPage_;
    ++pageCount_;
    currColumn_ = 1;
    if (auto err = drawBackgroundDesign(false)) return err;
    y_ = metrics.PageMarginTop + metrics.HeaderHeight[currPage_ == 1 ? 0 : 1] + 1.3;
    if (currPage_ == 1) {
        if (auto err = drawListHeader()) return err;
    }
    if (auto err = drawColumnHeads()) return err;
    currPageYColStart_ = y_;
    return {};
}

void PDFCreator::drawPageSepLine() {
    auto line = std::make_shared<pdfcraft::LineElement>();
    line->X1 = {metrics.PageMarginLeft, kMillimeter};
    line->X2 = {metrics.PageMarginLeft + metrics.ContentWidth, kMillimeter};
    line->Y1 = line->Y2 = {y_ + 0.15, kMillimeter};
    line->LineWidth = {0.3, kMillimeter};
    Creator.Builder.AddElement(line);
    y_ += 0.3;
}

void PDFCreator::drawPageColumnSepLine() {
    auto line = std::make_shared<pdfcraft::LineElement>();
    line->X1 = {currColPos(), kMillimeter};
    line->X2 = {currColPos() + metrics.PageColumnWidth, kMillimeter};
    line->Y1 = line->Y2 = {y_ + 0.15, kMillimeter};
    line->LineWidth = {0.3, kMillimeter};
    Creator.Builder.AddElement(line);
    y_ += 0.3;
}

errors::Result<double> PDFCreator::getGroupHeight(std::size_t r, std::size_t n) {
    const auto& orders = *list_.Orders;
    std::vector<std::optional<variant::Variant>> levels(orders.size());
    std::size_t level = 0;
    for (std::size_t k = 0; k < n && k < orders.size(); ++k) {
        if (isGroup(orders[k])) levels[level++] = at(rows_[r], indexGroups_[k]);
    }
    double sum = 0;
    for (std::size_t j = r; j < rows_.size(); ++j) {
        level = 0;
        for (std::size_t k = 0; k < orders.size(); ++k) {
            const list::Order& o = orders[k];
            if (!isGroup(o)) continue;
            const std::size_t l = level++;
            const variant::Variant& v = at(rows_[j], indexGroups_[k]);
            if (levels[l] && variant::Equals(*levels[l], v, false)) continue;
            if (k <= n && j > r) return sum;
            if (o.Grouping2 > 0) {
                auto h = headingHeight(o);
                if (!h) return h;
                sum += *h;
            }
            for (std::size_t d = l; d < levels.size(); ++d) levels[d].reset();
            levels[l] = v;
        }
        sum += metrics.RecordHeightWithSepLine;
    }
    return sum;
}

errors::Error PDFCreator::clubRegistrationFooter(std::size_t from, std::size_t to) {
    const auto& fields = *list_.Fields;
    std::size_t f = 0;
    while (f < fields.size() && lower(fields[f].Expression).find("entryfee") == std::string::npos) ++f;
    if (f == fields.size()) return {};
    const list::Field& field = fields[f];

    eventmodel::decimal::Decimal sum;
    std::string suffix;
    for (std::size_t r = from; r < to && r < rows_.size(); ++r) {
        const std::string text = at(rows_[r], indexFields_[f]).toString();
        std::vector<std::string_view> words;
        std::string_view rest = text;
        while (!rest.empty()) {
            const auto blank = rest.find(' ');
            if (blank != 0) words.push_back(rest.substr(0, blank));
            if (blank == std::string_view::npos) break;
            rest.remove_prefix(blank + 1);
        }
        if (words.empty()) continue;
        sum += variant::RString(words[0]).toDecimal();
        if (words.size() > 1) suffix = " " + std::string(words[1]);
    }
    const auto translate = [&](std::string_view key) { return lang_ ? lang_->GetItem(key) : std::string(); };
    const std::string text = translate("YVK_LIST_SUM") + ": " + sum.Format(2, translate("GEN_DIGITSEP"), "") + suffix;

    auto font = GetFont(list_.FontName, true, field.FontItalic);
    if (!font) return font.error();
    auto room = NewColOrPage(0, kNothingStarted, 2 * metrics.LineHeight);
    if (!room) return room.error();
    y_ += metrics.LineHeight;

    const std::size_t fi = f;
    const double x = currColPos() + metrics.FieldPos[fi] + metrics.FieldWidth[fi] - 40;
    auto line = std::make_shared<pdfcraft::LineElement>();
    line->X1 = {x, kMillimeter};
    line->X2 = {x + 40, kMillimeter};
    line->Y1 = line->Y2 = {y_, kMillimeter};
    line->LineWidth = {0.3, kMillimeter};
    auto box = std::make_shared<pdfcraft::TextBoxElement>();
    box->Text = text;
    box->Font = font->Font;
    box->Bold = font->SimulateBold;
    box->Italic = font->SimulateItalic;
    box->FontSize = double(list_.FontSize);
    box->Color = Creator.ParseColor(field.Color);
    box->Left = {x, kMillimeter};
    box->Top = {y_, kMillimeter};
    box->Width = {40, kMillimeter};
    box->Height = {metrics.LineHeight, kMillimeter};
    box->TextAlign = 2;
    box->HeightBufferRel = 0.2;
    box->FitWithEllipsis();
    Creator.Builder.AddElement(line, box);
    y_ += metrics.LineHeight;
    return {};
}

// ---- the command's output ----

errors::Result<std::string> Command::CreateListPDF(ListArgs args) const {
    auto applied = args.groupFilters.Apply(args.list, *qel_, args.filter, args.contests);
    if (!applied) return std::unexpected(applied.error());
    auto& [condition, contests] = *applied;
    const std::string selector = buildSelectorString(args.list, args.selectorResult);
    auto texts =
        NewHeaderFooterText(qel_, eventID_, &args.list, contests, args.preSort, condition, selector, args.lang);
    if (!texts) return std::unexpected(texts.error());

    const List& l = args.list;
    DataLoader loader = [&](const std::vector<std::string>& fields, const std::vector<std::string>& groups) {
        return internal::requestRows(*qel_, l, fields, groups, condition, contests, selector, args.preSort);
    };
    auto pdf = NewPDFCreator(l, args.lang, qel_, pictures_ ? pictures_ : gen::NoPictures(), std::move(*texts), selector,
                             std::move(loader), {}, layouts_);
    return pdf->Create();
}

}  // namespace tavro::event::lists
