#include "pdfcraft/shapes.h"

#include "pdfcraft/internal/draw.h"

namespace pdfcraft {

using internal::ApplyTransparency;
using internal::PageHeight;

namespace {

// The control-point factor of a quarter circle drawn as one cubic curve.
constexpr double kArc = 0.5523;

// An ellipse of radii rx, ry about cx, cy from its top, clockwise, as four curves.
void EllipsePath(pdf::Page& page, double cx, double cy, double rx, double ry) {
    page.Path_m(cx, cy + ry);
    page.Path_c(cx + kArc * rx, cy + ry, cx + rx, cy + kArc * ry, cx + rx, cy);
    page.Path_c(cx + rx, cy - kArc * ry, cx + kArc * rx, cy - ry, cx, cy - ry);
    page.Path_c(cx - kArc * rx, cy - ry, cx - rx, cy - kArc * ry, cx - rx, cy);
    page.Path_c(cx - rx, cy + kArc * ry, cx - kArc * rx, cy + ry, cx, cy + ry);
}

// Sets up stroke and fill, then draws the ellipse with its paint operator; transparency in a "q".
void DrawEllipse(pdf::Page& page, double cx, double cy, double rx, double ry, const Color& line, Length width,
                 const Color& fill, const DashPattern& dash, double transparency) {
    internal::SetStrokeAndFill(page, line, width, fill, dash);
    // The "q" comes only now: the set-up above stays for the next elements.
    const bool saved = internal::Transparent(transparency);
    if (saved) {
        page.GraphicsState_q();
        ApplyTransparency(page, transparency);
    }
    EllipsePath(page, cx, cy, rx, ry);
    internal::Paint(page, line, fill);
    if (saved) page.GraphicsState_Q();
}

}  // namespace

Result<std::string> LineElement::Build(pdf::Page& page) const {
    const double h = PageHeight(page);
    (Color ? Color : pdfcraft::Color(ColorRGBBlack)).Build(page, true);
    DashPattern.Build(page);
    page.GraphicsState_w(LineWidth.Pt());
    const bool saved = internal::Transparent(Transparency);
    if (saved) {
        page.GraphicsState_q();
        ApplyTransparency(page, Transparency);
    }
    page.Path_m(X1.Pt(), h - Y1.Pt());
    page.Path_l(X2.Pt(), h - Y2.Pt());
    page.Path_S();
    if (saved) page.GraphicsState_Q();
    return std::string();
}

Result<std::string> RectElement::Build(pdf::Page& page) const {
    internal::SetStrokeAndFill(page, LineColor, LineWidth, FillColor, DashPattern);
    page.GraphicsState_q();
    ApplyTransparency(page, Transparency);
    internal::MoveOrigin(page, Left.Pt(), PageHeight(page) - Top.Pt(), Rotate);
    page.Path_re(0, -Height.Pt(), Width.Pt(), Height.Pt());
    internal::Paint(page, LineColor, FillColor);
    page.GraphicsState_Q();
    return std::string();
}

Result<std::string> CircleElement::Build(pdf::Page& page) const {
    const double r = Radius.Pt();
    DrawEllipse(page, X.Pt(), PageHeight(page) - Y.Pt(), r, r, LineColor, LineWidth, FillColor, DashPattern,
                Transparency);
    return std::string();
}

Result<std::string> EllipseElement::Build(pdf::Page& page) const {
    const double w = Width.Pt(), h = Height.Pt();
    DrawEllipse(page, Left.Pt() + w / 2, PageHeight(page) - Top.Pt() - h / 2, w / 2, h / 2, LineColor, LineWidth,
                FillColor, DashPattern, Transparency);
    return std::string();
}

}  // namespace pdfcraft
