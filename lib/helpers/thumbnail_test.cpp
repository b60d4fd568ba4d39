#include "lib/helpers/thumbnail.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include "lib/helpers/imagetest.h"
#include "lib/helpers/internal/decodegate.h"
#include "lib/helpers/internal/thumbnail_codecs.h"
#include "lib/helpers/picture.h"

namespace lib::helpers::thumbnail_test {

namespace errors = lib::log::errors;
using internal::ImageFormat;

// ---- tiny images made here ----------------------------------------------------------------------------

// RGBA pixels where each quadrant has its own colour, so scaling errors show.
std::vector<std::uint8_t> quadrants(int w, int h) {
    static constexpr std::uint8_t kColours[4][4] = {
        {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 128}};
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int q = (y >= h / 2) * 2 + (x >= w / 2);
            std::memcpy(&px[(std::size_t(y) * w + x) * 4], kColours[q], 4);
        }
    }
    return px;
}

std::string makePng(int w, int h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(w);
    image.height = png_uint_32(h);
    image.format = PNG_FORMAT_RGBA;
    const auto px = quadrants(w, h);
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr));
    std::string out(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr));
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> decodePng(const std::string& data, int& w, int& h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, data.data(), data.size()));
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, px.data(), 0, nullptr));
    w = int(image.width);
    h = int(image.height);
    return px;
}

std::string makeJpeg(int w, int h) { return imagetest::MakeJpeg(w, h); }

int appendGif(GifFileType* gif, const GifByteType* data, int n) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), std::size_t(n));
    return n;
}

// A paletted picture: index = quadrant, index 3 transparent.
std::string makeGif(int w, int h) {
    std::string out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, appendGif, &error);
    GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, w, h, 8, 0, map);
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, 3};
    GifByteType block[4];
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(EGifGCBToExtension(&control, block)), block);
    EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
    std::vector<GifPixelType> row(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) row[std::size_t(x)] = GifPixelType((y >= h / 2) * 2 + (x >= w / 2));
        EGifPutLine(gif, row.data(), w);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

// First frame of a GIF: indices, colours and transparent index.
struct Gif {
    int w = 0, h = 0, transparent = -1;
    std::vector<GifByteType> indices;
    std::vector<GifColorType> colours;
};

int readGif(GifFileType* gif, GifByteType* buffer, int n) {
    auto* in = static_cast<std::pair<std::string, std::size_t>*>(gif->UserData);
    const std::size_t k = std::min(std::size_t(n), in->first.size() - in->second);
    std::memcpy(buffer, in->first.data() + in->second, k);
    in->second += k;
    return int(k);
}

Gif decodeGif(const std::string& data) {
    std::pair<std::string, std::size_t> in{data, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&in, readGif, &error);
    Gif out;
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
        ADD_FAILURE() << "GIF does not decode";
        return out;
    }
    out.w = gif->SWidth;
    out.h = gif->SHeight;
    const SavedImage& frame = gif->SavedImages[0];
    out.indices.assign(frame.RasterBits,
                       frame.RasterBits + std::size_t(frame.ImageDesc.Width) * frame.ImageDesc.Height);
    out.colours.assign(gif->SColorMap->Colors, gif->SColorMap->Colors + gif->SColorMap->ColorCount);
    GraphicsControlBlock control;
    if (DGifSavedExtensionToGCB(gif, 0, &control) == GIF_OK) out.transparent = control.TransparentColor;
    DGifCloseFile(gif, &error);
    return out;
}

std::string le(std::uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s.push_back(char(v >> (8 * i)));
    return s;
}

// Only the headers: enough to learn format and size.
std::string bmpHeader(int w, int h) {
    return "BM" + le(0, 4) + le(0, 4) + le(54, 4) + le(40, 4) + le(std::uint32_t(w), 4) + le(std::uint32_t(h), 4) +
           le(1, 2) + le(24, 2) + std::string(24, '\0');
}

