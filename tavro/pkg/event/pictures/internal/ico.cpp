#include "tavro/pkg/event/pictures/internal/ico.h"

#include <cstdint>

namespace tavro::event::pictures::internal {

namespace errors = lib::log::errors;

namespace ico_detail {

std::uint32_t le(std::string_view d, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | std::uint8_t(d[at + std::size_t(i)]);
    return v;
}

void putLE(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xff);
}

}  // namespace ico_detail

lib::log::errors::Result<std::string> IcoLargest(std::string_view ico) {
    using ico_detail::le;
    if (ico.size() < 6 || le(ico, 0, 2) != 0 || le(ico, 2, 2) != 1)
        return std::unexpected(errors::New("ico: invalid format"));
    const std::size_t count = le(ico, 4, 2);
    if (count == 0 || (ico.size() - 6) / 16 < count) return std::unexpected(errors::New("ico: invalid format"));
    std::size_t best = 0;
    std::uint64_t bestArea = 0;
    std::uint32_t bestBits = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t e = 6 + 16 * i;
        const std::uint64_t w = std::uint8_t(ico[e]) == 0 ? 256 : std::uint8_t(ico[e]);
        const std::uint64_t h = std::uint8_t(ico[e + 1]) == 0 ? 256 : std::uint8_t(ico[e + 1]);
        const std::uint32_t bits = le(ico, e + 6, 2);
        if (w * h > bestArea || (w * h == bestArea && bits > bestBits)) {
            best = e;
            bestArea = w * h;
            bestBits = bits;
        }
    }
    const std::size_t size = le(ico, best + 8, 4), offset = le(ico, best + 12, 4);
    if (offset > ico.size() || size > ico.size() - offset)
        return std::unexpected(errors::New("ico: picture outside the file"));
    const std::string_view data = ico.substr(offset, size);
    if (data.starts_with("\x89PNG\r\n\x1a\n")) return std::string(data);

    // A bitmap without its file header, twice as high as the picture: the colours, then the mask.
    if (data.size() < 40) return std::unexpected(errors::New("ico: bitmap header too short"));
    const std::uint32_t header = le(data, 0, 4);
    if (header < 40 || header > data.size()) return std::unexpected(errors::New("ico: invalid bitmap header"));
    const std::uint32_t bitCount = le(data, 14, 2), compression = le(data, 16, 4), used = le(data, 32, 4);
    if (bitCount == 0 || bitCount > 32) return std::unexpected(errors::New("ico: invalid bit count"));
    std::uint64_t palette = bitCount <= 8 ? std::uint64_t(used != 0 ? used : 1u << bitCount) * 4 : 0;
    if (compression == 3 && header == 40) palette += 12;  // the colour masks follow the header
    const std::uint64_t pixels = 14 + header + palette;
    if (pixels > 14 + data.size()) return std::unexpected(errors::New("ico: bitmap outside the file"));
    std::string bmp = "BM";
    ico_detail::putLE(bmp, std::uint32_t(14 + data.size()), 4);
    ico_detail::putLE(bmp, 0, 4);
    ico_detail::putLE(bmp, std::uint32_t(pixels), 4);
    bmp.append(data);
    const auto height = std::int32_t(le(data, 8, 4));
    std::string halved;
    ico_detail::putLE(halved, std::uint32_t(height / 2), 4);
    bmp.replace(14 + 8, 4, halved);
    return bmp;
}

}  // namespace tavro::event::pictures::internal
