// imagetest: JPEG pictures made in a test (tests and benchmarks only; link JPEG::JPEG): a picture of a
// size, flat or of noise (which makes it large), and the size a JPEG says it has.
//
//   std::string big = imagetest::MakeJpeg(2000, 1500, true);    // a few MB
//   auto [w, h] = imagetest::JpegSize(big);                      // 2000, 1500
#pragma once

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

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

}  // namespace lib::helpers::imagetest
