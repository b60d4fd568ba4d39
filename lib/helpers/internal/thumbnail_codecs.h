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
    bool progressive = false;  // a JPEG whose scans must all be held before its first row
};

struct CodecStatus {
    // kTooLarge: the decode would hold more than kMaxThumbnailDecodeBytes; kBusy: the decodes at once
    // held too much for as long as it waited.
    enum Kind { kOk, kDecodeFailed, kEncodeFailed, kTooLarge, kBusy };
    Kind kind = kOk;
    std::string message;
    bool ok() const { return kind == kOk; }
};

// Reads only the header of `data`: format and size. False with `message` set when the data is not an
// image of a known format or its header is damaged.
bool ReadImageHeader(std::string_view data, ImageHeader& header, std::string& message);

// Decodes `data` (PNG, JPEG, GIF or BMP as `format` says), scales it to width x height with
// nearest-neighbour sampling and encodes it in the same format into `out`; PNG and JPEG are sampled
// row by row as they are decoded. Within the bounds of a thumbnail's decode, as DecodeScaled.
CodecStatus ScaleImage(ImageFormat format, std::string_view data, int width, int height, std::string& out);

// Decoded pixels of a picture for re-encoding elsewhere: 8-bit samples, rows packed.
struct RawPicture {
    enum Kind { kGray, kRGBA, kCMYK };  // kRGBA: not premultiplied
    Kind kind = kRGBA;
    int width = 0;
    int height = 0;
    bool hasAlpha = false;  // PNG with an alpha channel or a transparency chunk
    std::string pixels;     // 1, 4 or 4 bytes a pixel
};

// Decodes PNG (every layout to straight 8-bit RGBA, 16-bit samples by their high byte), JPEG (gray,
// CMYK or YCCK as true ink values; colour JPEGs as RGBA), GIF (first frame on the logical screen, the
// transparent index 0,0,0,0) and BMP (RGBA, alpha premultiplied into the colours). Pictures above
// maxPixels fail with "image too large" before any pixel buffer is allocated.
CodecStatus DecodeRaw(std::string_view data, std::int64_t maxPixels, RawPicture& out);

// DecodeRaw, the pixels scaled to width x height by nearest-neighbour sampling (as ScaleNearest). PNG
// and JPEG are sampled while their rows are decoded, so their full-size pixels are never held; a GIF
// is scaled as palette indices. What the decode will hold is reserved in DecodeGate::Process first:
// kTooLarge past kMaxThumbnailDecodeBytes, kBusy when the reservation waited in vain.
CodecStatus DecodeScaled(std::string_view data, std::int64_t maxPixels, int width, int height, RawPicture& out);

// Returns what decoding the picture for a width x height thumbnail holds at most.
std::uint64_t DecodeCost(const ImageHeader& header, int width, int height);

// Encodes the picture as PNG at the best compression level: gray as gray, RGBA without alpha when every
// pixel is opaque, CMYK ink values as RGB.
CodecStatus EncodePNG(const RawPicture& pic, std::string& out);

// The JPEG header's component count and whether three components are coded as YCbCr.
bool ReadJpegColor(std::string_view data, int& components, bool& ycbcr, std::string& message);

// Nearest-neighbour scaling of a packed raster with `channels` bytes per pixel (centre sampling).
void ScaleNearest(const std::uint8_t* src, int srcWidth, int srcHeight, int channels, std::uint8_t* dst, int dstWidth,
                  int dstHeight);

}  // namespace lib::helpers::internal
