// Decoding a 5000 x 5000 RGB TIFF compressed with LZW (written by libtiff's tiffcp) beside zlib
// inflating the same pixels stored with Deflate.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "tiff/tiff.h"

namespace {

constexpr int kSide = 5000;

std::string Pixels() {
    std::string px(std::size_t(kSide) * kSide * 3, '\0');
    std::uint32_t seed = 1;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            seed = seed * 1103515245 + 12345;
            char* p = px.data() + (std::size_t(y) * kSide + x) * 3;
            p[0] = char(x / 20), p[1] = char(y / 20), p[2] = char((x + y) / 40 + ((seed >> 16) & 3));
        }
    return px;
}

std::string UncompressedTIFF(const std::string& px) {
    std::string f = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](std::uint32_t v) { f.push_back(char(v)), f.push_back(char(v >> 8)); };
    auto put32 = [&](std::uint32_t v) { put16(v & 0xffff), put16(v >> 16); };
    const std::uint32_t n = 9, extra = 8 + 2 + 12 * n + 4, data = extra + 6;
    put16(n);
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t v) {
        put16(tag), put16(type), put32(count), put32(v);
    };
    entry(256, 4, 1, kSide), entry(257, 4, 1, kSide), entry(258, 3, 3, extra), entry(259, 3, 1, 1);
    entry(262, 3, 1, 2), entry(273, 4, 1, data), entry(277, 3, 1, 3), entry(278, 4, 1, kSide);
    entry(279, 4, 1, std::uint32_t(px.size()));
    put32(0);
    put16(8), put16(8), put16(8);
    return f + px;
}

const std::string& LZWFile() {
    static const std::string file = [] {
        const auto dir = std::filesystem::temp_directory_path() / ("tiffbench_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "in.tif", std::ios::binary) << UncompressedTIFF(Pixels());
        const std::string cmd = "tiffcp -c lzw -r 64 " + (dir / "in.tif").string() + " " + (dir / "out.tif").string();
        std::string out;
        if (std::system(cmd.c_str()) == 0) {
            std::ifstream in(dir / "out.tif", std::ios::binary);
            out.assign(std::istreambuf_iterator<char>(in), {});
        }
        std::filesystem::remove_all(dir);
        return out;
    }();
    return file;
}

void BM_TIFFDecodeLZW(benchmark::State& state) {
    const std::string& file = LZWFile();
    if (file.empty()) return state.SkipWithError("tiffcp is not installed");
    auto check = tiff::Decode(file);
    const std::string px = Pixels();
    if (!check || check->pix.size() != px.size() / 3 * 4 || std::memcmp(check->pix.data(), px.data(), 3) != 0 ||
        check->pix[4 * 1234567 + 1] != std::uint8_t(px[3 * 1234567 + 1]))
        return state.SkipWithError("decoded pixels differ");
    for (auto _ : state) {
        auto pic = tiff::Decode(file);
        benchmark::DoNotOptimize(pic->pix.data());
    }
}
BENCHMARK(BM_TIFFDecodeLZW)->Unit(benchmark::kMillisecond);

void BM_BareInflatePixels(benchmark::State& state) {
    const std::string px = Pixels();
    std::string z(compressBound(uLong(px.size())), '\0');
    uLongf zn = uLongf(z.size());
    compress(reinterpret_cast<Bytef*>(z.data()), &zn, reinterpret_cast<const Bytef*>(px.data()), uLong(px.size()));
    z.resize(zn);
    std::string out(px.size(), '\0');
    uLongf n = uLongf(out.size());
    uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(z.data()), uLong(z.size()));
    if (out != px) return state.SkipWithError("inflated pixels differ");
    for (auto _ : state) {
        std::string buf(px.size(), '\0');
        uLongf m = uLongf(buf.size());
        uncompress(reinterpret_cast<Bytef*>(buf.data()), &m, reinterpret_cast<const Bytef*>(z.data()), uLong(z.size()));
        benchmark::DoNotOptimize(buf.data());
    }
}
BENCHMARK(BM_BareInflatePixels)->Unit(benchmark::kMillisecond);

}  // namespace
