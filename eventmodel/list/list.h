// list: the list definition, what an output list of an event shows (columns, filters, sort orders and
// groupings) and how its pages look. The lists feature keeps each definition as JSON in an event setting.
//
// JSON: the record codec's form (eventmodel/record); every key is always written, absent lists as null.
// An order's grouping is "Grouping" in JSON; its Ignore mark is set while a list is produced and has no
// JSON form. Definitions stored as XML by older versions are read by record::FromXML
// (eventmodel/record/xml.h) through the short XML names (Exp, La, G, ...), with one repeated element per
// field ("Field"), filter ("Filter"), order ("Order") and selector result ("SelectorResults"); XML is never
// written. Ranges of values are enforced by the lists feature, not here.
//
//   auto def = record::FromJSON<list::List>(setting);           // Result<List>
//   if (def && def->Fields) for (const list::Field& f : *def->Fields) columns.push_back(f.Expression);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "eventmodel/datetime/datetime.h"
#include "eventmodel/decimal/decimal.h"
#include "eventmodel/page/page.h"
#include "eventmodel/record/record.h"

namespace eventmodel::list {

using decimal::Decimal;

// The pages on which a part of the page frame is shown; kLastPage only for the background design.
enum class ShowAt : std::int64_t {
    kNever = 0,
    kFirstPage = 1,
    kEveryPage = 2,
    kLastPage = 3,
};

// Page or column break of a sort order that forms groups.
enum class PageBreak : std::int64_t {
    kNone = 0,
    kNewPage = 1,        // each group starts on a new page
    kKeepTogether = 2,   // a group that does not fit moves to the next column or page
    kNewColumn = 3,      // each group starts in a new column, a new page after the last
    kRepeatHeading = 4,  // no break; the heading is repeated on each new page or column
};

// One column of the list.
struct Field {
    std::string Expression{};     // XML "Exp"
    std::string Label{};          // XML "La"
    std::string Label2{};         // XML "La2"
    std::int64_t Alignment = 0;   // XML "A": 1 left, 2 centre, 3 right
    bool FontBold = false;        // XML "B"
    bool FontItalic = false;      // XML "I"
    bool FontUnderlined = false;  // XML "U"
    std::int64_t Line = 0;        // XML "Li": line of the record, 1 to 100
    std::string Color{};          // XML "C"
    std::string Link{};           // expression giving a link target in HTML output
    std::int64_t ColSpan = 0;
    std::int64_t ColOffset = 0;       // XML "CO"
    Decimal Position{};               // XML "P": mm; 0 places the column in the grid
    std::string DynamicFormat{};      // XML "DF"
    bool PreviewOnly = false;         // XML "PO"
    std::int64_t ResponsiveHide = 0;  // XML "RH"
};

// One filter condition; one with an empty Expression1 or Operator takes no part.
struct Filter {
    bool OrConjunction = false;  // XML "Or"
    std::string Expression1{};   // XML "Exp1"
    std::string Operator{};      // XML "Op"
    std::string Expression2{};   // XML "Exp2"
};

// One sort order; with a grouping it also forms groups.
struct Order {
    std::string Expression{};  // XML "Exp"
    bool Descending = false;   // XML "D"
    std::int64_t Grouping2 =
        0;  // JSON "Grouping", XML "G": 0 sort only, 1 heading, 2 group filter, 3 as 2 and ignorable
    std::int64_t GroupFilterDefault = 0;
    std::string GroupFilterLabel{};
    list::PageBreak PageBreak{};    // XML "P"
    std::string FontName{};         // XML "F"
    std::int64_t FontSize = 0;      // XML "S"
    bool FontBold = false;          // XML "B"
    bool FontItalic = false;        // XML "I"
    bool FontUnderlined = false;    // XML "U"
    std::string Color{};            // XML "C"
    std::string BackgroundColor{};  // XML "BC"
    std::int64_t Spacing = 0;       // XML "SP": mm above a group heading
    bool Ignore = false;            // XML only: the reader chose to ignore this grouping
};

// One entry of the result selector; the first is the default choice.
struct SelectorResult {
    std::int64_t ResultID = 0;   // negative: no result
    std::int64_t ResultID2 = 0;  // 0 or less: none
    std::string ShowAs{};
};

// The list definition; lengths are Decimal millimetres, font sizes points.
struct List {
    std::string Name{};  // key "ListName"
    std::string BottomPicture{};
    ShowAt BottomPictureShow{};
    std::string ColumnHeadsFontName{};
    std::int64_t ColumnHeadsFontSize = 0;
    bool ColumnHeadsFontBold = false;
    bool ColumnHeadsFontItalic = false;
    bool ColumnHeadsFontUnderlined = false;
    std::string ColumnHeadsColor{};
    ShowAt ColumnHeadsShow{};
    std::int64_t Columns = 0;
    Decimal ColumnSpacing{};
    std::string CoverSheet{};
    std::string BackSheet{};
    std::string Design{};
    ShowAt DesignShow{};
    bool EveryOtherLineGray = false;
    std::string FontName{};
    std::int64_t FontSize = 0;
    std::string FooterFontName{};
    std::int64_t FooterFontSize = 0;
    bool FooterFontBold = false;
    bool FooterFontItalic = false;
    bool FooterFontUnderlined = false;
    std::string FooterColor{};
    bool GrayLine = false;
    std::string HeadLine1{};
    std::string HeadLine1FontName{};
    std::int64_t HeadLine1FontSize = 0;
    bool HeadLine1FontBold = false;
    bool HeadLine1FontItalic = false;
    bool HeadLine1FontUnderlined = false;
    std::string HeadLine2{};
    std::string HeadLine1Color{};
    ShowAt HeadLine1Show{};
    std::string HeadLine2FontName{};
    std::int64_t HeadLine2FontSize = 0;
    bool HeadLine2FontBold = false;
    bool HeadLine2FontItalic = false;
    bool HeadLine2FontUnderlined = false;
    std::string HeadLine2Color{};
    ShowAt HeadLine2Show{};
    Decimal HeightBottomPicture{};
    std::string LineColor{};
    std::string LineBackColor{};
    std::string LineDynamicFormat{};
    Decimal LineSpacing{};
    std::int64_t MaxRecords = 0;
    std::string MultiplierField{};
    page::Format PageFormat{};
    Decimal PageMarginBottom{};
    Decimal PageMarginLeft{};
    Decimal PageMarginRight{};
    Decimal PageMarginTop{};
    page::Size PageSize{};
    Decimal PageHeight{};
    Decimal PageWidth{};
    bool SepLine = false;
    std::string TopRightPicture{};
    ShowAt TopRightPictureShow{};
    std::string ListHeaderText{};
    std::string ListFooterText{};
    std::string ListHeaderFooterFontName{};
    std::int64_t ListHeaderFooterFontSize = 0;
    bool ListHeaderFooterFontBold = false;
    bool ListHeaderFooterFontItalic = false;
    bool ListHeaderFooterFontUnderlined = false;
    std::int64_t ListHeaderFooterAlignment = 0;
    std::string Remarks{};
    datetime::DateTime LastChange{};
    std::string FooterText1{};
    std::string FooterText2{};
    std::string FooterText3{};
    record::List<Order> Orders{};
    record::List<Filter> Filters{};
    record::List<Field> Fields{};
    record::List<SelectorResult> SelectorResults{};
};

const record::Table& JSONTable(const Field*);
const record::Table& JSONTable(const Filter*);
const record::Table& JSONTable(const Order*);
const record::Table& JSONTable(const SelectorResult*);
const record::Table& JSONTable(const List*);

}  // namespace eventmodel::list
