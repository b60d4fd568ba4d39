// Pictures: a cached event picture beside the client cache's lookups it consists of, the thumbnail of a
// 24-megapixel photograph beside the same steps straight in libjpeg and libpng, and the thumbnail of a
// large PNG beside libpng's whole decode.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>

#include "bench/support/process.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/imagetest.h"
#include "lib/helpers/picture.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/testsupport/testsupport.h"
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
    const std::int64_t mid =
        eventmodel::variant::ToInt(*cache->Get<Variant>("SETTING", "PictureModID_logo.png", cache->ModJobIDSettings()));
    if (*cache->Get<std::string>("PICTURES", "logo.png", mid) != e.bytes)
        throw std::runtime_error("cache gave other bytes");
    for (auto _ : state) {
        std::int64_t version = mid;
        if (whole)
            version = cache->Get<Variant>("SETTING", "PictureModID_logo.png", cache->ModJobIDSettings())->toInt();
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
                std::memcpy(&out[(std::size_t(y) * width + x) * 3],
                            &row[std::size_t((2 * std::int64_t(x) + 1) * srcW / (2 * width)) * 3], 3);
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
        auto a = lib::helpers::DecodePicture(*ours, 1 << 20),
             b = lib::helpers::DecodePicture(bareThumb(photo(), 100, 66), 1 << 20);
        if (!a || !b || a->width != 100 || a->height != 66 || a->pixels != b->pixels)
            throw std::runtime_error("thumbnails differ");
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

// ---- a thumbnail of a large PNG ---------------------------------------------------------------------
// The side of a square opaque picture in bands of colour is the argument (2,000: 4 M pixels; 7,000: 49 M;
// under the sanitizers 500 only).
// Beside it the whole picture decoded by libpng's simple reader, sampled and written the same way. The
// counter held_MB is the resident memory one thumbnail added at most, measured once before timing.

const std::string& bigPng(int side) {
    static std::map<int, std::string> made;
    auto& png = made[side];
    if (png.empty()) png = lib::helpers::imagetest::MakePng(side, side, {.colorType = PNG_COLOR_TYPE_RGB});
    return png;
}

std::string barePngThumb(const std::string& data, int width, int height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return {};
    const std::int64_t srcW = image.width, srcH = image.height;
    std::vector<unsigned char> out(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        const std::size_t sy = std::size_t((2 * std::int64_t(y) + 1) * srcH / (2 * height));
        for (int x = 0; x < width; ++x) {
            const std::size_t sx = std::size_t((2 * std::int64_t(x) + 1) * srcW / (2 * width));
            std::memcpy(&out[(std::size_t(y) * width + x) * 3], &rgba[(sy * std::size_t(srcW) + sx) * 4], 3);
        }
    }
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

// Returns the resident kB the call added at most.
template <class F>
long heldKB(F&& f) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = lib::testsupport::ProcStatus(::getpid(), "VmRSS");
    f();
    return lib::testsupport::ProcStatus(::getpid(), "VmHWM") - before;
}

void checkSamePngPixels(int side) {
    auto ours = pictures::createImageThumb(bigPng(side), 100, 110);
    if (!ours) throw std::runtime_error(ours.error().Text());
    auto a = lib::helpers::DecodePicture(*ours, 1 << 20),
         b = lib::helpers::DecodePicture(barePngThumb(bigPng(side), 100, 100), 1 << 20);
    if (!a || !b || a->width != 100 || a->height != 100 || a->pixels != b->pixels)
        throw std::runtime_error("png thumbnails differ");
}

void BM_ThumbnailPNG(benchmark::State& state) {
    const int side = int(state.range(0));
    checkSamePngPixels(side);
    state.counters["held_MB"] =
        double(heldKB([&] { benchmark::DoNotOptimize(pictures::createImageThumb(bigPng(side), 100, 110)); })) / 1024;
    for (auto _ : state) {
        auto png = pictures::createImageThumb(bigPng(side), 100, 110);
        benchmark::DoNotOptimize(png);
    }
}
BENCHMARK(BM_ThumbnailPNG)->ArgsProduct({bench::support::Sizes({500, 2000, 7000}, 500)})->Unit(benchmark::kMillisecond);

void BM_BarePNGToPNGThumb(benchmark::State& state) {
    const int side = int(state.range(0));
    checkSamePngPixels(side);
    state.counters["held_MB"] =
        double(heldKB([&] { benchmark::DoNotOptimize(barePngThumb(bigPng(side), 100, 100)); })) / 1024;
    for (auto _ : state) {
        auto png = barePngThumb(bigPng(side), 100, 100);
        benchmark::DoNotOptimize(png);
    }
}
BENCHMARK(BM_BarePNGToPNGThumb)
    ->ArgsProduct({bench::support::Sizes({500, 2000, 7000}, 500)})
    ->Unit(benchmark::kMillisecond);

}  // namespace
