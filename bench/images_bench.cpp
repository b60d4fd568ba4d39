// Adding a 4000 x 3000 RGBA PNG to a document (a cache miss each time) beside decoding it with libpng
// and compressing its colour samples and alpha bytes with zlib by hand.
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "pdfcraft/pdf/pdf.h"

namespace {

using namespace pdfcraft;

constexpr int kW = 4000, kH = 3000;

const std::string& Png() {
    static const std::string png = [] {
        std::vector<std::uint8_t> px(std::size_t(kW) * kH * 4);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                auto* p = px.data() + (std::size_t(y) * kW + x) * 4;
                p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = std::uint8_t(x ^ y),
                p[3] = std::uint8_t(255 - x / 16);
            }
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        img.width = kW, img.height = kH, img.format = PNG_FORMAT_RGBA;
        png_alloc_size_t size = 0;
        png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr);
        std::string out(size, '\0');
        png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr);
        out.resize(size);
        return out;
    }();
    return png;
}

// The same picture with a private chunk holding n before IEND, so that every call misses the cache.
std::string Variant(std::uint32_t n) {
    const std::string& png = Png();
    std::string chunk = {0, 0, 0, 4, 'z', 'v', 'I', 't', char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), 8);
    for (int i = 3; i >= 0; --i) chunk.push_back(char(crc >> (8 * i)));
    return png.substr(0, png.size() - 12) + chunk + png.substr(png.size() - 12);
}

std::string Deflate(const std::string& s) {
    std::string z(compressBound(uLong(s.size())), '\0');
    uLongf n = uLongf(z.size());
    compress2(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(s.data()), uLong(s.size()),
              Z_DEFAULT_COMPRESSION);
    z.resize(n);
    return z;
}

// libpng's decoding, then the colour samples and the alpha bytes compressed.
std::pair<std::string, std::string> Bare(const std::string& png) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&img, png.data(), png.size());
    img.format = PNG_FORMAT_RGBA;
    std::string px(PNG_IMAGE_SIZE(img), '\0');
    png_image_finish_read(&img, nullptr, px.data(), 0, nullptr);
    std::string rgb(std::size_t(kW) * kH * 3, '\0'), alpha(std::size_t(kW) * kH, '\0');
    for (std::size_t i = 0, n = std::size_t(kW) * kH; i < n; ++i) {
        std::memcpy(&rgb[3 * i], &px[4 * i], 3);
        alpha[i] = px[4 * i + 3];
    }
    return {Deflate(rgb), Deflate(alpha)};
}

std::string Inflate(const std::string& z, std::size_t size) {
    std::string out(size, '\0');
    uLongf n = uLongf(size);
    uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(z.data()), uLong(z.size()));
    out.resize(n);
    return out;
}

void BM_NewImagePNG(benchmark::State& state) {
    auto doc = pdf::NewFile();
    auto img = doc->NewImage(Variant(0));
    const auto bare = Bare(Png());
    const std::size_t n = std::size_t(kW) * kH * 3;
    if (!img || Inflate(*img->Image->Stream, n) != Inflate(bare.first, n)) return state.SkipWithError("samples differ");
    std::uint32_t i = 1;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string bytes = Variant(i++);
        auto d = pdf::NewFile();
        state.ResumeTiming();
        benchmark::DoNotOptimize(d->NewImage(bytes));
    }
}
BENCHMARK(BM_NewImagePNG)->Unit(benchmark::kMillisecond);

void BM_BarePNGDecodeDeflate(benchmark::State& state) {
    const std::string& png = Png();
    for (auto _ : state) benchmark::DoNotOptimize(Bare(png));
}
BENCHMARK(BM_BarePNGDecodeDeflate)->Unit(benchmark::kMillisecond);

}  // namespace
