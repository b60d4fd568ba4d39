// shapes: lines, rectangles, circles and ellipses. Rectangles, circles and ellipses are stroked with
// LineColor at LineWidth and filled with FillColor: "B" with both, "S" with a line colour only, "f"
// (in the fill colour in effect) without one. Colours, line width and dash pattern are set before
// any "q", so they stay in effect for the next elements of the page.
//
//   auto frame = std::make_shared<RectElement>();
//   frame->Left = {10, kMillimeter};
//   frame->Top = {10, kMillimeter};
//   frame->Width = {190, kMillimeter};
//   frame->Height = {20, kMillimeter};
//   frame->LineWidth = {0.3, kMillimeter};
//   frame->LineColor = ColorRGBBlack;
//   frame->FillColor = ColorRGB{237, 237, 237};
#pragma once

#include "pdfcraft/builder.h"
#include "pdfcraft/color.h"

namespace pdfcraft {

// A straight line from X1, Y1 to X2, Y2 (y from the page's top edge).
struct LineElement final : Element {
    Length X1, Y1, X2, Y2;
    Length LineWidth;
    pdfcraft::Color Color;  // none: black
    pdfcraft::DashPattern DashPattern;
    double Transparency = 0;

    Result<std::string> Build(pdf::Page& page) const override;
};

// A rectangle whose top-left corner is Left, Top, turned Rotate degrees counter-clockwise about it.
struct RectElement final : Element {
    Length Left, Top, Width, Height;
    Length LineWidth;
    pdfcraft::Color LineColor, FillColor;
    pdfcraft::DashPattern DashPattern;
    double Rotate = 0;
    double Transparency = 0;

    Result<std::string> Build(pdf::Page& page) const override;
};

// A circle about X, Y.
struct CircleElement final : Element {
    Length X, Y;
    Length Radius;
    Length LineWidth;
    pdfcraft::Color LineColor, FillColor;
    pdfcraft::DashPattern DashPattern;
    double Transparency = 0;

    Result<std::string> Build(pdf::Page& page) const override;
};

// An ellipse in the box whose top-left corner is Left, Top.
struct EllipseElement final : Element {
    Length Left, Top, Width, Height;
    Length LineWidth;
    pdfcraft::Color LineColor, FillColor;
    pdfcraft::DashPattern DashPattern;
    double Transparency = 0;

    Result<std::string> Build(pdf::Page& page) const override;
};

}  // namespace pdfcraft
