// The frame of a list PDF: page headers and footers, the list header and footer texts, the background
// design and the cover and back sheets.
#include <algorithm>
#include <cctype>

#include "lib/helpers/text.h"
#include "pdfcraft/images.h"
#include "pdfcraft/shapes.h"
#include "tavro/pkg/event/lists/pdfcreator.h"
#include "zvshared/certificates/page.h"
#include "zvshared/certificates/pdfcreator.h"

namespace tavro::event::lists {

namespace zc = zvshared::certificates;
using eventmodel::list::ShowAt;
using pdfcraft::kMillimeter;
using pdfcraft::Length;

namespace {

// Whether a part shown at show is drawn on page (from 1).
bool shownOn(ShowAt show, int page) { return show == ShowAt::kEveryPage || (show == ShowAt::kFirstPage && page == 1); }

int lineCount(std::string_view text) { return int(std::ranges::count(text, '\n')) + 1; }

}  // namespace

std::string PDFCreator::fillText(std::string_view text, int page) {
    std::string scratch;
    return texts_.Create(lib::helpers::TextView(text, langCode_, scratch), page, pageCount_, int(recordCount_));
}

errors::Result<std::shared_ptr<pdfcraft::TextBoxElement>> PDFCreator::headLineElem(std::string_view text,
                                                                                   std::string_view fontName, bool bold,
                                                                                   bool italic, bool underlined,
                                                                                   std::int64_t size,
                                                                                   std::string_view color) {
    auto font = GetFont(fontName, bold, italic);
    if (!font) return std::unexpected(font.error());
    auto box = std::make_shared<pdfcraft::TextBoxElement>();
    box->Text = fillText(text, currPage_);
    box->Font = font->Font;
    box->Bold = font->SimulateBold;
    box->Italic = font->SimulateItalic;
    box->FontSize = double(size);
    box->Color = Creator.ParseColor(color);
    box->Underline = underlined;
    box->Left = {metrics.PageMarginLeft, kMillimeter};
    box->Top = {y_, kMillimeter};
    box->Width = {metrics.ContentWidth, kMillimeter};
    return box;
}

errors::Result<std::shared_ptr<pdfcraft::TextBoxElement>> PDFCreator::getHeader1Elem() {
    return headLineElem(list_.HeadLine1, list_.HeadLine1FontName, list_.HeadLine1FontBold, list_.HeadLine1FontItalic,
                        list_.HeadLine1FontUnderlined, list_.HeadLine1FontSize, list_.HeadLine1Color);
}

errors::Result<std::shared_ptr<pdfcraft::TextBoxElement>> PDFCreator::getHeader2Elem() {
    return headLineElem(list_.HeadLine2, list_.HeadLine2FontName, list_.HeadLine2FontBold, list_.HeadLine2FontItalic,
                        list_.HeadLine2FontUnderlined, list_.HeadLine2FontSize, list_.HeadLine2Color);
}

std::pair<std::array<std::string, 3>, int> PDFCreator::getFooterTexts(int page) {
    std::pair<std::array<std::string, 3>, int> out{
        {fillText(list_.FooterText1, page), fillText(list_.FooterText2, page), fillText(list_.FooterText3, page)}, 0};
    for (const auto& t : out.first) {
        if (!t.empty()) out.second = std::max(out.second, lineCount(t));
    }
    return out;
}

std::optional<double> PDFCreator::bottomPictureHeight() {
    if (list_.BottomPicture.empty()) return std::nullopt;
    auto img = Creator.GetOrAddPicture(list_.BottomPicture, false);
    if (!img || !img->Image || img->Image->Width == 0) return std::nullopt;
    double a = metrics.ContentWidth * double(img->Image->Height) / double(img->Image->Width);
    const double limit = list_.HeightBottomPicture.ToFloat64();
    if (limit > 0 && limit < a) a = limit;
    return a;
}

errors::Error PDFCreator::calcHeaderFooterHeight() {
    for (int i = 0; i < 2; ++i) {
        const int page = i == 0 ? 1 : 2;
        double h = 0;
        if (shownOn(list_.HeadLine1Show, page)) {
            auto e = getHeader1Elem();
            if (!e) return e.error();
            h += (*e)->TextHeight().Mm();
        }
        if (shownOn(list_.HeadLine2Show, page)) {
            auto e = getHeader2Elem();
            if (!e) return e.error();
            h += (*e)->TextHeight().Mm();
        }
        if (h != 0 && list_.GrayLine) h += 1.3;
        metrics.HeaderHeight[std::size_t(i)] = h;
    }

    const int n = getFooterTexts(1).second;
    auto fh =
        GetFontHeight(list_.FooterFontName, list_.FooterFontBold, list_.FooterFontItalic, double(list_.FooterFontSize));
    metrics.FooterHeight[0] = metrics.FooterHeight[1] = double(n) * (fh ? *fh : 0.0) + 1;

    if (list_.BottomPictureShow != ShowAt::kNever) {
        if (const auto a = bottomPictureHeight()) {
            metrics.FooterHeight[0] += 1.5 + *a;
            if (list_.BottomPictureShow == ShowAt::kEveryPage) metrics.FooterHeight[1] += 1.5 + *a;
        }
    }
    return {};
}

errors::Error PDFCreator::drawHeaderFooter() {
    struct KeepY {
        double& y;
        double saved;
        ~KeepY() { y = saved; }
    } keep{y_, y_};
    auto& builder = Creator.Builder;

    y_ = metrics.PageMarginTop;
    bool headLine = false;
    if (shownOn(list_.HeadLine1Show, currPage_)) {
        auto e = getHeader1Elem();
        if (!e) return e.error();
        y_ += (*e)->TextHeight().Mm();
        builder.AddElement(std::move(*e));
        headLine = true;
    }
    if (shownOn(list_.HeadLine2Show, currPage_)) {
        auto e = getHeader2Elem();
        if (!e) return e.error();
        y_ += (*e)->TextHeight().Mm();
        builder.AddElement(std::move(*e));
        headLine = true;
    }
    if (shownOn(list_.TopRightPictureShow, currPage_) && !list_.TopRightPicture.empty()) {
        if (auto img = Creator.GetOrAddPicture(list_.TopRightPicture, false)) {
            auto box = std::make_shared<pdfcraft::ImageBoxElement>();
            box->Img = *img;
            box->Left = {metrics.PageMarginLeft, kMillimeter};
            box->Top = {metrics.PageMarginTop, kMillimeter};
            box->Width = {metrics.ContentWidth, kMillimeter};
            box->Height = {y_ - metrics.PageMarginTop, kMillimeter};
            box->HorizontalAlign = 2;
            builder.AddElement(box);
        }
    }
    if (list_.GrayLine && headLine) {
        y_ += 1.3;
        auto line = std::make_shared<pdfcraft::LineElement>();
        line->X1 = {metrics.PageMarginLeft, kMillimeter};
        line->X2 = {metrics.PageMarginLeft + metrics.ContentWidth, kMillimeter};
        line->Y1 = line->Y2 = {y_, kMillimeter};
        line->LineWidth = {1.3, kMillimeter};
        line->Color = pdfcraft::ColorRGB{191, 191, 191};
        builder.AddElement(line);
    }

    const auto [texts, n] = getFooterTexts(currPage_);
    y_ = metrics.PageHeight - metrics.PageMarginBottom;
    if (n > 0) {
        auto fh = GetFontHeight(list_.FooterFontName, list_.FooterFontBold, list_.FooterFontItalic,
                                double(list_.FooterFontSize));
        y_ -= double(n) * (fh ? *fh : 0.0);
        auto font = GetFont(list_.FooterFontName, list_.FooterFontBold, list_.FooterFontItalic);
        if (!font) return font.error();
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (texts[i].empty()) continue;
            auto box = std::make_shared<pdfcraft::TextBoxElement>();
            box->Text = texts[i];
            box->Font = font->Font;
            box->Bold = font->SimulateBold;
            box->Italic = font->SimulateItalic;
            box->FontSize = double(list_.FooterFontSize);
            box->Color = Creator.ParseColor(list_.FooterColor);
            box->Underline = list_.FooterFontUnderlined;
            box->Left = {metrics.PageMarginLeft, kMillimeter};
            box->Top = {y_, kMillimeter};
            box->Width = {metrics.ContentWidth, kMillimeter};
            box->TextAlign = int(i);  // left, centre, right
            builder.AddElement(box);
        }
    }
    y_ -= 1;
    drawPageSepLine();

