// Pictures: a cached event picture beside the client cache's lookups it consists of, and the thumbnail
// of a 24-megapixel photograph beside the same steps straight in libjpeg and libpng.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include "eventmodel/variant/variant.h"
#include "lib/helpers/imagetest.h"
#include "lib/helpers/picture.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/pictures/pictures.h"

namespace {

namespace pictures = tavro::event::pictures;
using eventmodel::variant::Variant;

// ---- a cached event picture ---------------------------------------------------------------------------

struct PictureEvent {
    tavro::event::eventtest::Event ev;
    pictures::Command pics{ev.Client(), {.dataPath = "/nonexistent", .eventID = "17"}};
    std::string bytes = std::string(20000, 'p');
    PictureEvent() {
        if (auto err = pics.AddPicture("logo.png", "", bytes)) throw std::runtime_error(err.Text());
        ev.Changed();
        auto first = pics.GetPicture("logo.png");  // fills the caches
        if (!first || **first != bytes) throw std::runtime_error("GetPicture gave other bytes");
    }
};
PictureEvent& pictureEvent() {
    static PictureEvent e;
    return e;
}

void BM_GetPictureCached(benchmark::State& state) {
    auto& e = pictureEvent();
    for (auto _ : state) {
        auto bytes = e.pics.GetPicture("logo.png");
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_GetPictureCached);

// The cache alone: 1 one lookup of the picture, nothing else; 2 the settings counter, the change
// number's setting and the picture under that number (what the first read under a counter makes).
void BM_BareClientCacheLookup(benchmark::State& state) {
    auto& e = pictureEvent();
    const auto& cache = e.ev.Client()->Cache();
    const bool whole = state.range(0) == 2;
    const std::int64_t mid = eventmodel::variant::ToInt(*cache->Get<Variant>("SETTING", "PictureModID_logo.png", cache->ModJobIDSettings()));
    if (*cache->Get<std::string>("PICTURES", "logo.png", mid) != e.bytes) throw std::runtime_error("cache gave other bytes");
    for (auto _ : state) {
        std::int64_t version = mid;
        if (whole) version = cache->Get<Variant>("SETTING", "PictureModID_logo.png", cache->ModJobIDSettings())->toInt();
        auto bytes = cache->Get<std::string>("PICTURES", "logo.png", version);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_BareClientCacheLookup)->Arg(1)->Arg(2);

// ---- a thumbnail of a 24-megapixel photograph --------------------------------------------------------

const std::string& photo() {
    static const std::string jpeg = lib::helpers::imagetest::MakeJpeg(6000, 4000, true, 85);
    return jpeg;
}

struct JpegFail {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void jpegExit(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegFail*>(info->err)->jump, 1); }

void pngWriteTo(png_structp png, png_bytep data, png_size_t n) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
void pngFlushNone(png_structp) {}

// Decodes the JPEG row by row, keeps the rows and columns nearest-neighbour centre sampling picks for
// the 100 x 66 thumbnail, and writes them as RGB PNG at level 9: the thumbnail's steps, nothing else.
std::string bareThumb(const std::string& data, int width, int height) {
    jpeg_decompress_struct info;
    JpegFail fail;
    info.err = jpeg_std_error(&fail.mgr);
    fail.mgr.error_exit = jpegExit;
    if (setjmp(fail.jump)) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const std::int64_t srcW = info.output_width, srcH = info.output_height;
    std::vector<unsigned char> row(std::size_t(srcW) * 3), out(std::size_t(width) * height * 3);
    int y = 0;
    while (y < height && info.output_scanline < info.output_height) {
        const std::int64_t source = info.output_scanline;
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&info, &r, 1);
        for (; y < height && (2 * std::int64_t(y) + 1) * srcH / (2 * height) == source; ++y) {
            for (int x = 0; x < width; ++x) {
                std::memcpy(&out[(std::size_t(y) * width + x) * 3], &row[std::size_t((2 * std::int64_t(x) + 1) * srcW / (2 * width)) * 3], 3);
            }
        }
    }
    jpeg_abort_decompress(&info);
    jpeg_destroy_decompress(&info);

    std::string png;
    png_structp w = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop i = png_create_info_struct(w);
    if (setjmp(png_jmpbuf(w))) {
        png_destroy_write_struct(&w, &i);
        return {};
    }
    png_set_write_fn(w, &png, pngWriteTo, pngFlushNone);
    png_set_compression_level(w, 9);
    png_set_IHDR(w, i, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w, i);
    for (int r = 0; r < height; ++r) png_write_row(w, &out[std::size_t(r) * width * 3]);
    png_write_end(w, nullptr);
    png_destroy_write_struct(&w, &i);
    return png;
}

// Both sides must give the same pixels before either is timed.
void checkSamePixels() {
    static const bool checked = [] {
        auto ours = pictures::createImageThumb(photo(), 100, 110);
        if (!ours) throw std::runtime_error(ours.error().Text());
        auto a = lib::helpers::DecodePicture(*ours, 1 << 20), b = lib::helpers::DecodePicture(bareThumb(photo(), 100, 66), 1 << 20);
        if (!a || !b || a->width != 100 || a->height != 66 || a->pixels != b->pixels) throw std::runtime_error("thumbnails differ");
        return true;
    }();
    benchmark::DoNotOptimize(checked);
}

void BM_ThumbnailJPEG24MP(benchmark::State& state) {
    checkSamePixels();
    for (auto _ : state) {
        auto png = pictures::createImageThumb(photo(), 100, 110);
        benchmark::DoNotOptimize(png);
    }
}
BENCHMARK(BM_ThumbnailJPEG24MP)->Unit(benchmark::kMillisecond);

void BM_BareJPEGToPNGThumb(benchmark::State& state) {
    checkSamePixels();
    for (auto _ : state) {
        auto png = bareThumb(photo(), 100, 66);
        benchmark::DoNotOptimize(png);
    }
}
BENCHMARK(BM_BareJPEGToPNGThumb)->Unit(benchmark::kMillisecond);

}  // namespace