// A whole 24-bit bitmap of one colour.
std::string makeBmp(int w, int h) {
    const int row = (w * 3 + 3) / 4 * 4;
    const std::string s = "BM" + le(std::uint32_t(54 + row * h), 4) + le(0, 4) + le(54, 4) + le(40, 4) +
                          le(std::uint32_t(w), 4) + le(std::uint32_t(h), 4) + le(1, 2) + le(24, 2) + le(0, 4) +
                          le(std::uint32_t(row * h), 4) + le(2835, 4) + le(2835, 4) + le(0, 4) + le(0, 4);
    return s + std::string(std::size_t(row * h), '\x40');
}

std::string gifScreen(int w, int h) {
    return "GIF89a" + le(std::uint32_t(w), 2) + le(std::uint32_t(h), 2) + std::string(3, '\0');
}

internal::ImageHeader headerOf(const std::string& data) {
    internal::ImageHeader header;
    std::string message;
    EXPECT_TRUE(internal::ReadImageHeader(data, header, message)) << message;
    return header;
}

// ---- tests --------------------------------------------------------------------------------------------

TEST(ScaleDownImage, ScalesIntoTheBoxInTheInputFormat) {
    struct Case {
        const char* name;
        std::string image;
        ImageFormat format;
        int maxW, maxH, wantW, wantH;
    };
    const Case cases[] = {
        {"wide jpeg", makeJpeg(400, 300), ImageFormat::kJpeg, 40, 40, 40, 30},
        {"wide png", makePng(100, 50), ImageFormat::kPng, 10, 100, 10, 5},
        {"tall gif", makeGif(30, 60), ImageFormat::kGif, 10, 10, 5, 10},
        {"only too high", makePng(20, 200), ImageFormat::kPng, 100, 100, 10, 100},
        {"thin line keeps one pixel", makePng(1000, 2), ImageFormat::kPng, 10, 10, 10, 1},
        {"zero box", makeGif(8, 8), ImageFormat::kGif, 0, 0, 1, 1},
        {"wide bmp", makeBmp(300, 100), ImageFormat::kBmp, 30, 30, 30, 10},
    };
    for (const Case& c : cases) {
        auto out = ScaleDownImage(c.image, c.maxW, c.maxH);
        ASSERT_TRUE(out) << c.name << ": " << out.error().Text();
        const auto header = headerOf(*out);
        EXPECT_EQ(header.format, c.format) << c.name;
        EXPECT_EQ(header.width, c.wantW) << c.name;
        EXPECT_EQ(header.height, c.wantH) << c.name;
    }
}

TEST(ScaleDownImage, FittingImageIsReturnedUnchanged) {
    for (const std::string& image : {makePng(300, 200), makeJpeg(400, 400), makeGif(5, 5), bmpHeader(100, 100)}) {
        EXPECT_EQ(ScaleDownImage(image, 400, 400).value(), image);
    }
}

TEST(ScaleDownImage, PngKeepsColoursAndAlpha) {
    int w = 0, h = 0;
    const auto px = decodePng(ScaleDownImage(makePng(40, 40), 2, 2).value(), w, h);
    ASSERT_EQ(w, 2);
    ASSERT_EQ(h, 2);
    EXPECT_EQ(px, quadrants(2, 2));
}