    if (shownOn(list_.BottomPictureShow, currPage_)) {
        if (const auto a = bottomPictureHeight()) {
            auto box = std::make_shared<pdfcraft::ImageBoxElement>();
            box->Img = *Creator.GetOrAddPicture(list_.BottomPicture, false);
            box->Left = {metrics.PageMarginLeft, kMillimeter};
            box->Top = {y_ - *a - 1.5, kMillimeter};
            box->Width = {metrics.ContentWidth, kMillimeter};
            box->Height = {*a, kMillimeter};
            box->HorizontalAlign = 1;
            builder.AddElement(box);
        }
    }
    return {};
}

errors::Error PDFCreator::drawListHeader() {
    if (list_.ListHeaderText.empty()) return {};
    return drawListHeaderFooter(fillText(list_.ListHeaderText, currPage_));
}

errors::Error PDFCreator::drawListFooter() {
    if (list_.ListFooterText.empty()) return {};
    y_ += 3;
    return drawListHeaderFooter(fillText(list_.ListFooterText, currPage_));
}

errors::Error PDFCreator::drawListHeaderFooter(std::string_view text) {
    if (text.empty()) return {};
    auto font =
        GetFont(list_.ListHeaderFooterFontName, list_.ListHeaderFooterFontBold, list_.ListHeaderFooterFontItalic);
    if (!font) return font.error();

    // A few tags of HTML switch the style; everything else between "<" and ">" is left out.
    std::vector<pdfcraft::TextChunk> chunks;
    bool bold = false, italic = false, underline = false, inTag = false;
    int ignored = 0;  // depth of head and style elements
    std::string pending;
    const auto flush = [&] {
        if (!pending.empty() && ignored <= 0) {
            pdfcraft::TextChunk c;
            c.Text = std::move(pending);
            c.Font = font->Font;
            c.FontSize = double(list_.ListHeaderFooterFontSize);
            c.Bold = font->SimulateBold || bold;
            c.Italic = font->SimulateItalic || italic;
            c.Underline = list_.ListHeaderFooterFontUnderlined || underline;
            chunks.push_back(std::move(c));
        }
        pending.clear();
    };
    for (const char ch : text) {
        if (!inTag) {
            if (ch == '<') {
                flush();
                inTag = true;
            } else {
                pending += ch;
            }
            continue;
        }
        if (ch != '>') {
            pending += ch;
            continue;
        }
        inTag = false;
        std::string tag = std::move(pending);
        pending.clear();
        for (char& c : tag) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (tag == "b" || tag == "strong")
            bold = true;
        else if (tag == "/b" || tag == "/strong")
            bold = false;
        else if (tag == "i" || tag == "em")
            italic = true;
        else if (tag == "/i" || tag == "/em")
            italic = false;
        else if (tag == "u")
            underline = true;
        else if (tag == "/u")
            underline = false;
        else if (tag == "br") {
            if (!chunks.empty()) chunks.back().Text += '\n';
        } else if (tag == "head" || tag == "style")
            ++ignored;
        else if (tag == "/head" || tag == "/style")
            --ignored;
    }
    flush();

    auto box = std::make_shared<pdfcraft::TextChunkBoxElement>();
    box->Chunks = std::move(chunks);
    box->Left = {currColPos(), kMillimeter};
    box->Width = {metrics.ContentWidth, kMillimeter};
    box->TextAlign = int(list_.ListHeaderFooterAlignment) - 1;
    const double h = box->TextHeight().Mm();
    auto state = NewColOrPage(0, pageBreakDone_, h);
    if (!state) return state.error();
    pageBreakDone_ = *state;
    box->Top = {y_, kMillimeter};
    Creator.Builder.AddElement(box);
    y_ += h + 2;
    return {};
}

