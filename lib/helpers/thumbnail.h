// thumbnail: scaling an uploaded picture (PNG, JPEG, GIF or BMP) down to fit a box, in its own format.
//
//   auto small = helpers::ScaleDownImage(upload, 400, 400);   // Result<std::string>, code 400 on error
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"

namespace lib::helpers {

// Largest picture (width x height) ScaleDownImage accepts.
inline constexpr std::int64_t kMaxThumbnailSourcePixels = 50'000'000;

// Returns whether a width x height picture has more than maxPixels pixels; the sizes a header gives
// (up to 2^32 - 1 each) compare without overflow.
inline bool MorePixelsThan(std::int64_t width, std::int64_t height, std::int64_t maxPixels) {
    return width > 0 && height > 0 && height > maxPixels / width;
}

// A picture's size in pixels.
struct PixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The size of a width x height picture scaled down to fit maxWidth x maxHeight with its aspect ratio
// kept (at least 1 x 1); the size itself when it fits both bounds.
PixelSize FitDown(std::int64_t width, std::int64_t height, std::int64_t maxWidth, std::int64_t maxHeight);

// The picture scaled down (nearest neighbour, aspect ratio kept) to at most maxWidth x maxHeight pixels,
// encoded in its input format; the input bytes unchanged when it already fits. Every error carries the
// code 400.
lib::log::errors::Result<std::string> ScaleDownImage(std::string_view image, int maxWidth, int maxHeight);

}  // namespace lib::helpers
