// images: pictures of the document placed on a page. An ImageElement stretches the picture to its
// rectangle; an ImageBoxElement fits it into its box keeping the aspect ratio, aligned there. The
// picture is added once (NewImage of the builder) and placed any number of times.
//
//   Result<pdf::Image> logo = builder.NewImage(pngBytes);
//   auto box = std::make_shared<ImageBoxElement>();
//   box->Img = *logo;
//   box->Left = {150, kMillimeter};
//   box->Top = {10, kMillimeter};
//   box->Width = box->Height = {40, kMillimeter};
//   box->HorizontalAlign = 2;                      // right
#pragma once

#include <optional>

#include "pdfcraft/builder.h"
#include "pdfcraft/text.h"

namespace pdfcraft {

// A picture stretched to the rectangle whose top-left corner is Left, Top.
struct ImageElement final : Element {
    std::optional<pdf::Image> Img;
    Length Left, Top, Width, Height;
    double Rotate = 0;  // degrees counter-clockwise about the top-left corner
    double Transparency = 0;

    // Places the picture; fails with "image not set" without one.
    Result<std::string> Build(pdf::Page& page) const override;
};

// A picture fitted into the box whose top-left corner is Left, Top.
struct ImageBoxElement final : Element {
    Length Left, Top, Width, Height;
    std::optional<pdf::Image> Img;
    pdfcraft::VerticalAlign VerticalAlign = 0;      // used when the picture is relatively wider
    pdfcraft::HorizontalAlign HorizontalAlign = 0;  // used when it is relatively taller
    double Rotate = 0;
    double Transparency = 0;

    // Places the picture; fails with "image not set" without one; one without pixel size draws
    // nothing.
    Result<std::string> Build(pdf::Page& page) const override;
};

}  // namespace pdfcraft
