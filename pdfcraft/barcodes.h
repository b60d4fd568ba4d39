// barcodes: one-dimensional barcodes (Code 39, EAN-8/13, Code 128), QR and DataMatrix codes drawn as
// filled rectangles. Code 39 is encoded here; the other symbologies come from zxing-cpp's writers
// with no quiet zone, and the whole-pixel scaling of 1-D modules is ours.
//
//   auto bib = std::make_shared<BarcodeElement>();
//   bib->Left = {10, kMillimeter};
//   bib->Top = {10, kMillimeter};
//   bib->Width = {60, kMillimeter};
//   bib->Height = {15, kMillimeter};
//   bib->Text = "\xC3\xB1" "0012345";  // U+00F1 stands for FNC1
//   bib->Type = kBarcodeCode128;
#pragma once

#include <string>
#include <vector>

#include "pdfcraft/builder.h"
#include "pdfcraft/color.h"

namespace ZXing {
class BitMatrix;
}

namespace pdfcraft {

// 0 and 1 Code 39, 2 EAN (EAN-8 or EAN-13 by the text's length), 3 Code 128; others are refused.
using BarcodeType = int;
inline constexpr BarcodeType kBarcodeCode39 = 0;
inline constexpr BarcodeType kBarcodeCode39Alt = 1;
inline constexpr BarcodeType kBarcodeEAN = 2;
inline constexpr BarcodeType kBarcodeCode128 = 3;

// One bar: its start along the code and its width, in points.
struct Bar {
    double X = 0, Width = 0;
    friend bool operator==(const Bar&, const Bar&) = default;
};

// A 1-D barcode whose top-left corner is Left, Top, turned Rotate degrees about it. The bars run
// across Width; Flipped makes them horizontal stripes and the code runs upwards over Height.
struct BarcodeElement final : Element {
    Length Left, Top;
    Length Width, Height;
    std::string Text;
    pdfcraft::Color Color;  // none: black
    double Rotate = 0;
    bool Flipped = false;
    BarcodeType Type = kBarcodeCode39;
    double Transparency = 0;

    Result<std::string> Build(pdf::Page& page) const override;

    // The bars for Type over a code length of `length` points.
    Result<std::vector<Bar>> encode(double length) const;
    std::vector<Bar> encodeCode39(double length) const;
    Result<std::vector<Bar>> encodeEAN13(double length) const;
    Result<std::vector<Bar>> encodeCode128(double length) const;
};

// A QR code of side Size whose top-left corner is Left, Top, turned about that corner.
struct QRCodeElement final : Element {
    Length Left, Top;
    Length Size;
    std::string Text;
    pdfcraft::Color Color;  // none: black
    int RecoveryLevel = 0;  // 0..3: L, M, Q, H
    double Rotate = 0;
    double Transparency = 0;

    Result<std::string> Build(pdf::Page& page) const override;
};

// A DataMatrix (ECC 200) code fitted into the square of side Size, turned about its centre.
struct DataMatrixElement final : Element {
    Length Left, Top;
    Length Size;
    std::string Text;
    pdfcraft::Color Color;  // none: black
    double Rotate = 0;
    double Transparency = 0;

    Result<std::string> Build(pdf::Page& page) const override;
};

// Returns the module matrix of a QR code of the text at recovery level 0..3 (L, M, Q, H) with a light
// border of `margin` modules on every side (include ZXing/BitMatrix.h to use it); the generator's
// refusal is the error.
Result<ZXing::BitMatrix> EncodeQRCode(const std::string& text, int recoveryLevel, int margin);

// Draws a module matrix (set bits dark) into the square of side `size` at left, top, turned
// `rotation` degrees about the square's centre; modules stay square.
void build2DCode(pdf::Page& page, Length left, Length top, Length size, const Color& color,
                 const ZXing::BitMatrix& code, double rotation, double transparency);

}  // namespace pdfcraft
