#include "pdfcraft/color.h"

#include <array>
#include <charconv>
#include <optional>

#include "lib/helpers/text.h"
#include "lib/log/errors/errors.h"
#include "pdfcraft/internal/split.h"

namespace pdfcraft {

namespace {

// A decimal integer: an optional sign, then digits and nothing else.
std::optional<std::int64_t> Decimal(std::string_view s) {
    if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Two hexadecimal digits; a sign is no digit, so no component leaves 0 to 255.
std::optional<int> HexByte(std::string_view s) {
    int v = 0;
    for (char c : s) {
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0) return std::nullopt;
        v = 16 * v + d;
    }
    return v;
}

// The trimmed parts read as integers from 0 to max, or nullopt.
template <std::size_t N>
std::optional<std::array<int, N>> Components(const std::vector<std::string_view>& parts, int max) {
    std::array<int, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        const auto v = Decimal(lib::helpers::TrimSpace(parts[i]));
        if (!v || *v < 0 || *v > max) return std::nullopt;
        out[i] = static_cast<int>(*v);
    }
    return out;
}

}  // namespace

void ColorRGB::Build(pdf::Page& page, bool stroke) const {
    if (stroke)
        page.Color_RG(R / 256.0, G / 256.0, B / 256.0);
    else
        page.Color_rg(R / 256.0, G / 256.0, B / 256.0);
}

void ColorCMYK::Build(pdf::Page& page, bool stroke) const {
    if (stroke)
        page.Color_K(C / 100.0, M / 100.0, Y / 100.0, K / 100.0);
    else
        page.Color_k(C / 100.0, M / 100.0, Y / 100.0, K / 100.0);
}

void Color::Build(pdf::Page& page, bool stroke) const {
    if (const auto* c = RGB()) c->Build(page, stroke);
    if (const auto* c = CMYK()) c->Build(page, stroke);
}

Result<Color> ParseColor(std::string_view text) {
    if (text.size() >= 7 && text[0] == '#') {
        const auto r = HexByte(text.substr(1, 2)), g = HexByte(text.substr(3, 2)), b = HexByte(text.substr(5, 2));
        if (r && g && b) return ColorRGB{*r, *g, *b};
    }
    const std::vector<std::string_view> parts = internal::Split(text, ',');
    if (parts.size() == 1) {
        // The packed 0x00BBGGRR value; outside 24 bits a component would leave 0 to 255.
        const auto a = Decimal(text);
        if (a && *a >= 0 && *a <= 0xFFFFFF)
            return ColorRGB{static_cast<int>(*a % 256), static_cast<int>(*a / 256 % 256), static_cast<int>(*a / 65536)};
    } else if (parts.size() == 3) {
        if (const auto c = Components<3>(parts, 255)) return ColorRGB{(*c)[0], (*c)[1], (*c)[2]};
    } else if (parts.size() == 4) {
        if (const auto c = Components<4>(parts, 100)) return ColorCMYK{(*c)[0], (*c)[1], (*c)[2], (*c)[3]};
    }
    return std::unexpected(lib::log::errors::New("unknown color format"));
}

Result<std::string> DashPattern::Build(pdf::Page& page) const {
    std::vector<double> array;
    array.reserve(Array.size());
    for (const Length& l : Array) array.push_back(l.Pt());
    page.GraphicsState_d(array, Phase.Pt());
    return std::string();
}

DashPattern NewDashPattern(Length phase, std::initializer_list<Length> lengths) {
    DashPattern d;
    d.Phase = phase;
    d.Array.assign(lengths.begin(), lengths.end());
    return d;
}

}  // namespace pdfcraft
