// page: the page orientation and paper size codes of list definitions, label sheets and statistics
// reports, and their sizes in millimetres.
//
// Both are plain numbers in JSON. ToMM gives whole millimetres for Letter and Legal (216 x 279, 216 x 356),
// unlike the certificate layouts' own page sizes (eventmodel/certificate), and 840 mm for the height of A1.
//
//   auto [width, height] = page::ToMM(page::Size::kA4, true);   // 297 x 210 mm, as Decimal
#pragma once

#include <cstdint>
#include <iterator>

#include "eventmodel/decimal/decimal.h"

namespace eventmodel::page {

// Orientation of a page.
enum class Format : std::int64_t {
    kPortrait = 0,
    kLandscape = 1,
};

// Paper size; kUserDefined takes the record's own page width and height.
enum class Size : std::int64_t {
    kA1 = 0,
    kA2 = 1,
    kA3 = 2,
    kA4 = 3,
    kA5 = 4,
    kLetter = 5,
    kLegal = 6,
    kA6 = 7,
    kUserDefined = 8,
};

// Width and height of a page in millimetres.
struct Dimensions {
    decimal::Decimal Width{};
    decimal::Decimal Height{};
    friend bool operator==(const Dimensions&, const Dimensions&) = default;
};

// Returns the width and height of the paper size, exchanged when landscape is set; user-defined and
// unknown sizes give 0 x 0.
constexpr Dimensions ToMM(Size size, bool landscape) noexcept {
    struct Portrait {
        std::int64_t width, height;
    };
    constexpr Portrait kSizes[] = {{594, 840}, {420, 594}, {297, 420}, {210, 297},
                                   {148, 210}, {216, 279}, {216, 356}, {105, 148}};
    const auto code = static_cast<std::int64_t>(size);
    if (code < 0 || code >= static_cast<std::int64_t>(std::size(kSizes))) return {};
    const Portrait p = kSizes[code];
    const Dimensions d{decimal::FromInt(p.width), decimal::FromInt(p.height)};
    return landscape ? Dimensions{d.Height, d.Width} : d;
}

}  // namespace eventmodel::page
