#include "pdfcraft/internal/draw.h"

#include <cmath>
#include <numbers>

namespace pdfcraft::internal {

void MoveOrigin(pdf::Page& page, double x, double y, double rotate) {
    if (rotate == 0) {
        page.GraphicsState_cm(1, 0, 0, 1, x, y);
        return;
    }
    const double a = rotate * std::numbers::pi / 180;
    page.GraphicsState_cm(std::cos(a), std::sin(a), -std::sin(a), std::cos(a), x, y);
}

bool ApplyTransparency(pdf::Page& page, double t) {
    if (!Transparent(t)) return false;
    const types::Number alpha{1 - t};
    page.GraphicsState_gs(page.AddExtGState(types::Dictionary{{"ca", alpha}, {"CA", alpha}}));
    return true;
}

void SetStrokeAndFill(pdf::Page& page, const Color& line, Length width, const Color& fill, const DashPattern& dash) {
    if (line) {
        line.Build(page, true);
        page.GraphicsState_w(width.Pt());
    } else {
        page.GraphicsState_w(0);
    }
    if (fill) fill.Build(page, false);
    dash.Build(page);
}

void Paint(pdf::Page& page, const Color& line, const Color& fill) {
    if (line && fill)
        page.Path_B();
    else if (line)
        page.Path_S();
    else
        page.Path_f();
}

}  // namespace pdfcraft::internal