errors::Result<std::optional<zc::Record>> PDFCreator::sheetRecord(const std::vector<std::string>& fields) {
    // A list without records prints nobody's data on its design or sheets.
    if (firstID_ == 0) return zc::Record(fields.size());
    lib::qelbase::qelclient::Data::ListOptions options;
    options.selectorResult = selector_;
    auto rows = qel_->Data().Get(fields, "[ID]=" + std::to_string(firstID_), {}, {}, 0, 1, "", options);
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::optional<zc::Record>();
    return std::move(rows->front());
}

namespace {

zc::PageOptions sheetOptions(const HeaderFooterText& texts, const std::string& lang) {
    return {.ForNewPrint = false,
            .RecordNumber = 0,
            .DateFormat = texts.DateLayout(),
            .Lang = lang,
            .CompatibilityMode = true};
}

}  // namespace

errors::Error PDFCreator::drawBackgroundDesign(bool lastPage) {
    if (list_.Design.empty() || !layouts_) return {};
    const auto show = std::int64_t(list_.DesignShow);
    bool draw = false;
    if (show == 1)
        draw = currPage_ == 1 && !lastPage;
    else if (show == 3)
        draw = lastPage;
    else if (show > 0)
        draw = !lastPage;
    if (!draw) return {};

    if (!backgroundCert_) {
        auto layout = layouts_(list_.Design);
        if (!layout) return {};  // no design; the next page asks again
        auto fields = zc::CreateFieldList(*layout);
        auto record = sheetRecord(fields.Names);
        if (!record) return record.error();
        backgroundCert_ = std::move(*layout);
        backgroundFieldIndex_ = std::move(fields.Index);
        backgroundRecord_ = std::move(*record);
    }
    if (!backgroundRecord_) return {};
    auto drawn = zc::CreatePDFPage(Creator, *backgroundCert_, 1, *backgroundRecord_, backgroundFieldIndex_,
                                   sheetOptions(texts_, langCode_));
    if (!drawn) return drawn.error();
    return {};
}

errors::Error PDFCreator::addBackOrCoverSheet(const std::string& name) {
    if (!layouts_) return {};
    auto layout = layouts_(name);
    if (!layout) return {};
    auto fields = zc::CreateFieldList(*layout);
    auto record = sheetRecord(fields.Names);
    if (!record) return record.error();
    if (!*record) return {};
    const pdfcraft::PageSize size{Length{layout->GetWidth().ToFloat64(), kMillimeter},
                                  Length{layout->GetHeight().ToFloat64(), kMillimeter}};
    const auto options = sheetOptions(texts_, langCode_);
    for (std::int64_t i = 1; i <= layout->PageCount(); ++i) {
        Creator.Builder.NewPage(size);
        auto drawn = zc::CreatePDFPage(Creator, *layout, i, **record, fields.Index, options);
        if (!drawn) return drawn.error();
    }
    return {};
}

}  // namespace tavro::event::lists
