// certificate: the certificate layout, one printable page design of positioned elements, used for
// certificates, printed bibs (with safety-pin holes and chip fields), the designs behind label sheets and
// list pages, and invoice layouts.
//
// JSON: the record codec's form (eventmodel/record), every key always written; the element list is
// "Fields" and the name "CertificateName". The paper (PageSize) and orientation (PageFormat) are texts
// ("A4", "UserDefined"; "Portrait", "Landscape"), read without regard to case; one that is no JSON string
// (null aside: user-defined paper, orientation unchanged) makes the layout unreadable.
// Layouts stored as XML by older versions are read by record::FromXML (eventmodel/record/xml.h) with the
// element list as repeated "Element" elements; XML is never written.
//
// Lengths of elements, zones and holes are Decimal millimetres; the page, sheet, margin and cut fields are
// whole millimetres.
//
//   auto layout = record::FromJSON<certificate::Certificate>(stored);
//   decimal::Decimal width = layout->GetWidth();        // orientation applied
//   for (const certificate::Hole& h : layout->GetHoles()) draw(h.X, h.Y);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "eventmodel/decimal/decimal.h"
#include "eventmodel/record/record.h"

namespace eventmodel::certificate {

using decimal::Decimal;

// Paper of a layout; 8 (and any unknown value) means the layout's own PageWidth and PageHeight.
enum class PageSize : std::int64_t {
    kA1 = 0,
    kA2 = 1,
    kA3 = 2,
    kA4 = 3,
    kA5 = 4,
    kLetter = 5,
    kLegal = 6,
    kA6 = 7,
    kUserDefined = 8,
};

// Returns the portrait width of the paper in millimetres (Letter and Legal 215.9); 0 for 8 and unknown values.
Decimal Width(PageSize size);
// Returns the portrait height of the paper in millimetres (A1 841, Letter 279.4, Legal 355.6); 0 for 8 and
// unknown values.
Decimal Height(PageSize size);

// Orientation; written "Portrait", "Landscape", any other value as "".
enum class PageFormat : std::int64_t {
    kPortrait = 0,
    kLandscape = 1,
};

// What an element draws and how its Data is read; 10 and unknown values draw nothing.
enum class ElementType : std::int64_t {
    kFieldText = 0,     // a field value as text
    kText = 1,          // fixed text
    kPicture = 2,       // picture embedded as base64
    kPictureFile = 3,   // picture file (a PDF places its first page)
    kBarcode = 4,       // barcode of a field value
    kPictureField = 5,  // picture whose file name is a field value
    kRectangle = 6,
    kLine = 7,  // from the top-left to the bottom-right corner of the box
    kEllipse = 8,
    kRichText = 9,      // formatted chunks of a field value
    kChipBarcode = 11,  // barcode built from the chip number a field holds
    kSetLetter = 12,    // "[" letter of the certificate set "-" running number "]"
};

// Symbology of a barcode element.
enum class ElementBarcodeType : std::int64_t {
    kCode39Default = 0,
    kCode39 = 1,
    kEAN13 = 2,
    kCode128 = 3,
    kQRCode = 100,
    kDataMatrix = 200,
};

// Picture placement: 0 stretches to the box, any other value keeps the proportions.
enum class ElementPictureStretchMode : std::int64_t {
    kStretch = 0,
    kKeepProportions = 1,
};

// One positioned element of a layout.
struct Element {
    ElementType Type{};
    std::string Data{};
    Decimal Left{};  // mm from the page's left edge
    Decimal Top{};   // mm from the page's top edge
    Decimal Width{};
    Decimal Height{};
    std::string FontName{};
    std::int64_t FontSize = 0;  // points; -1 shrinks the text to fit
    bool FontBold = false;
    bool FontItalic = false;
    bool FontUnderlined = false;
    std::int64_t FontColor = 0;                  // red + 256 x green + 65536 x blue, used when FontColorCMYK is empty
    std::string FontColorCMYK{};                 // colour text or colour word ("transparent", "perfo", "chip", ...)
    std::int64_t Alignment = 0;                  // 0 left, 1 centre, 2 right
    std::int64_t VAlignment = 0;                 // key "vAlignment": 0 top, 1 middle, 2 bottom
    std::int64_t Page = 0;                       // layout page, from 1
    std::int64_t Rotation = 0;                   // degrees, counter-clockwise
    std::string DynamicFormat{};                 // key "DF": expression giving a format code per record
    ElementPictureStretchMode PictureStretch{};  // key "Stretch"
    ElementBarcodeType BarcodeType{};            // key "Barcode"
    bool Locked = false;                         // layout editor only
    Decimal TextScaling{};                       // horizontal text scaling
    Decimal TextCharSpacing{};                   // mm between characters
    Decimal OutlineWidth{};                      // mm
    std::string OutlineColor{};
    Decimal Transparency{};  // 0 opaque to 1 invisible
};

// A horizontal band of a multi-page layout ("PageHeader", "Items", "PageFooter", ...).
struct Zone {
    Decimal Top{};
    std::int64_t Page = 0;
    std::string Type{};
};

// A safety-pin hole centre, mm from the page's top-left corner.
struct Hole {
    Decimal X{};
    Decimal Y{};
    friend bool operator==(const Hole&, const Hole&) = default;
};

// The layout.
struct Certificate {
    std::string Name{};  // key "CertificateName"
    certificate::PageSize PageSize{};
    certificate::PageFormat PageFormat{};
    std::int64_t PageHeight = 0;  // mm, for PageSize 8
    std::int64_t PageWidth = 0;   // mm, for PageSize 8
    std::int64_t SheetHeight = 0;
    std::int64_t SheetWidth = 0;
    std::int64_t MarginTop = 0;
    std::int64_t MarginLeft = 0;
    std::int64_t MarginRight = 0;
    std::int64_t MarginBottom = 0;
    std::int64_t CutLeft = 0;
    std::int64_t CutTop = 0;
    std::int64_t CutBottom = 0;
    std::int64_t CutRight = 0;
    std::int64_t DistanceVertical = 0;
    std::int64_t DistanceHorizontal = 0;
    std::int64_t Holes = 0;      // 0 none, 1 to 4 fixed patterns, 99 SpecialHoles
    std::string SpecialHoles{};  // "x:y" pairs separated by ";"
    std::string Substrate{};
    bool RGBBlackToCMYK = false;
    std::string CMYKBlackValue{};
    std::string PrintNotes{};
    std::int64_t Copies = 0;  // above 1 the run repeats; -2 and below each record repeats
    std::string PrintMode{};  // "1C" or "4C"
    bool Reverse = false;
    bool RoundedCorners = false;
    bool PlotterMarks = false;
    std::int64_t ChipType = 0;
    std::int64_t Machine = 0;
    std::int64_t BlockSize = 0;
    std::int64_t Version = 0;
    record::List<Element> Elements{};  // key "Fields", XML "Element"
    record::List<Zone> Zones{};

    // Returns the number of pages: the highest Page of the elements, at least 1.
    std::int64_t PageCount() const;
    // Returns the page width in millimetres: PageWidth for size 8, else the paper's; PageHeight or the
    // paper's height when landscape.
    Decimal GetWidth() const;
    // Returns the page height in millimetres, the counterpart of GetWidth.
    Decimal GetHeight() const;
    // Returns the safety-pin hole centres of the Holes pattern, inside the cuts; none for 0 and unknown
    // patterns. Custom pairs that are not two numbers above 0 are skipped.
    std::vector<Hole> GetHoles() const;
};

// The tables; PageSize and PageFormat have their text codecs next to them, in certificate.cpp.
const record::Table& JSONTable(const Element*);
const record::Table& JSONTable(const Zone*);
const record::Table& JSONTable(const Certificate*);

}  // namespace eventmodel::certificate
