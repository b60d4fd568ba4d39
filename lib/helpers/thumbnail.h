// thumbnail: scaling an uploaded picture (PNG, JPEG, GIF or BMP) down to fit a box, in its own format.
//
//   auto small = helpers::ScaleDownImage(upload, 400, 400);   // Result<std::string>, code 400 on error
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/helpers/internal/decodegate.h"
#include "lib/log/errors/errors.h"

namespace lib::helpers {

// Largest picture (width x height) ScaleDownImage accepts.
inline constexpr std::int64_t kMaxThumbnailSourcePixels = 50'000'000;
// What one picture's decoding for a thumbnail may hold: PNG and JPEG are sampled row by row and hold
// little, a format decoded whole (GIF, BMP, a progressive JPEG's coefficients) holds its pixels. Past
// it the picture is refused ("... more than 64 MiB", 413).
inline constexpr std::uint64_t kMaxThumbnailDecodeBytes = std::uint64_t(64) << 20;
// What the thumbnails decoded at once hold together: a decode waits (up to 30 s, then 503) while the
// others hold too much.
inline constexpr std::uint64_t kThumbnailDecodesBytes = std::uint64_t(128) << 20;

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

// A share of kThumbnailDecodesBytes held while a picture of a format decoded elsewhere (TIFF) is
// decoded for a thumbnail, waiting as the thumbnails here do.
class ThumbnailDecodeShare {
public:
    explicit ThumbnailDecodeShare(std::uint64_t bytes);
    // A share held by work of any size that takes the memory of a decode (a picture's import): never
    // refused for its size, one larger than the whole budget runs alone; it waits up to 10 minutes
    // (an upload's own time) for room, then 503.
    static std::unique_ptr<ThumbnailDecodeShare> AnySize(std::uint64_t bytes);
    ~ThumbnailDecodeShare();
    ThumbnailDecodeShare(const ThumbnailDecodeShare&) = delete;
    ThumbnailDecodeShare& operator=(const ThumbnailDecodeShare&) = delete;
    // Returns why the decode may not run: past kMaxThumbnailDecodeBytes (413), or waited in vain (503).
    lib::log::errors::Error Refused() const;

private:
    ThumbnailDecodeShare(std::uint64_t bytes, bool anySize);
    std::unique_ptr<internal::DecodeGate::Held> held_;
};

// The size of a width x height picture scaled down to fit maxWidth x maxHeight with its aspect ratio
// kept (at least 1 x 1); the size itself when it fits both bounds.
PixelSize FitDown(std::int64_t width, std::int64_t height, std::int64_t maxWidth, std::int64_t maxHeight);

// The picture scaled down (nearest neighbour, aspect ratio kept) to at most maxWidth x maxHeight pixels,
// encoded in its input format; the input bytes unchanged when it already fits. Errors carry the code
// 400, a picture past kMaxThumbnailDecodeBytes 413, one that waited in vain for the others 503.
lib::log::errors::Result<std::string> ScaleDownImage(std::string_view image, int maxWidth, int maxHeight);

}  // namespace lib::helpers
