// pdfcreator: the list PDF. A PDFCreator turns a list definition and the rows of its one data request
// into pages: records of one or more lines of cells in one or more page columns, group headings with
// their "///" parts, column heads, separator lines, page and column breaks, kept-together groups and
// the sums of club registration lists. Around the list body: the page header (two head lines, a
// picture at the top right, a grey rule) and footer (three texts, a rule, a bottom picture) of every
// list page, the list header and footer texts with their small markup (<b>, <i>, <u>, <br>), a
// certificate layout as background design, and certificate layouts as cover and back sheets, whose
// pages are not numbered. Lengths are millimetres from the page's top-left corner, font sizes points.
// Every text is measured in the fonts that draw it, fallback fonts included; a value wider than the
// room its column gets ends in an ellipsis, and no column is narrower than its head.
//
//   auto texts = lists::NewHeaderFooterText(client, eventID, &list, contests, "", filter, selector, lang);
//   auto pdf = lists::NewPDFCreator(list, lang, client, pictures.Loader(), std::move(*texts), selector,
//                                   [&](const auto& fields, const auto& groups) { return Rows(fields, groups); },
//                                   {}, [&](const std::string& name) { return certificates.Get(name); });
//   errors::Result<std::string> bytes = pdf->Create();      // Prepare, then the builder writes it
//
// Callers that draw pages of their own run Prepare and then add elements through Creator.Builder.
// A creator serves one document on one task; only the picture preloading runs tasks of its own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eventmodel/list/list.h"
#include "lib/qelbase/qelclient/data.h"
#include "pdfcraft/text.h"
#include "tavro/pkg/event/lists/lists.h"
#include "zvshared/certificates/chipbarcode.h"
#include "zvshared/genpdf/genpdf.h"

namespace tavro::event::lists {

using Rows = std::vector<lib::qelbase::qelclient::Data::Row>;
// Returns the rows holding the values of the field names in order, grouped by the group field names.
using DataLoader =
    std::function<errors::Result<Rows>(const std::vector<std::string>& fields, const std::vector<std::string>& groups)>;

// Page geometry and column layout of a list PDF, millimetres; per-field lists indexed like the
// list's Fields, per-order lists like its Orders.
struct Metrics {
    std::vector<double> FieldPos, FieldWidth;  // text box of each field, from the page column's left edge
    std::vector<double> CellPos, CellWidth;    // its cell: backgrounds and borders
    std::vector<std::vector<double>> GroupColWidth, GroupColPos;  // parts of a "///" group heading
    std::array<double, 2> HeaderHeight{};                         // first page, other pages
    std::array<double, 2> FooterHeight{};
    double PageWidth = 0, PageHeight = 0;
    double PageColumnWidth = 0;
    double PageMarginLeft = 0, PageMarginBottom = 0, PageMarginTop = 0;
    double ContentWidth = 0;  // page width less the left and right margins
    double LineHeight = 0;    // one record line, line spacing included
    double LineSpacing = 1;
    double RecordHeight = 0;
    double RecordHeightWithSepLine = 0;
};

// Millimetres per point.
inline constexpr double kMmPerPt = 25.4 / 72;

// Break states of NewColOrPage: nothing started, a new page column, a new page for the record placed.
inline constexpr int kNothingStarted = 0;
inline constexpr int kNewColumnStarted = 1;
inline constexpr int kNewPageStarted = 2;

class PDFCreator {
public:
    zvshared::genpdf::Creator Creator;  // its Builder holds the pages
    Metrics metrics;

    PDFCreator(const List& list, TranslationPtr lang, QELClientPtr qel, zvshared::genpdf::PictureLoader pictures,
               HeaderFooterText texts, std::string selector, DataLoader dataLoader, zvshared::genpdf::FontLoader fonts,
               LayoutLoader layouts = {});
    PDFCreator(const PDFCreator&) = delete;
    PDFCreator& operator=(const PDFCreator&) = delete;

    // Returns the document: Prepare, then the builder's bytes; nothing partial on an error.
    errors::Result<std::string> Create();
    // Runs Prepare and writes the document; Prepare's error before anything is written.
    pdfcraft::pdffile::WriteResult WriteTo(pdfcraft::pdffile::ByteWriter& w);
    // Runs the data request and lays out every page; the builder's current page is the last list page.
    // Errors: the loader's, 422 "record has fewer values than fields", font and page errors.
    errors::Error Prepare();

    // Starts a new page column or page when the break code (an order's PageBreak, 0 for records) and
    // the height in mm ask for it; returns the new break state (the old one when nothing started).
    errors::Result<int> NewColOrPage(std::int64_t pageBreak, int state, double height);

    // Return the face of the family (empty: the list's font), its height at size in mm, and the width
    // of the text in it in mm; the font loader's error when the family cannot be loaded.
    errors::Result<zvshared::genpdf::FontChoice> GetFont(std::string_view name, bool bold, bool italic);
    errors::Result<double> GetFontHeight(std::string_view name, bool bold, bool italic, double size);
    errors::Result<double> GetTextWidth(std::string_view text, std::string_view name, bool bold, bool italic,
                                        double size);

    // Return the vertical position and the page being filled.
    double GetY() const { return y_; }
    int GetCurrPage() const { return currPage_; }

private:
    friend struct PDFCreatorPeer;  // the tests' view of the steps below

