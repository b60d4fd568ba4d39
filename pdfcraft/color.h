// color: the colours and dash patterns of elements, and the text forms layouts store colours in.
//
//   Result<Color> c = ParseColor("#FF8000");      // also "255", "255,128,0", "0,0,0,100"
//   if (c) c->Build(page, false);                  // "1 0.5 0 rg" ... (components / 256)
//   DashPattern dots = NewDashPattern({1.5, kMillimeter}, {{3, kMillimeter}, {3, kMillimeter}});
#pragma once

#include <initializer_list>
#include <string_view>
#include <variant>
#include <vector>

#include "pdfcraft/builder.h"

namespace pdfcraft {

// An RGB colour, components 0 to 255.
struct ColorRGB {
    int R = 0, G = 0, B = 0;
    // Sets the stroking ("RG") or fill ("rg") colour, each component divided by 256.
    void Build(pdf::Page& page, bool stroke) const;
    friend bool operator==(const ColorRGB&, const ColorRGB&) = default;
};

// A CMYK colour, components in percent.
struct ColorCMYK {
    int C = 0, M = 0, Y = 0, K = 0;
    // Sets the stroking ("K") or fill ("k") colour, each component divided by 100.
    void Build(pdf::Page& page, bool stroke) const;
    friend bool operator==(const ColorCMYK&, const ColorCMYK&) = default;
};

inline constexpr ColorRGB ColorRGBBlack{0, 0, 0};

// An element's colour: RGB, CMYK, or none.
class Color {
public:
    Color() = default;
    Color(ColorRGB c) : v_(c) {}
    Color(ColorCMYK c) : v_(c) {}

    // Returns whether a colour is set.
    explicit operator bool() const { return v_.index() != 0; }
    // Sets the page's stroking or fill colour; no colour sets nothing.
    void Build(pdf::Page& page, bool stroke) const;
    // Return the colour of that model, or nullptr.
    const ColorRGB* RGB() const { return std::get_if<ColorRGB>(&v_); }
    const ColorCMYK* CMYK() const { return std::get_if<ColorCMYK>(&v_); }
    friend bool operator==(const Color&, const Color&) = default;

private:
    std::variant<std::monostate, ColorRGB, ColorCMYK> v_;
};

// Returns the colour of "#RRGGBB" (more bytes ignored), a packed integer 0x00BBGGRR in decimal,
// "r,g,b" (0 to 255) or "c,m,y,k" (0 to 100); anything else fails with "unknown color format".
Result<Color> ParseColor(std::string_view text);

// A line's dash and gap lengths from its phase; no lengths is a solid line.
struct DashPattern final : Element {
    Length Phase;
    std::vector<Length> Array;

    // Sets the page's dash pattern in points (nothing when it is the page's already); never fails.
    Result<std::string> Build(pdf::Page& page) const override;
};

// Returns the pattern of the phase and lengths.
DashPattern NewDashPattern(Length phase, std::initializer_list<Length> lengths = {});

}  // namespace pdfcraft
