#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "lib/testsupport/require.h"
#include "pdfcraft/pdf/internal/testreader.h"
#include "pdfcraft/pdf/pdf.h"

namespace pdfcraft::pdf {
namespace {

using Bytes = std::string;

// Fixtures made with the codec libraries themselves.
Bytes MakePNG(int w, int h, int format, const std::vector<std::uint8_t>& px) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = png_uint_32(w), img.height = png_uint_32(h), img.format = png_uint_32(format);
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr));
    Bytes out(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr));
    out.resize(size);
    return out;
}

// A JPEG of one colour; CMYK is written inverted with an Adobe marker, as Photoshop does.
Bytes MakeJPEG(int w, int h, J_COLOR_SPACE space, std::vector<std::uint8_t> pixel) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(w), c.image_height = JDIMENSION(h);
    c.input_components = int(pixel.size()), c.in_color_space = space;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    if (space == JCS_CMYK)
        for (auto& v : pixel) v = std::uint8_t(255 - v);
    std::vector<std::uint8_t> row;
    for (int x = 0; x < w; ++x) row.insert(row.end(), pixel.begin(), pixel.end());
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes out(reinterpret_cast<char*>(mem), size);
    free(mem);
    return out;
}

int GifWrite(GifFileType* g, const GifByteType* b, int n) {
    static_cast<Bytes*>(g->UserData)->append(reinterpret_cast<const char*>(b), std::size_t(n));
    return n;
}

// 2 x 1: index 0 red, index 1 transparent.
Bytes MakeGIF() {
    Bytes out;
    int err = 0;
    GifFileType* g = EGifOpen(&out, GifWrite, &err);
    GifColorType colors[2] = {{255, 0, 0}, {0, 255, 0}};
    ColorMapObject* map = GifMakeMapObject(2, colors);
    EGifSetGifVersion(g, true);
    EGifPutScreenDesc(g, 2, 1, 8, 0, map);
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, 1};
    GifByteType ext[4];
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, int(EGifGCBToExtension(&gcb, ext)), ext);
    EGifPutImageDesc(g, 0, 0, 2, 1, false, nullptr);
    GifPixelType line[2] = {0, 1};
    EGifPutLine(g, line, 2);
    EGifCloseFile(g, &err);
    GifFreeMapObject(map);
    return out;
}

// A 32-bit bottom-up BMP (BITMAPV4 header with an alpha mask) of one pixel, stored B, G, R, A.
Bytes MakeBMP32(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    Bytes f(14 + 108 + 4, '\0');
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = char(v >> (8 * i));
    };
    f[0] = 'B', f[1] = 'M';
    put32(2, std::uint32_t(f.size()));
    put32(10, 14 + 108);
    put32(14, 108), put32(18, 1), put32(22, 1);
    f[26] = 1, f[28] = 32;
    put32(30, 3);  // BI_BITFIELDS
    put32(34, 4);
    put32(54, 0x00ff0000), put32(58, 0x0000ff00), put32(62, 0x000000ff), put32(66, 0xff000000);
    f[122] = char(b), f[123] = char(g), f[124] = char(r), f[125] = char(a);
    return f;
}

