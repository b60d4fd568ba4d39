// imagetest: JPEG and PNG pictures made in a test (tests and benchmarks only; link JPEG::JPEG and
// PNG::PNG): a picture of a size, flat or of noise (which makes it large), and the size a JPEG says it has.
//
//   std::string big = imagetest::MakeJpeg(2000, 1500, true);    // a few MB
//   auto [w, h] = imagetest::JpegSize(big);                      // 2000, 1500
//   std::string png = imagetest::MakePng(7000, 7000, {});        // bands of colour: small, 49 M pixels
#pragma once

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace lib::helpers::imagetest {

// Returns the JPEG bytes of a w x h picture, flat light grey or of noise, at the quality.
inline std::string MakeJpeg(int w, int h, bool noise = false, int quality = 75) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(w);
    info.image_height = JDIMENSION(h);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::mt19937 rng(7);
    std::vector<unsigned char> row(std::size_t(w) * 3, 200);
    while (info.next_scanline < info.image_height) {
        if (noise) {
            for (auto& b : row) b = static_cast<unsigned char>(rng());
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return out;
}

// Returns the width and height in the JPEG's header.
inline std::pair<int, int> JpegSize(const std::string& data) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    const std::pair<int, int> wh{int(info.image_width), int(info.image_height)};
    jpeg_destroy_decompress(&info);
    return wh;
}

// How MakePng writes: libpng's colour type (PNG_COLOR_TYPE_...), bit depth, Adam7 interlacing, and
// noise rather than bands of colour.
struct PngKind {
    int colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    int bitDepth = 8;
    bool interlaced = false;
    bool noise = false;
};

// Returns the PNG bytes of a w x h picture written row by row (a palette picture gets four colours, the
// last half transparent).
inline std::string MakePng(int w, int h, PngKind kind) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), kind.bitDepth, kind.colorType,
                 kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (kind.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_color colours[4] = {{200, 10, 10}, {10, 200, 10}, {10, 10, 200}, {250, 250, 0}};
        png_set_PLTE(png, info, colours, 4);
        png_byte alpha[4] = {255, 255, 255, 128};
        png_set_tRNS(png, info, alpha, 4, nullptr);
    }
    png_write_info(png, info);
    const int passes = png_set_interlace_handling(png);
    int channels = 1;
    if (kind.colorType == PNG_COLOR_TYPE_RGB) channels = 3;
    if (kind.colorType == PNG_COLOR_TYPE_RGB_ALPHA) channels = 4;
    if (kind.colorType == PNG_COLOR_TYPE_GRAY_ALPHA) channels = 2;
    const std::size_t rowBytes = (std::size_t(w) * std::size_t(channels) * std::size_t(kind.bitDepth) + 7) / 8;
    std::vector<unsigned char> row(rowBytes);
    for (int pass = 0; pass < passes; ++pass) {
        std::mt19937 rng(7);
        for (int y = 0; y < h; ++y) {
            for (std::size_t i = 0; i < rowBytes; ++i) {
                row[i] = kind.noise ? static_cast<unsigned char>(rng())
                                    : static_cast<unsigned char>((y / 64 * 37 + i / 256 * 11) & 0xff);
                if (kind.colorType == PNG_COLOR_TYPE_PALETTE && kind.bitDepth == 8) row[i] &= 3;
            }
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace lib::helpers::imagetest
