// TIFF files as uploads bring them: any bytes decode to a picture whose pixels fill its rows, or are
// refused with a message (a format error, an unsupported feature, a read past the end, "image too
// large"); the header check alone agrees with the full decode. The seeds are files of our own small writer: every
// colour model, strips and tiles, uncompressed, PackBits and Deflate, with and without the horizontal predictor.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"
#include "tiff/tiff.h"

namespace {

struct Entry {
    std::uint16_t tag;
    std::uint16_t type;  // 3 SHORT, 4 LONG
    std::vector<std::uint32_t> vals;
};

void put16(std::string& b, std::uint32_t v) {
    b.push_back(char(v & 0xff));
    b.push_back(char((v >> 8) & 0xff));
}
void put32(std::string& b, std::uint32_t v) {
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

// A little-endian file: header, the data at offset 8, then the directory and its long value lists.
std::string write(const std::string& data, std::vector<Entry> entries) {
    std::string out("II*\0\0\0\0\0", 8);
    out += data;
    if (out.size() % 2) out.push_back(0);
    const auto ifd = std::uint32_t(out.size());
    for (int i = 0; i < 4; ++i) out[4 + i] = char(ifd >> (8 * i));
    std::string extra;
    const std::uint32_t extraAt = ifd + 2 + 12 * std::uint32_t(entries.size()) + 4;
    put16(out, std::uint32_t(entries.size()));
    for (const auto& e : entries) {
        std::string vals;
        for (auto v : e.vals) e.type == 3 ? put16(vals, v) : put32(vals, v);
        put16(out, e.tag);
        put16(out, e.type);
        put32(out, std::uint32_t(e.vals.size()));
        if (vals.size() <= 4) {
            vals.resize(4, '\0');
            out += vals;
        } else {
            put32(out, extraAt + std::uint32_t(extra.size()));
            extra += vals;
        }
    }
    put32(out, 0);
    return out + extra;
}

std::string packBits(const std::string& in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 128) {
        const std::size_t n = std::min<std::size_t>(128, in.size() - i);
        out.push_back(char(n - 1));
        out += in.substr(i, n);
    }
    return out;
}

std::string deflate(const std::string& in) {
    uLongf size = compressBound(uLong(in.size()));
    std::string out(size, '\0');
    fuzz::Check(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.data()),
                          uLong(in.size()), 6) == Z_OK,
                "zlib refused to pack");
    out.resize(size);
    return out;
}

// One strip (or one tile of the picture's size rounded up to 16) of samples, compressed as asked.
std::string picture(int w, int h, std::uint32_t photometric, std::vector<std::uint32_t> bits, int compression,
                    bool predictor, bool tiled, std::vector<Entry> more = {}) {
    const int spp = int(bits.size());
    const int tw = tiled ? (w + 15) / 16 * 16 : w, th = tiled ? (h + 15) / 16 * 16 : h;
    const int rowBytes = (tw * spp * int(bits[0]) + 7) / 8;
    std::string raw;
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < rowBytes; ++x) raw.push_back(char(x * 7 + y * 3));
    const std::string data = compression == 32773 ? packBits(raw) : compression == 8 ? deflate(raw) : raw;
    std::vector<Entry> e = {
        {256, 4, {std::uint32_t(w)}},           {257, 4, {std::uint32_t(h)}}, {258, 3, bits},
        {259, 3, {std::uint32_t(compression)}}, {262, 3, {photometric}},      {277, 3, {std::uint32_t(spp)}}};
    if (tiled) {
        e.push_back({322, 4, {std::uint32_t(tw)}});
        e.push_back({323, 4, {std::uint32_t(th)}});
        e.push_back({324, 4, {8}});
        e.push_back({325, 4, {std::uint32_t(data.size())}});
    } else {
        e.push_back({273, 4, {8}});
        e.push_back({278, 4, {std::uint32_t(h)}});
        e.push_back({279, 4, {std::uint32_t(data.size())}});
    }
    if (predictor) e.push_back({317, 3, {2}});
    e.insert(e.end(), more.begin(), more.end());
    std::sort(e.begin(), e.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    return write(data, e);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Enough for every seed; a search must not spend its memory on one huge picture.
    tiff::SetMaxPixels(1 << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::Text(data, size);
    const auto config = tiff::DecodeConfig(bytes);
    auto pic = tiff::Decode(bytes);
    if (!pic) {
        fuzz::Check(!pic.error().Text().empty(), "refused without a message");
        return 0;
    }
    fuzz::Check(config.has_value(), "decoded a file the header check refuses", config ? "" : config.error().Text());
    fuzz::Check(config->model == pic->model && config->width == pic->rect.Dx() && config->height == pic->rect.Dy(),
                "header check and decode disagree");
    // A width or height of 0 is a picture without pixels.
    if (pic->rect.Empty()) return 0;
    fuzz::Check(pic->stride > 0 && pic->pix.size() >= std::size_t(pic->stride) * std::size_t(pic->rect.Dy() - 1),
                "pixels short of their rows");
    std::uint8_t px[4];
    for (const auto& [x, y] : {std::pair{0, 0}, {pic->rect.Dx() - 1, pic->rect.Dy() - 1}}) pic->RGBA8At(x, y, px);
    if (pic->model == tiff::ColorModel::CMYKA) {
        const int w = pic->rect.Dx(), h = pic->rect.Dy();
        const tiff::CMYKAImg img = std::move(*pic).CMYKA();
        fuzz::Check(img.Bounds() == (tiff::Rect{0, 0, w, h}), "CMYKA picture changed its bounds");
        (void)img.RGBA64At(w - 1, h - 1);
    }
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    std::vector<std::string> seeds;
    for (int compression : {1, 32773, 8}) {
        const bool pred = compression == 8;
        seeds.push_back(picture(9, 5, 1, {8}, compression, pred, false));        // gray
        seeds.push_back(picture(9, 5, 0, {1}, compression, false, false));       // bilevel
        seeds.push_back(picture(7, 3, 2, {8, 8, 8}, compression, pred, false));  // RGB
        seeds.push_back(
            picture(7, 3, 2, {8, 8, 8, 8}, compression, false, true, {{338, 3, {2}}}));  // RGB, alpha, tiled
        seeds.push_back(picture(5, 4, 5, {8, 8, 8, 8}, compression, pred, false));       // CMYK
        seeds.push_back(picture(5, 4, 5, {8, 8, 8, 8, 8}, compression, false, true, {{338, 3, {1}}}));  // CMYKA, tiled
        seeds.push_back(picture(6, 2, 1, {16}, compression, false, false));                             // gray 16
    }
    std::vector<std::uint32_t> map(3 * 256);
    for (std::size_t i = 0; i < map.size(); ++i) map[i] = std::uint32_t(i * 85 % 65536);
    seeds.push_back(picture(6, 6, 3, {8}, 1, false, false, {{320, 3, map}}));  // palette
    return seeds;
}