// A one-strip little-endian TIFF of 8-bit samples.
Bytes MakeTIFF(int w, int h, int photometric, int samples, bool extraAlpha, const std::vector<std::uint8_t>& px) {
    std::vector<std::pair<std::uint16_t, std::vector<std::uint32_t>>> tags = {
        {256, {std::uint32_t(w)}},
        {257, {std::uint32_t(h)}},
        {258, std::vector<std::uint32_t>(samples, 8)},
        {259, {1}},
        {262, {std::uint32_t(photometric)}},
        {273, {8}},
        {277, {std::uint32_t(samples)}},
        {279, {std::uint32_t(px.size())}}};
    if (extraAlpha) tags.push_back({338, {1}});
    Bytes f = {'I', 'I', 42, 0, 0, 0, 0, 0};
    f.append(px.begin(), px.end());
    if (f.size() % 2) f.push_back(0);
    auto put16 = [&](Bytes& b, std::uint32_t v) { b.push_back(char(v)), b.push_back(char(v >> 8)); };
    auto put32 = [&](Bytes& b, std::uint32_t v) { put16(b, v & 0xffff), put16(b, v >> 16); };
    const std::uint32_t ifd = std::uint32_t(f.size());
    for (int i = 0; i < 4; ++i) f[4 + i] = char(ifd >> (8 * i));
    Bytes extra;
    const std::uint32_t extraAt = ifd + 2 + 12 * std::uint32_t(tags.size()) + 4;
    put16(f, std::uint32_t(tags.size()));
    for (auto& [tag, vals] : tags) {
        put16(f, tag), put16(f, 3), put32(f, std::uint32_t(vals.size()));
        if (vals.size() <= 2) {
            put16(f, vals[0]), put16(f, vals.size() > 1 ? vals[1] : 0);
        } else {
            put32(f, extraAt + std::uint32_t(extra.size()));
            for (auto v : vals) put16(extra, v);
        }
    }
    put32(f, 0);
    return f + extra;
}

std::string Inflate(const std::string& z) {
    std::string out(1 << 20, '\0');
    uLongf n = uLongf(out.size());
    EXPECT_EQ(
        uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(z.data()), uLong(z.size())),
        Z_OK);
    out.resize(n);
    return out;
}

std::string SpaceOf(const Image& img) {
    std::string out;
    img.Image->ColorSpace.AppendRawBytes(out);
    return out;
}

std::string Samples(const Image& img) { return Inflate(*img.Image->Stream); }

std::string MaskOf(File& f, const Image& img) {
    const auto* ref = img.Image->SMask.Get<types::Reference>();
    if (!ref) return "<none>";
    EXPECT_EQ(ref->Number + 1, img.Reference.Number);
    auto obj = f.creator.GetObject(*ref);
    EXPECT_TRUE(obj);
    const auto* mask = obj->Get<types::Image>();
    if (!mask) return "<not an image>";
    return Inflate(*mask->Stream);
}

