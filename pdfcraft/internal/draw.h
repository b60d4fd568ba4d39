// The conventions every element follows: origin at an anchor with rotation, transparency, and the
// stroke and fill of the closed shapes.
#pragma once

#include "pdfcraft/color.h"

namespace pdfcraft::internal {

// Returns the page's height in points: the upper y of its media box.
inline double PageHeight(const pdf::Page& page) { return page.Data.MediaBox.URY; }

// Moves the origin to x, y, turned rotate degrees counter-clockwise ("cm").
void MoveOrigin(pdf::Page& page, double x, double y, double rotate);
// Returns whether a transparency t applies: 0 < t <= 1; other values draw opaque.
inline bool Transparent(double t) { return t > 0 && t <= 1; }
// Selects fill and stroke opacity 1 - t when t applies; returns whether it did.
bool ApplyTransparency(pdf::Page& page, double t);
// Sets line colour and width, fill colour and dash pattern.
void SetStrokeAndFill(pdf::Page& page, const Color& line, Length width, const Color& fill, const DashPattern& dash);
// Paints the path: "B" with both colours, "S" with a line colour only, else "f".
void Paint(pdf::Page& page, const Color& line, const Color& fill);

}  // namespace pdfcraft::internal