TEST(ScaleDownImage, GifKeepsPaletteAndTransparency) {
    const Gif gif = decodeGif(ScaleDownImage(makeGif(40, 20), 4, 4).value());
    ASSERT_EQ(gif.w, 4);
    ASSERT_EQ(gif.h, 2);
    EXPECT_EQ(gif.indices, (std::vector<GifByteType>{0, 0, 1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(gif.transparent, 3);
    ASSERT_GE(gif.colours.size(), 4u);
    EXPECT_EQ(gif.colours[2].Blue, 255);
}

TEST(ScaleDownImage, ErrorsCarryCode400) {
    std::string damagedPng = makePng(100, 100);
    damagedPng.resize(damagedPng.size() / 2);
    std::string damagedJpeg = makeJpeg(64, 64);
    damagedJpeg.resize(damagedJpeg.size() / 2);
    struct Case {
        const char* name;
        std::string image;
        int maxW, maxH;
        std::string message;  // the whole text, or its beginning when it ends with "*"
    };
    const Case cases[] = {
        {"negative box", makePng(10, 10), -1, 10, "maxWidth and maxHeight must be non-negative"},
        {"unknown format", "plain text", 10, 10, "image: unknown format"},
        {"empty", "", 10, 10, "image: unknown format"},
        {"over 50M pixels even when it fits", gifScreen(10000, 6000), 20000, 20000,
         "creating thumbnails for images with more 50M Px not supported"},
        {"sizes whose product passes 2^63",
         std::string("II*\0", 4) + le(8, 4) + le(2, 2) + le(256, 2) + le(4, 2) + le(1, 4) + le(0xFFFFFF80, 4) +
             le(257, 2) + le(4, 2) + le(1, 4) + le(0xF2FF000A, 4),
         10, 10, "creating thumbnails for images with more 50M Px not supported"},
        {"bmp header cut", bmpHeader(1000, 1000).substr(0, 30), 100, 100, "error reading image: *"},
        {"damaged png", damagedPng, 10, 10, "error reading image: *"},
        {"truncated gif", makeGif(40, 40).substr(0, 40), 10, 10, "error reading image: *"},
        {"header only png", makePng(40, 40).substr(0, 20), 10, 10, "*"},
    };
    for (const Case& c : cases) {
        auto out = ScaleDownImage(c.image, c.maxW, c.maxH);
        ASSERT_FALSE(out) << c.name;
        EXPECT_EQ(errors::No(out.error()), 400) << c.name;
        if (c.message.ends_with('*')) {
            EXPECT_TRUE(out.error().Text().starts_with(c.message.substr(0, c.message.size() - 1)))
                << c.name << ": " << out.error().Text();
        } else {
            EXPECT_EQ(out.error().Text(), c.message) << c.name;
        }
    }
    // A damaged JPEG body may still decode partly; it must not crash and gives bytes or a 400.
    auto jpeg = ScaleDownImage(damagedJpeg, 8, 8);
    if (!jpeg) {
        EXPECT_EQ(errors::No(jpeg.error()), 400);
    }
}

// Damaged uploads of every format: under the sanitizers any read outside the data or use of freed memory
// in the codec glue fails the test; each must give a thumbnail or a 400.
TEST(ScaleDownImage, DamagedPicturesNeverCrash) {
    std::mt19937 random(7);
    const std::string seeds[] = {makePng(32, 24), makeJpeg(32, 24), makeGif(32, 24)};
    for (int i = 0; i < 900; ++i) {
        std::string image = seeds[i % 3];
        for (unsigned k = 0, n = 1 + random() % 6; k < n; ++k) {
            const std::size_t at = random() % image.size();
            switch (random() % 3) {
                case 0:
                    image[at] = char(random());
                    break;
                case 1:
                    image.resize(at + 1);
                    break;
                default:
                    image.insert(at, 1, char(random()));
                    break;
            }
        }
        auto out = ScaleDownImage(image, 8, 8);
        if (!out) {
            EXPECT_EQ(errors::No(out.error()), 400);
        }
    }
}

TEST(ReadImageHeader, RecognisedFormats) {
    const std::string tiff = std::string("II*\0", 4) + le(8, 4) + le(2, 2) + le(256, 2) + le(3, 2) + le(1, 4) +
                             le(640, 4) + le(257, 2) + le(4, 2) + le(1, 4) + le(480, 4);
    const std::string ico = std::string("\0\0\1\0", 4) + le(2, 2) + std::string("\x10\x10", 2) + std::string(14, '\0') +
                            std::string("\0\0", 2) + std::string(14, '\0');
    struct Case {
        std::string data;
        ImageFormat format;
        std::int64_t w, h;
    };
    const Case cases[] = {
        {bmpHeader(7, -9), ImageFormat::kBmp, 7, 9}, {tiff, ImageFormat::kTiff, 640, 480},
        {ico, ImageFormat::kIco, 256, 256},          {gifScreen(3, 4), ImageFormat::kGif, 3, 4},
        {makeJpeg(5, 6), ImageFormat::kJpeg, 5, 6},
    };
    for (const Case& c : cases) {
        const auto header = headerOf(c.data);
        EXPECT_EQ(header.format, c.format);
        EXPECT_EQ(header.width, c.w);
        EXPECT_EQ(header.height, c.h);
    }
}

TEST(DecodePictureScaled, SamplesLikeAFullDecodeThenScale) {
    // Noise shows every misplaced row or column; the sizes divide unevenly.
    struct Case {
        std::string name, data;
        int width, height;
    };
    const std::vector<Case> cases = {
        {"jpeg", imagetest::MakeJpeg(333, 217, true), 100, 37},
        {"jpeg up", imagetest::MakeJpeg(20, 10, true), 41, 23},
        {"png", makePng(64, 48), 13, 9},
        {"png noise", imagetest::MakePng(301, 203, {.noise = true}), 37, 29},
        {"png up", imagetest::MakePng(20, 10, {.noise = true}), 41, 23},
        {"png interlaced", imagetest::MakePng(301, 203, {.interlaced = true, .noise = true}), 37, 29},
        {"png interlaced, a few pixels", imagetest::MakePng(3, 2, {.interlaced = true, .noise = true}), 2, 2},
        {"png palette with transparency",
         imagetest::MakePng(90, 70, {.colorType = PNG_COLOR_TYPE_PALETTE, .noise = true}), 11, 7},
        {"png grey of 16 bits",
         imagetest::MakePng(90, 70, {.colorType = PNG_COLOR_TYPE_GRAY, .bitDepth = 16, .noise = true}), 11, 7},
        {"gif", makeGif(30, 20), 7, 5},
    };
    for (const auto& c : cases) {
        auto full = DecodePicture(c.data, 100'000'000);
        ASSERT_TRUE(full) << c.name;
        const int channels = full->kind == RawPicture::kGray ? 1 : 4;
        std::string want(std::size_t(c.width) * std::size_t(c.height) * std::size_t(channels), '\0');
        internal::ScaleNearest(reinterpret_cast<const std::uint8_t*>(full->pixels.data()), full->width, full->height,
                               channels, reinterpret_cast<std::uint8_t*>(want.data()), c.width, c.height);
        auto scaled = DecodePictureScaled(c.data, 100'000'000, c.width, c.height);
        ASSERT_TRUE(scaled) << c.name << ": " << scaled.error().Text();
        EXPECT_EQ(scaled->kind, full->kind) << c.name;
        EXPECT_EQ(scaled->width, c.width);
        EXPECT_EQ(scaled->height, c.height);
        EXPECT_TRUE(scaled->pixels == want) << c.name;
    }
    auto tooLarge = DecodePictureScaled(imagetest::MakeJpeg(100, 100), 9'999, 10, 10);
    ASSERT_FALSE(tooLarge);
    EXPECT_EQ(tooLarge.error().Text(), "image too large");
    EXPECT_FALSE(DecodePictureScaled("\xff\xd8 cut", 100'000'000, 10, 10));
}

TEST(DecodePictureScaled, DecodesThatWouldHoldTooMuchAreRefused) {
    // A bitmap and a GIF are decoded whole; PNG and JPEG row by row, whatever their size.
    struct Case {
        const char* what;
        std::string data;
        bool refused;
    } cases[] = {
        {"bmp of 3,000 x 3,000", makeBmp(3000, 3000), true},
        {"gif screen of 9,000 x 8,000", gifScreen(9000, 8000), true},
        {"bmp of 2,000 x 2,000", makeBmp(2000, 2000), false},
        {"png of 7,000 x 7,000", imagetest::MakePng(7000, 7000, {.colorType = PNG_COLOR_TYPE_GRAY}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto scaled = DecodePictureScaled(c.data, 100'000'000, 100, 100);
        auto small = ScaleDownImage(c.data, 100, 100);
        if (!c.refused) {
            EXPECT_TRUE(scaled) << scaled.error().Text();
            EXPECT_TRUE(small) << small.error().Text();
            continue;
        }
        ASSERT_FALSE(scaled);
        EXPECT_EQ(scaled.error().Text(), "picture too large for a thumbnail: decoding it takes more than 64 MiB");
        EXPECT_EQ(errors::No(scaled.error()), 413);
        ASSERT_FALSE(small);
        EXPECT_EQ(errors::No(small.error()), c.data.starts_with("GIF") ? 400 : 413)
            << small.error().Text();  // past 50 M pixels
    }
}

TEST(DecodeGate, DecodesWaitWhileTheOthersHoldTooMuch) {
    internal::DecodeGate gate(100, std::chrono::milliseconds(200));
    ASSERT_TRUE(gate.Reserve(60));
    EXPECT_FALSE(gate.Reserve(60)) << "waited past its time";
    std::atomic<bool> got{false};
    std::jthread second([&] { got = gate.Reserve(60); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got);
    gate.Release(60);
    second.join();
    EXPECT_TRUE(got) << "let in once the first was done";
    gate.Release(60);
    // One alone goes, however large.
    EXPECT_TRUE(gate.Reserve(500));
    gate.Release(500);
}

TEST(EncodePicturePNG, WritesEveryKindReadableBack) {
    struct Case {
        RawPicture pic;
        std::vector<std::uint8_t> rgba;  // what libpng reads back
    };
    const std::vector<Case> cases = {
        {{.kind = RawPicture::kGray, .width = 2, .height = 1, .hasAlpha = false, .pixels = std::string("\x00\xff", 2)},
         {0, 0, 0, 255, 255, 255, 255, 255}},
        {{.kind = RawPicture::kRGBA,
          .width = 1,
          .height = 2,
          .hasAlpha = true,
          .pixels = std::string("\x10\x20\x30\x80\x01\x02\x03\xff", 8)},
         {0x10, 0x20, 0x30, 0x80, 1, 2, 3, 255}},
        // Ink values: no ink is white, full black ink is black, full cyan is (0, 255, 255).
        {{.kind = RawPicture::kCMYK,
          .width = 3,
          .height = 1,
          .hasAlpha = false,
          .pixels = std::string("\x00\x00\x00\x00\x00\x00\x00\xff\xff\x00\x00\x00", 12)},
         {255, 255, 255, 255, 0, 0, 0, 255, 0, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        auto png = EncodePicturePNG(c.pic);
        ASSERT_TRUE(png) << png.error().Text();
        int w = 0, h = 0;
        EXPECT_EQ(decodePng(*png, w, h), c.rgba);
        EXPECT_EQ(w, c.pic.width);
        EXPECT_EQ(h, c.pic.height);
    }
    EXPECT_FALSE(EncodePicturePNG(
        RawPicture{.kind = RawPicture::kRGBA, .width = 4, .height = 4, .hasAlpha = false, .pixels = "short"}));
}

TEST(FitDown, KeepsTheAspectRatioInsideTheBox) {
    EXPECT_EQ(FitDown(6000, 4000, 100, 110), (PixelSize{100, 66}));
    EXPECT_EQ(FitDown(4000, 6000, 100, 110), (PixelSize{73, 110}));
    EXPECT_EQ(FitDown(50, 50, 100, 110), (PixelSize{50, 50}));
    EXPECT_EQ(FitDown(10000, 1, 100, 110), (PixelSize{100, 1}));
    EXPECT_EQ(FitDown(500, 500, 0, 0), (PixelSize{1, 1}));
}

}  // namespace lib::helpers::thumbnail_test
