// label: the label sheet, equal labels on a page, one per participant, each with a text built from fields,
// an optional barcode of the bib number and an optional certificate layout as design.
//
// JSON only: the record codec's form (eventmodel/record), every key always written, the name under
// "LabelName" and underlining under "FontUnderline" (no "d", unlike the other records). A stored sheet is
// read over the starting values (A4 landscape, 60 x 30 mm labels, ...) and gets the page width and height
// of its paper: use FromJSON of this package, not the codec's plain one.
//
//   auto sheet = label::FromJSON(setting);    // Result<Label>
//   decimal::Decimal w = sheet->PageWidth;    // 210 for A4
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "eventmodel/decimal/decimal.h"
#include "eventmodel/page/page.h"
#include "eventmodel/record/record.h"

namespace eventmodel::label {

using decimal::Decimal;

// Filling order of the sheet; any value but 0 fills row by row.
enum class LabelDirection : std::int64_t {
    kByColumn = 0,  // top to bottom, then the next column
    kByRow = 1,     // left to right, then the next row
};

// Barcode under the text, holding the bib number with leading zeros to four digits.
enum class BarcodeType : std::int64_t {
    kNone = 0,
    kCode39 = 1,
    kEAN13 = 2,
    kCode128 = 3,
};

enum class Alignment : std::int64_t {
    kLeft = 1,
    kCenter = 2,
    kRight = 3,
};

// A sheet definition; lengths are Decimal millimetres.
struct Label {
    std::string Name{};  // key "LabelName"
    page::Format PageFormat{};
    page::Size PageSize{};  // 8: PageWidth and PageHeight
    Decimal PageHeight{};   // for sizes 0 to 7 the portrait height of the paper
    Decimal PageWidth{};
    Decimal PageMarginTop{};
    Decimal PageMarginLeft{};
    Decimal PageMarginBottom{};
    Decimal PageMarginRight{};
    Decimal Width{};              // of one label; 0 or less means 60
    Decimal Height{};             // 0 or less means 30
    Decimal SpacingVertical{};    // top to top; less than Height counts as Height
    Decimal SpacingHorizontal{};  // left to left; less than Width counts as Width
    LabelDirection Direction{};
    std::string Expression{};  // text with fields in square brackets and line breaks
    std::string FontName{};    // empty means "Arial"
    std::int64_t FontSize = 0;
    bool FontBold = false;
    bool FontItalic = false;
    bool FontUnderline = false;
    std::string Design{};  // certificate layout drawn in each label
    label::BarcodeType BarcodeType{};
    label::Alignment Alignment{};
    std::string Filter{};
    std::string Sort1{};
    std::string Sort2{};
    std::string Sort3{};
    bool SortDesc1 = false;
    bool SortDesc2 = false;
    bool SortDesc3 = false;
};

const record::Table& JSONTable(const Label*);

// Returns the starting values of a stored sheet: A4 landscape, 60 x 30 mm labels 60 and 30 mm apart,
// margins top and left 10, Arial 12 left-aligned, filled row by row with "#[Bib]", "[FLName]" and
// "[ContestName]" on three lines (CR LF).
Label Starting();
// Returns the stored sheet of a JSON text, read over the starting values; unless its size is 8 its page
// width and height are then those of its paper in portrait.
record::Result<Label> FromJSON(std::string_view json);

}  // namespace eventmodel::label
