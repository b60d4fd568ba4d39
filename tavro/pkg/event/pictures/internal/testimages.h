// testimages: small pictures of every format the thumbnails read, made in memory for the tests and the
// fuzz seeds (PNG through the project's writer, the rest byte by byte). Tests and fuzzing only.
//
//   auto thumb = pictures::createImageThumb(testimages::ico(64, 64), 100, 110);
#pragma once

#include <cstdint>
#include <string>

#include "lib/helpers/picture.h"

namespace tavro::event::pictures::internal::testimages {

inline std::string png(int w, int h, std::uint8_t alpha = 255) {
    lib::helpers::RawPicture p{
        .kind = lib::helpers::RawPicture::kRGBA, .width = w, .height = h, .hasAlpha = alpha != 255, .pixels = {}};
    for (int i = 0; i < w * h; ++i) p.pixels += std::string{char(i), char(i * 3), char(i * 7), char(alpha)};
    return lib::helpers::EncodePicturePNG(p).value();
}

inline std::string le(std::uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char((v >> (8 * i)) & 0xff);
    return s;
}

// A 24-bit bitmap, rows bottom-up and padded to four bytes.
inline std::string bmp(int w, int h) {
    const int row = (w * 3 + 3) / 4 * 4;
    std::string s = "BM" + le(std::uint32_t(54 + row * h), 4) + le(0, 4) + le(54, 4) + le(40, 4) +
                    le(std::uint32_t(w), 4) + le(std::uint32_t(h), 4) + le(1, 2) + le(24, 2) + le(0, 4) +
                    le(std::uint32_t(row * h), 4) + le(2835, 4) + le(2835, 4) + le(0, 4) + le(0, 4);
    s += std::string(std::size_t(row * h), '\x80');
    return s;
}

// An uncompressed 8-bit grey TIFF, little-endian, one strip.
inline std::string tiffGray(int w, int h) {
    auto entry = [](int tag, int type, std::uint32_t value) {
        return le(std::uint32_t(tag), 2) + le(std::uint32_t(type), 2) + le(1, 4) + le(value, 4);
    };
    const std::uint32_t data = 8 + 2 + 8 * 12 + 4;
    std::string s = std::string("II*\0", 4) + le(8, 4);
    s += le(8, 2);
    s += entry(256, 4, std::uint32_t(w)) + entry(257, 4, std::uint32_t(h)) + entry(258, 3, 8) + entry(259, 3, 1) +
         entry(262, 3, 1) + entry(273, 4, data) + entry(278, 4, std::uint32_t(h)) + entry(279, 4, std::uint32_t(w * h));
    s += le(0, 4);
    s += std::string(std::size_t(w * h), '\x40');
    return s;
}

// An icon holding a small PNG and a larger 32-bit bitmap (its height doubled for the mask).
inline std::string ico(int w, int h) {
    const std::string small = png(4, 4);
    std::string dib = le(40, 4) + le(std::uint32_t(w), 4) + le(std::uint32_t(2 * h), 4) + le(1, 2) + le(32, 2) +
                      std::string(24, '\0');
    dib += std::string(std::size_t(w * h * 4), '\x7f') + std::string(std::size_t((w + 31) / 32 * 4 * h), '\0');
    std::string s = le(0, 2) + le(1, 2) + le(2, 2);
    const std::uint32_t first = 6 + 32;
    s += std::string{char(4), char(4), 0, 0} + le(1, 2) + le(32, 2) + le(std::uint32_t(small.size()), 4) + le(first, 4);
    s += std::string{char(w), char(h), 0, 0} + le(1, 2) + le(32, 2) + le(std::uint32_t(dib.size()), 4) +
         le(std::uint32_t(first + small.size()), 4);
    return s + small + dib;
}

}  // namespace tavro::event::pictures::internal::testimages