TEST(Images, Formats) {
    auto f = NewFile();
    // YCbCr JPEG: the file itself, DCTDecode, no mask.
    const Bytes ycc = MakeJPEG(4, 4, JCS_RGB, {200, 10, 10});
    auto j = f->NewImage(ycc);
    ASSERT_TRUE(j) << j.error().Text();
    EXPECT_EQ(*j->Image->Stream, ycc);
    EXPECT_EQ(j->Image->Dictionary.Length, std::int64_t(ycc.size()));
    EXPECT_EQ(SpaceOf(*j), "/DeviceRGB");
    EXPECT_EQ(MaskOf(*f, *j), "<none>");

    auto gray = f->NewImage(MakeJPEG(3, 2, JCS_GRAYSCALE, {77}));
    ASSERT_TRUE(gray) << gray.error().Text();
    EXPECT_EQ(SpaceOf(*gray), "/DeviceGray");
    EXPECT_EQ(Samples(*gray).size(), 6u);

    auto cmyk = f->NewImage(MakeJPEG(2, 2, JCS_CMYK, {255, 0, 0, 0}));
    ASSERT_TRUE(cmyk) << cmyk.error().Text();
    EXPECT_EQ(SpaceOf(*cmyk), "/DeviceCMYK");
    auto s = Samples(*cmyk);
    ASSERT_EQ(s.size(), 16u);
    EXPECT_GT(std::uint8_t(s[0]), 250);  // true ink: full cyan, no black
    EXPECT_LT(std::uint8_t(s[3]), 5);
    EXPECT_EQ(MaskOf(*f, *cmyk), "<none>");

    // RGB PNG with equal channels is gray; one differing pixel makes it RGB. Opaque still gets a mask.
    std::vector<std::uint8_t> px = {9, 9, 9, 200, 200, 200, 50, 50, 50};
    auto g = f->NewImage(MakePNG(3, 1, PNG_FORMAT_RGB, px));
    ASSERT_TRUE(g) << g.error().Text();
    EXPECT_EQ(SpaceOf(*g), "/DeviceGray");
    EXPECT_EQ(Samples(*g), std::string("\x09\xc8\x32", 3));
    EXPECT_EQ(MaskOf(*f, *g), std::string(3, '\xff'));
    px[8] = 51;
    auto rgb = f->NewImage(MakePNG(3, 1, PNG_FORMAT_RGB, px));
    ASSERT_TRUE(rgb);
    EXPECT_EQ(SpaceOf(*rgb), "/DeviceRGB");
    EXPECT_EQ(Samples(*rgb).size(), 9u);

    // 16-bit gray 0x8000 gives 0x80.
    std::vector<std::uint8_t> g16 = {0x00, 0x80};  // host order, little-endian machine
    auto wide = f->NewImage(MakePNG(1, 1, PNG_FORMAT_LINEAR_Y, g16));
    ASSERT_TRUE(wide) << wide.error().Text();
    EXPECT_EQ(SpaceOf(*wide), "/DeviceGray");
    EXPECT_EQ(Samples(*wide), "\x80");

    auto gif = f->NewImage(MakeGIF());
    ASSERT_TRUE(gif) << gif.error().Text();
    EXPECT_EQ(Samples(*gif), std::string("\xff\x00\x00\x00\x00\x00", 6));
    EXPECT_EQ(MaskOf(*f, *gif), std::string("\xff\x00", 2));

    auto bmp = f->NewImage(MakeBMP32(200, 100, 50, 128));
    ASSERT_TRUE(bmp) << bmp.error().Text();
    EXPECT_EQ(Samples(*bmp), std::string({char(200 * 128 / 255), char(100 * 128 / 255), char(50 * 128 / 255)}));
    EXPECT_EQ(MaskOf(*f, *bmp), "<none>");

    auto tc = f->NewImage(MakeTIFF(2, 1, 5, 4, false, {1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_TRUE(tc) << tc.error().Text();
    EXPECT_EQ(SpaceOf(*tc), "/DeviceCMYK");
    EXPECT_EQ(Samples(*tc), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    EXPECT_EQ(MaskOf(*f, *tc), std::string(2, '\xff'));
    auto ta = f->NewImage(MakeTIFF(1, 1, 5, 5, true, {1, 2, 3, 4, 99}));
    ASSERT_TRUE(ta) << ta.error().Text();
    EXPECT_EQ(MaskOf(*f, *ta), "c");
}

TEST(Images, Errors) {
    auto f = NewFile();
    const Bytes ico("\0\0\1\0\1\0\x10\x10\0\0\1\0\x20\0\x28\0\0\0\x16\0\0\0", 22);
    EXPECT_EQ(f->NewImage(ico).error().Text(), "unsupported image type ico");
    EXPECT_EQ(f->NewImage("arbitrary bytes").error().Text(), "image: unknown format");
    // A header claiming 50000 x 50000 is refused before decoding.
    Bytes big = MakePNG(1, 1, PNG_FORMAT_GRAY, {0});
    for (int at : {16, 20}) big[at] = 0, big[at + 1] = 0, big[at + 2] = char(0xc3), big[at + 3] = 0x50;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(big.data() + 12), 17);
    for (int i = 0; i < 4; ++i) big[29 + i] = char(crc >> (24 - 8 * i));
    EXPECT_EQ(f->NewImage(big).error().Text(), "image too large");
    Bytes tiffBig = MakeTIFF(1, 1, 1, 1, false, {0});
    EXPECT_FALSE(f->NewImage(tiffBig.substr(0, 12)));
    // Nothing was added by the failures: the next object is number 3.
    auto ok = f->NewImage(MakePNG(1, 1, PNG_FORMAT_GRAY, {5}));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->Reference.Number, 4);
}

TEST(Images, SameBytesConvertOnceButAddTheirOwnObjects) {
    const Bytes png = MakePNG(2, 2, PNG_FORMAT_RGBA, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    auto a = NewFile(), b = NewFile();
    auto first = a->NewImageConcurrent(png);
    auto second = a->NewImageConcurrent(png);
    auto other = b->NewImage(png);
    ASSERT_TRUE(first && second && other);
    EXPECT_NE(first->Reference.Number, second->Reference.Number);
    EXPECT_EQ(first->Image->Stream, second->Image->Stream);  // the cached samples, shared
    EXPECT_EQ(first->Image->Stream, other->Image->Stream);
}

TEST(Images, ConcurrentCallsKeepEachMaskBesideItsImage) {
    auto f = NewFile();
    std::vector<Result<Image>> got(8);
    {
        std::vector<std::jthread> tasks;
        for (int t = 0; t < 8; ++t)
            tasks.emplace_back([&, t] {
                got[t] = f->NewImageConcurrent(MakePNG(
                    t + 1, 3, PNG_FORMAT_RGBA, std::vector<std::uint8_t>(std::size_t(t + 1) * 12, std::uint8_t(t))));
            });
    }
    std::set<std::int64_t> numbers;
    for (auto& r : got) {
        ASSERT_TRUE(r) << r.error().Text();
        const auto* mask = r->Image->SMask.Get<types::Reference>();
        ASSERT_NE(mask, nullptr);
        EXPECT_EQ(mask->Number + 1, r->Reference.Number);
        numbers.insert(r->Reference.Number);
        numbers.insert(mask->Number);
    }
    EXPECT_EQ(numbers.size(), 16u);
}

TEST(Images, ReadersRenderThem) {
    auto f = NewFile();
    Page& p = f->NewPage(300, 100);
    p.Color_rg(0, 0, 1);  // blue box under the transparent PNG
    p.Path_re(0, 0, 100, 100);
    p.Path_f();
    // Left half opaque red, right half fully transparent.
    std::vector<std::uint8_t> px;
    for (int y = 0; y < 2; ++y) px.insert(px.end(), {255, 0, 0, 255, 0, 255, 0, 0});
    auto png = f->NewImage(MakePNG(2, 2, PNG_FORMAT_RGBA, px));
    auto jpg = f->NewImage(MakeJPEG(8, 8, JCS_CMYK, {0, 255, 0, 0}));     // magenta
    auto tif = f->NewImage(MakeTIFF(1, 1, 5, 4, false, {0, 0, 255, 0}));  // yellow
    ASSERT_TRUE(png && jpg && tif);
    int x = 0;
    for (const auto* img : {&*png, &*jpg, &*tif}) {
        p.GraphicsState_q();
        p.GraphicsState_cm(100, 0, 0, 100, x, 0);
        p.XObject_Do(img->Reference);
        p.GraphicsState_Q();
        x += 100;
    }
    std::string pdf;
    pdffile::StringWriter w(pdf);
    ASSERT_FALSE(f->WriteTo(w).err);
    const auto dir = std::filesystem::temp_directory_path() / ("pdfimg_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "img.pdf", std::ios::binary) << pdf;
    auto render =
        internal::RunReader("pdftoppm -r 72 -singlefile " + (dir / "img.pdf").string() + " " + (dir / "img").string());
    if (!render) {
        std::filesystem::remove_all(dir);
        ZV_MISSING("pdftoppm is not installed (scripts/setup installs it)");
    }
    ASSERT_EQ(render->first, 0) << render->second;
    auto m = internal::ReadPPM(dir / "img.ppm");
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(m);
    auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(got[i] - want[i]) > 40) return false;
        return true;
    };
    struct Point {
        const char* name;
        int x, y;
        std::array<int, 3> want;
    };
    for (const Point& pt :
         {Point{"opaque red", 25, 50, {255, 0, 0}}, Point{"box through the hole", 75, 50, {0, 0, 255}},
          Point{"cmyk jpeg", 150, 50, {236, 0, 140}}, Point{"cmyk tiff", 250, 50, {255, 242, 0}}}) {
        auto got = m->At(pt.x, pt.y);
        EXPECT_TRUE(near(got, pt.want)) << pt.name << ": " << got[0] << "," << got[1] << "," << got[2];
    }
}

}  // namespace
}  // namespace pdfcraft::pdf
