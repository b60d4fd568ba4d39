// format: dynamic format codes, the short texts that change the look of one list cell or layout
// element for one record ("B;C(255,0,0);FS(12)"), the record they are read into, its inline CSS, and
// the conversion of the system's colour texts into HTML colours.
//
//   DynamicFormat f;
//   f.FontSize = 9;                        // the cell's static look first
//   f.Read(lineFormat);                    // then the line's codes
//   f.Read(cellFormat);                    // then the cell's own
//   std::string attr = f.GetCSS();         // ` style="color:#FF0000;font-size:12pt"` or ""
//   ConvertColorHTML("0,0,255");           // "#0000FF"
//
// Codes are separated by ";" and compared in upper case (LO only in capitals): B I U S, AL AC AR, and
// C BG OC OW FS BLW BRW BTW BBW BLC BRC BTC BBC T LO with a value in parentheses. Nothing here fails:
// a malformed part is skipped, a number that does not read (or is not finite) counts as 0, and a colour
// text of no accepted form converts to "".
#pragma once

#include <string>
#include <string_view>

#include "eventmodel/decimal/decimal.h"

namespace zvshared::format {

// The look a record's codes set; fields no code names keep what the caller put there.
struct DynamicFormat {
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeThrough = false;
    std::string Color;            // colour text of the system; "" not set
    std::string BackgroundColor;  // "" not set
    double OutlineWidth = 0;
    std::string OutlineColor;
    int Alignment = 0;           // 1 left, 2 centre, 3 right; 0 not set
    double Transparency = 0;     // 0 opaque to 1
    double FontSize = 0;         // points; 0 not set
    double BorderLeftWidth = 0;  // points; 0 or less no border
    std::string BorderLeftColor;
    double BorderRightWidth = 0;
    std::string BorderRightColor;
    double BorderTopWidth = 0;
    std::string BorderTopColor;
    double BorderBottomWidth = 0;
    std::string BorderBottomColor;
    eventmodel::decimal::Decimal LeftOffset;  // millimetres

    // Applies the codes of the text, later parts over earlier ones; never fails and never clears a flag.
    void Read(std::string_view code);
    // Returns the record as an inline style attribute with a leading blank (` style="..."`), or "" when
    // it sets nothing CSS can show.
    std::string GetCSS() const;

    friend bool operator==(const DynamicFormat&, const DynamicFormat&) = default;
};

// Returns the colour as "#" and six upper-case hex digits: from one packed integer (red in the lowest
// byte, 0 to 16777215), "r,g,b" (each 0 to 255) or "c,m,y,k" (0 to 255 each, lowest 8 bits taken).
// "" stays ""; "#" with 3 or 6 hex digits is returned unchanged; any other text gives "".
std::string ConvertColorHTML(std::string_view color);

}  // namespace zvshared::format
