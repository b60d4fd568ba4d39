// aruco: a page-builder element printing one ArUco marker of the 4x4 dictionary of 1000 entries:
// 6 x 6 modules, a dark border ring round the entry's 4 x 4 bits, on a light square.
//
//   auto m = std::make_shared<Element4x4>();
//   m->Left = m->Top = {95, kMillimeter};
//   m->Size = {20, kMillimeter};
//   m->ID = 7;
#pragma once

#include "lib/log/errors/errors.h"
#include "pdfcraft/builder.h"
#include "pdfcraft/color.h"

namespace zvshared::certificates::aruco {

using pdfcraft::Length;
using pdfcraft::Result;

// The error every out-of-range ID wraps, for errors::Is.
extern const lib::log::errors::Error errArucoMarkerIDOutOfRange;

// One marker whose top-left corner is Left, Top, turned Rotate degrees about its centre.
struct Element4x4 final : pdfcraft::Element {
    Length Left, Top;
    Length Size;            // the whole marker, border included
    int ID = 0;             // 0..999
    pdfcraft::Color Color;  // none: CMYK 0, 0, 0, 100
    double Rotate = 0;
    double Transparency = 0;

    Result<std::string> Build(pdfcraft::pdf::Page& page) const override;
};

}  // namespace zvshared::certificates::aruco
