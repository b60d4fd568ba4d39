// tiff: reads the first picture of a TIFF 6.0 file (strips or tiles; uncompressed, CCITT G3/G4, LZW, Deflate or
// PackBits; optional horizontal predictor; bilevel, gray, palette, RGB with or without alpha, CMYK and
// CMYK with alpha) into a picture in memory, or only its colour model and size.
//
//   auto pic = tiff::Decode(bytes);          // Result<Picture>
//   if (!pic) return pic.error();            // "tiff: invalid format: ..." / "tiff: unsupported feature: ..."
//   if (pic->model == tiff::ColorModel::CMYKA) { tiff::CMYKAImg img = pic->CMYKA(); ... }
//
// Pictures come from uploads: a picture above MaxPixels() pixels is refused with "image too large"
// before anything is allocated, and byte counts are never trusted beyond the data present.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"

namespace tiff {

using lib::log::errors::Error;
using lib::log::errors::Result;

// Pixel storage of a picture. 16-bit samples are stored big-endian, two bytes each.
enum class ColorModel { Gray, Gray16, RGBA, RGBA64, NRGBA, NRGBA64, Paletted, CMYK, CMYKA };

struct Rect {
    int minX = 0, minY = 0, maxX = 0, maxY = 0;
    int Dx() const { return maxX - minX; }
    int Dy() const { return maxY - minY; }
    bool Empty() const { return minX >= maxX || minY >= maxY; }
    bool Contains(int x, int y) const { return x >= minX && x < maxX && y >= minY && y < maxY; }
    Rect Intersect(const Rect& o) const;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A 16-bit colour; alpha 65535 is opaque.
struct RGBA64 {
    std::uint16_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const RGBA64&, const RGBA64&) = default;
};

// Colour model, width and height of a picture, as the header states them.
struct Config {
    ColorModel model = ColorModel::Gray;
    int width = 0;
    int height = 0;
};

// One CMYK colour with alpha, 8 bits each.
struct CMYKA {
    std::uint8_t c = 0, m = 0, y = 0, k = 0, a = 0;
    // The 16-bit RGB of the ink values, not multiplied by alpha; alpha as coverage over white.
    RGBA64 RGBA() const;
    friend bool operator==(const CMYKA&, const CMYKA&) = default;
};

// The colour model of CMYKAImg: a CMYKA stays as it is; another colour is taken by the high bytes of
// its red, green and blue and becomes the inks that print it on white (black for no light), opaque.
struct CMYKAModel {
    static CMYKA Convert(CMYKA c) { return c; }
    static CMYKA Convert(RGBA64 c);
};

// CMYK-with-alpha picture: five bytes a pixel in Pix, rows Stride bytes apart. SubImage shares the
// pixels. No lock: one task at a time.
struct Picture;
class CMYKAImg {
public:
    CMYKAImg() = default;
    // A zeroed picture over the rectangle (Stride 5 x width).
    explicit CMYKAImg(Rect r);

    ColorModel Model() const { return ColorModel::CMYKA; }
    Rect Bounds() const { return rect_; }
    int Stride() const { return stride_; }
    bool Opaque() const { return false; }
    // The byte offset of the pixel in Pix().
    std::ptrdiff_t PixOffset(int x, int y) const;
    // The pixel; all zero outside the bounds.
    CMYKA CMYKAt(int x, int y) const;
    CMYKA At(int x, int y) const { return CMYKAt(x, y); }
    RGBA64 RGBA64At(int x, int y) const { return CMYKAt(x, y).RGBA(); }
    // Stores the pixel; nothing outside the bounds.
    void SetCMYKA(int x, int y, CMYKA c);
    // Stores the colour as CMYKAModel converts it; nothing outside the bounds.
    void Set(int x, int y, CMYKA c) { SetCMYKA(x, y, c); }
    void Set(int x, int y, RGBA64 c);
    // The part inside r, sharing the pixels; empty when r misses the picture.
    CMYKAImg SubImage(Rect r) const;
    std::span<std::uint8_t> Pix() const;

private:
    friend struct Picture;
    CMYKAImg(std::vector<std::uint8_t>&& pix, Rect r, int stride)
        : store_(std::make_shared<std::vector<std::uint8_t>>(std::move(pix))), stride_(stride), rect_(r) {}

    std::shared_ptr<std::vector<std::uint8_t>> store_;
    std::size_t start_ = 0;
    int stride_ = 0;
    Rect rect_;
};

// Returns a zeroed CMYKAImg over the rectangle.
inline CMYKAImg NewCMYKA(Rect r) { return CMYKAImg(r); }

// A decoded picture: rows of `stride` bytes in `pix`, bounds 0,0 to width,height. Paletted pictures
// hold one index byte a pixel and the colours in `palette`.
struct Picture {
    ColorModel model = ColorModel::Gray;
    Rect rect;
    int stride = 0;
    std::vector<std::uint8_t> pix;
    std::vector<RGBA64> palette;

    // The palette colour of an index; opaque black for an index outside the palette.
    RGBA64 PaletteColor(std::uint8_t index) const;
    // The pixels of a CMYKA picture as a CMYKAImg (the picture's pixels move into it).
    CMYKAImg CMYKA() &&;
    // Writes the pixel as 8-bit RGBA: 8-bit colours as stored, 16-bit ones by their high byte with
    // straight alpha premultiplied, CMYK through the RGB of its inks. x and y must lie inside.
    void RGBA8At(int x, int y, std::uint8_t out[4]) const;
};

// Returns the first picture of the TIFF data.
Result<Picture> Decode(std::span<const std::uint8_t> data);
Result<Picture> Decode(std::string_view data);
// Returns colour model, width and height after the same header checks as Decode; reads no pixels.
Result<Config> DecodeConfig(std::span<const std::uint8_t> data);
Result<Config> DecodeConfig(std::string_view data);
// The same for a stream that is read from the start only (a pipe, a socket): its bytes are kept as
// far as the file's offsets ask, never more than the stream holds. A stream that ends before an
// offset asked for gives "unexpected EOF".
Result<Picture> Decode(std::istream& in);
Result<Config> DecodeConfig(std::istream& in);

// Returns whether the data starts with a TIFF byte order mark and 42.
bool IsTIFF(std::string_view data);

// Largest picture (width x height) Decode accepts; 100,000,000 unless set. Thread-safe.
std::int64_t MaxPixels();
void SetMaxPixels(std::int64_t n);

// Returns whether the error is a format error ("tiff: invalid format: ") or an unsupported feature
// ("tiff: unsupported feature: ").
bool IsFormatError(const Error& e);
bool IsUnsupportedError(const Error& e);

}  // namespace tiff
