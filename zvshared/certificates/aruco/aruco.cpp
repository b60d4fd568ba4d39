#include "zvshared/certificates/aruco/aruco.h"

#include <array>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

namespace zvshared::certificates::aruco {

namespace errors = lib::log::errors;
using pdfcraft::pdf::Page;

const errors::Error errArucoMarkerIDOutOfRange = errors::New("aruco marker id out of range");

namespace {

constexpr int kEntries = 1000;
constexpr std::string_view kDictionary[kEntries] = {
#include "zvshared/certificates/aruco/dictionary4x4.inc"
};

const pdfcraft::ColorCMYK kBlack{0, 0, 0, 100};

// The message reads "<sentinel>: id N (valid range 0..999)" and unwraps to the sentinel.
class OutOfRange final : public errors::ForeignError {
public:
    explicit OutOfRange(int id)
        : text_(fmt::format("{}: id {} (valid range 0..{})", errArucoMarkerIDOutOfRange.Text(), id, kEntries - 1)) {}
    void AppendText(std::string& out) const override { out += text_; }
    errors::Error Unwrap() const override { return errArucoMarkerIDOutOfRange; }

private:
    std::string text_;
};

// 6 x 6 modules, column-major as drawn: true for dark.
using MarkerImage = std::array<std::array<bool, 6>, 6>;

Result<MarkerImage> aruco4x4MarkerImage(int id) {
    if (id < 0 || id >= kEntries) return std::unexpected(errors::Error(std::make_shared<OutOfRange>(id)));
    const std::string_view bits = kDictionary[id];
    MarkerImage img{};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            const bool border = i == 0 || j == 0 || i == 5 || j == 5;
            img[i][j] = border || bits[static_cast<std::size_t>((j - 1) * 4 + (i - 1))] == '0';
        }
    return img;
}

void SetColor(Page& page, const pdfcraft::Color& c) { (c ? c : pdfcraft::Color(kBlack)).Build(page, false); }

void build2DCode(Page& page, const Element4x4& e, const MarkerImage& img) {
    SetColor(page, e.Color);
    const double x = e.Left.Pt(), s = e.Size.Pt(), y = page.Data.MediaBox.URY - e.Top.Pt();
    if (e.Rotate == 0) {
        page.GraphicsState_cm(1, 0, 0, 1, x, y);
    } else {
        const double a = e.Rotate * std::numbers::pi / 180;
        page.GraphicsState_cm(std::cos(a), std::sin(a), -std::sin(a), std::cos(a), x + s / 2, y - s / 2);
        page.GraphicsState_cm(1, 0, 0, 1, -s / 2, s / 2);
    }
    if (e.Transparency > 0 && e.Transparency <= 1) {
        const pdfcraft::types::Number alpha{1 - e.Transparency};
        page.GraphicsState_gs(page.AddExtGState(pdfcraft::types::Dictionary{{"ca", alpha}, {"CA", alpha}}));
    }
    const double m = s / 6;
    // The light square under the modules, so the marker reads on any background.
    pdfcraft::Color(pdfcraft::ColorCMYK{0, 0, 0, 0}).Build(page, false);
    page.Path_re(0, -6 * m, 6 * m, 6 * m);
    page.Path_f();
    SetColor(page, e.Color);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            if (img[i][j]) page.Path_re(i * m, -(j + 1) * m, m, m);
    page.Path_f();
}

}  // namespace

Result<std::string> Element4x4::Build(Page& page) const {
    auto img = aruco4x4MarkerImage(ID);
    if (!img) return std::unexpected(img.error());
    page.GraphicsState_q();
    build2DCode(page, *this, *img);
    page.GraphicsState_Q();
    return std::string();
}

}  // namespace zvshared::certificates::aruco
