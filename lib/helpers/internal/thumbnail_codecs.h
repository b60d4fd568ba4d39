// Image header sniffing, decoding, nearest-neighbour scaling and encoding behind ScaleDownImage.
// The codec libraries report errors through longjmp; everything here keeps them inside plain functions
// and hands back a status with the library's message, so the public layer decides how to wrap it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lib::helpers::internal {

enum class ImageFormat { kUnknown, kPng, kJpeg, kGif, kBmp, kTiff, kIco };

struct ImageHeader {
    ImageFormat format = ImageFormat::kUnknown;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

struct CodecStatus {
    enum Kind { kOk, kDecodeFailed, kEncodeFailed };
    Kind kind = kOk;
    std::string message;
    bool ok() const { return kind == kOk; }
};

// Reads only the header of `data`: format and size. False with `message` set when the data is not an
// image of a known format or its header is damaged.
bool ReadImageHeader(std::string_view data, ImageHeader& header, std::string& message);

// Decodes `data` (PNG, JPEG or GIF as `format` says), scales it to width x height with nearest-neighbour
// sampling and encodes it in the same format into `out`.
CodecStatus ScaleImage(ImageFormat format, std::string_view data, int width, int height, std::string& out);

// Nearest-neighbour scaling of a packed raster with `channels` bytes per pixel (centre sampling).
void ScaleNearest(const std::uint8_t* src, int srcWidth, int srcHeight, int channels, std::uint8_t* dst,
                  int dstWidth, int dstHeight);

}  // namespace lib::helpers::internal