    // Measures every value and column head and places cells and text boxes; font errors only.
    errors::Error calcFieldPosAndWidth();
    // Measures the "///" parts of group headings and places them; font errors only.
    errors::Error calcGroupColWidthAndPos();
    // Draw a record, an order's heading, the repeating headings of orders up to last, the column heads.
    errors::Error drawRecord(std::size_t m, const Rows::value_type& row);
    errors::Error drawGrouping(std::size_t order, std::string_view text);
    errors::Error repeatGroupings(std::ptrdiff_t last, const Rows::value_type& row);
    errors::Error drawColumnHeads();
    // Loads the pictures the rows refer to on up to 64 tasks; pictures that fail are left out.
    void preprocessImages(const Rows& rows);

    errors::Error newPage();
    // The frame of the list (pdfframe.cpp). Measures the page header and footer heights once, before
    // page 1; font errors only.
    errors::Error calcHeaderFooterHeight();
    // Draws the page header and footer of currPage onto the builder's current page; y is kept.
    errors::Error drawHeaderFooter();
    // Return head line 1 or 2 at y, filled for currPage.
    errors::Result<std::shared_ptr<pdfcraft::TextBoxElement>> getHeader1Elem();
    errors::Result<std::shared_ptr<pdfcraft::TextBoxElement>> getHeader2Elem();
    errors::Result<std::shared_ptr<pdfcraft::TextBoxElement>> headLineElem(std::string_view text,
                                                                           std::string_view fontName, bool bold,
                                                                           bool italic, bool underlined,
                                                                           std::int64_t size, std::string_view color);
    // Returns the three footer texts filled for the page and the most lines among those not empty.
    std::pair<std::array<std::string, 3>, int> getFooterTexts(int page);
    // Draw the list header (page 1) and footer (after the last record) at y, moving on to a new
    // column or page when they do not fit.
    errors::Error drawListHeader();
    errors::Error drawListFooter();
    errors::Error drawListHeaderFooter(std::string_view text);
    // Draws the design onto the current page when its show code asks for this call.
    errors::Error drawBackgroundDesign(bool lastPage);
    // Appends the pages of the named layout, filled with the list's first record.
    errors::Error addBackOrCoverSheet(const std::string& name);
    // Returns the text after the language choice and the placeholders of the page.
    std::string fillText(std::string_view text, int page);
    // Returns the record a design or sheet is filled with: the list's first participant, or an empty
    // record when the list has none; no value when the first participant is not found.
    errors::Result<std::optional<zvshared::certificates::Record>> sheetRecord(const std::vector<std::string>& fields);
    // Returns the height of the bottom picture on the content width; none when it does not load.
    std::optional<double> bottomPictureHeight();
    void drawPageSepLine();
    void drawPageColumnSepLine();
    // Returns the height of the group of order n starting at row r, up to the next change of it or an
    // outer group.
    errors::Result<double> getGroupHeight(std::size_t r, std::size_t n);
    // Draws the sum line of the entry fees of rows [from, to).
    errors::Error clubRegistrationFooter(std::size_t from, std::size_t to);
    // Returns the height a heading of the order takes: font height x line spacing + spacing.
    errors::Result<double> headingHeight(const eventmodel::list::Order& o);

    double colPos(std::int64_t column) const;
    double currColPos() const { return colPos(currColumn_); }
    // Returns the value's text, dates in the date format; scratch holds it unless the value is a text.
    std::string_view valueText(const eventmodel::variant::Variant& v, std::string& scratch) const {
        if (eventmodel::variant::IsString(v)) return v.asText();  // nearly every value: no copy
        return otherText(v, scratch);
    }
    std::string_view otherText(const eventmodel::variant::Variant& v, std::string& scratch) const;
    // Returns the row's value at index, the empty value outside the row.
    static const eventmodel::variant::Variant& at(const Rows::value_type& row, int index) {
        static const eventmodel::variant::Variant kEmpty;
        return index >= 0 && std::size_t(index) < row.size() ? row[std::size_t(index)] : kEmpty;
    }
    bool isGroup(const eventmodel::list::Order& o) const;

    List list_;
    TranslationPtr lang_;
    std::string langCode_;
    QELClientPtr qel_;
    HeaderFooterText texts_;
    std::string selector_;
    DataLoader dataLoader_;

    Rows rows_;
    int currColumn_ = 1;
    int currPage_ = 0;
    int pageCount_ = 0;
    double currPageYColStart_ = 0;
    double y_ = 0;
    int cols_ = 0;
    int numberOfLines_ = 0;
    std::int64_t firstID_ = 0;
    std::size_t recordCount_ = 0;
    int pageBreakDone_ = kNothingStarted;
    std::vector<int> indexFields_, indexGroups_, indexDF_;
    int indexLineDF_ = -1;
    bool prepared_ = false;

    LayoutLoader layouts_;
    std::optional<eventmodel::certificate::Certificate> backgroundCert_;
    std::optional<zvshared::certificates::Record> backgroundRecord_;
    zvshared::certificates::FieldIndex backgroundFieldIndex_;
};

// Returns a creator with its page geometry set up; never fails. An empty font loader means the
// local fonts; without a layout loader the list has no design and no sheets.
std::unique_ptr<PDFCreator> NewPDFCreator(const List& list, TranslationPtr lang, QELClientPtr qel,
                                          zvshared::genpdf::PictureLoader pictures, HeaderFooterText texts,
                                          std::string selector, DataLoader dataLoader,
                                          zvshared::genpdf::FontLoader fonts = {}, LayoutLoader layouts = {});

}  // namespace tavro::event::lists
