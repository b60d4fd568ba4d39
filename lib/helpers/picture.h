// picture: the probe and the pixels of an uploaded picture (PNG, JPEG, GIF, BMP), for code that
// re-encodes them (the PDF images). The codecs are those of the thumbnails.
//
//   auto probe = helpers::ProbePicture(bytes);                 // format, width, height
//   auto pic = helpers::DecodePicture(bytes, 100'000'000);     // 8-bit gray, RGBA or CMYK samples
//   auto small = helpers::DecodePictureScaled(bytes, 50'000'000, 100, 75);
//   auto png = helpers::EncodePicturePNG(*small);              // best compression
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/helpers/internal/thumbnail_codecs.h"
#include "lib/log/errors/errors.h"

namespace lib::helpers {

using PictureFormat = internal::ImageFormat;
using RawPicture = internal::RawPicture;

struct PictureProbe {
    PictureFormat format = PictureFormat::kUnknown;
    std::int64_t width = 0;
    std::int64_t height = 0;
    int jpegComponents = 0;  // JPEG only: 1 gray, 3 colour, 4 CMYK or YCCK
    bool jpegYCbCr = false;  // JPEG only: three components coded as YCbCr
};

// The format by the leading bytes (kUnknown for none), size and, for JPEG, the colour kind.
lib::log::errors::Result<PictureProbe> ProbePicture(std::string_view data);
// The decoded pixels (see internal::DecodeRaw); pictures above maxPixels fail with "image too large".
lib::log::errors::Result<RawPicture> DecodePicture(std::string_view data, std::int64_t maxPixels);
// DecodePicture scaled to width x height by nearest-neighbour sampling; a PNG or JPEG is sampled while
// it is decoded, so a thumbnail of a large picture never holds the picture's pixels. Within the bounds
// of a thumbnail's decode (thumbnail.h): 413 past kMaxThumbnailDecodeBytes, 503 when the decodes at
// once left no room in time.
lib::log::errors::Result<RawPicture> DecodePictureScaled(std::string_view data, std::int64_t maxPixels, int width,
                                                         int height);
// The PNG bytes of the picture at the best compression level (alpha only when a pixel is not opaque,
// CMYK as RGB).
lib::log::errors::Result<std::string> EncodePicturePNG(const RawPicture& picture);

}  // namespace lib::helpers
