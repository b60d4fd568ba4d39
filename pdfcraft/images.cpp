#include "pdfcraft/images.h"

#include "lib/log/errors/errors.h"
#include "pdfcraft/internal/draw.h"

namespace pdfcraft {

namespace {

Error NotSet() { return lib::log::errors::New("image not set"); }

}  // namespace

Result<std::string> ImageElement::Build(pdf::Page& page) const {
    if (!Img) return std::unexpected(NotSet());
    page.GraphicsState_q();
    const bool transparent = internal::Transparent(Transparency);
    if (transparent) {
        page.GraphicsState_q();
        internal::ApplyTransparency(page, Transparency);
    }
    internal::MoveOrigin(page, Left.Pt(), internal::PageHeight(page) - Top.Pt(), Rotate);
    page.GraphicsState_cm(Width.Pt(), 0, 0, Height.Pt(), 0, -Height.Pt());
    page.XObject_Do(Img->Reference);
    if (transparent) page.GraphicsState_Q();
    page.GraphicsState_Q();
    return std::string();
}

Result<std::string> ImageBoxElement::Build(pdf::Page& page) const {
    if (!Img) return std::unexpected(NotSet());
    const double iw = Img->Image ? static_cast<double>(Img->Image->Width) : 0;
    const double ih = Img->Image ? static_cast<double>(Img->Image->Height) : 0;
    if (iw == 0 || ih == 0) return std::string();
    const double bw = Width.Pt(), bh = Height.Pt();
    page.GraphicsState_q();
    internal::ApplyTransparency(page, Transparency);
    const double x = Left.Pt(), y = internal::PageHeight(page) - Top.Pt();
    if (iw / ih < bw / bh) {
        // Relatively taller than the box: full height, placed across.
        const double w = bh * iw / ih;
        const double offset = HorizontalAlign == 1 ? (bw - w) / 2 : HorizontalAlign == 2 ? bw - w : 0;
        internal::MoveOrigin(page, x, y, Rotate);
        page.GraphicsState_cm(w, 0, 0, bh, offset, -bh);
    } else {
        const double h = bw * ih / iw;
        const double at = VerticalAlign == 1 ? -h - (bh - h) / 2 : VerticalAlign == 2 ? -bh : -h;
        internal::MoveOrigin(page, x, y, Rotate);
        page.GraphicsState_cm(bw, 0, 0, h, 0, at);
    }
    page.XObject_Do(Img->Reference);
    page.GraphicsState_Q();
    return std::string();
}

}  // namespace pdfcraft
