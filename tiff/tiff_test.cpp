#include "tiff/tiff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <istream>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tiff/internal/decompress.h"

namespace tiff {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Entry {
    std::uint16_t tag;
    std::uint16_t type;  // 1 BYTE, 3 SHORT, 4 LONG
    std::vector<std::uint32_t> vals;
};

// A little-endian TIFF: header, then the pixel data at offset 8, then the IFD and long value lists.
// Entries are written in the order given so that unsorted directories can be made.
Bytes WriteTIFF(const Bytes& pixels, std::vector<Entry> entries) {
    Bytes out = {'I', 'I', 42, 0, 0, 0, 0, 0};
    out.insert(out.end(), pixels.begin(), pixels.end());
    if (out.size() % 2) out.push_back(0);
    auto put16 = [](Bytes& b, std::uint32_t v) { b.push_back(v & 0xff), b.push_back((v >> 8) & 0xff); };
    auto put32 = [&](Bytes& b, std::uint32_t v) { put16(b, v & 0xffff), put16(b, v >> 16); };
    std::uint32_t ifd = std::uint32_t(out.size());
    for (int i = 0; i < 4; ++i) out[4 + i] = std::uint8_t(ifd >> (8 * i));
    Bytes extra;
    std::uint32_t extraAt = ifd + 2 + 12 * std::uint32_t(entries.size()) + 4;
    put16(out, std::uint32_t(entries.size()));
    for (const auto& e : entries) {
        Bytes vals;
        std::uint32_t size = e.type == 1 ? 1 : e.type == 3 ? 2 : 4;
        for (auto v : e.vals) {
            if (size == 1)
                vals.push_back(std::uint8_t(v));
            else if (size == 2)
                put16(vals, v);
            else
                put32(vals, v);
        }
        put16(out, e.tag), put16(out, e.type), put32(out, std::uint32_t(e.vals.size()));
        if (vals.size() <= 4) {
            vals.resize(4, 0);
            out.insert(out.end(), vals.begin(), vals.end());
        } else {
            put32(out, extraAt + std::uint32_t(extra.size()));
            extra.insert(extra.end(), vals.begin(), vals.end());
        }
    }
    put32(out, 0);
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

// A one-strip picture of the given photometric and bits per sample.
Bytes Simple(int w, int h, std::uint32_t photometric, std::vector<std::uint32_t> bits, const Bytes& pixels,
             std::vector<Entry> more = {}) {
    std::vector<Entry> e = {{256, 4, {std::uint32_t(w)}},
                            {257, 4, {std::uint32_t(h)}},
                            {258, 3, bits},
                            {259, 3, {1}},
                            {262, 3, {photometric}},
                            {273, 4, {8}},
                            {278, 4, {std::uint32_t(h)}},
                            {279, 4, {std::uint32_t(pixels.size())}}};
    e.insert(e.end(), more.begin(), more.end());
    std::sort(e.begin(), e.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    return WriteTIFF(pixels, e);
}

std::string ErrText(const Result<Picture>& r) { return r ? "" : r.error().Text(); }

TEST(Decode, HeaderAndLayoutErrors) {
    Bytes rgb = {1, 2, 3};
    struct Case {
        const char* name;
        Bytes file;
        std::string want;
    };
    auto unsorted = Simple(1, 1, 2, {8, 8, 8}, rgb);
    // Swap the tags 258 and 259 of the directory (entries 3 and 4 in file order).
    std::uint32_t ifd = unsorted[4] | unsorted[5] << 8;
    std::swap_ranges(unsorted.begin() + ifd + 2 + 24, unsorted.begin() + ifd + 2 + 36, unsorted.begin() + ifd + 2 + 36);
    std::vector<Case> cases = {
        {"bad magic", {'I', 'I', 43, 0, 8, 0, 0, 0}, "tiff: invalid format: malformed header"},
        {"short file", {'I', 'I'}, "unexpected EOF"},
        {"unsorted", unsorted, "tiff: invalid format: tags are not sorted in ascending order"},
        {"4-bit palette", Simple(1, 1, 3, {4}, {0}, {{320, 3, std::vector<std::uint32_t>(48, 1)}}),
         "tiff: unsupported feature: BitsPerSample of 4"},
        {"bits 0", Simple(1, 1, 1, {0}, {0}), "tiff: invalid format: BitsPerSample must not be 0"},
        {"jpeg",
         [] {
             auto e = Simple(1, 1, 1, {8}, {0});
             e[(e[4] | e[5] << 8) + 2 + 12 * 3 + 8] = 7;
             return e;
         }(),
         "tiff: unsupported feature: compression value 7"},
        {"garbage g4",
         [] {
             auto e = Simple(8, 2, 0, {1}, {0, 0, 0});
             e[(e[4] | e[5] << 8) + 2 + 12 * 3 + 8] = 4;
             return e;
         }(),
         "ccitt: invalid code"},
        {"cmyk extra 2", Simple(1, 1, 5, {8, 8, 8, 8, 8}, {1, 2, 3, 4, 5}, {{338, 3, {2}}}),
         "tiff: invalid format: wrong number of samples for CMYKAImg"},
        {"cmyk 16", Simple(1, 1, 5, {16, 16, 16, 16}, Bytes(8)),
         "tiff: unsupported feature: CMYKAImg BitsPerSample of 16"},
        {"rgb 2 samples", Simple(1, 1, 2, {8, 8}, {1, 2}), "tiff: invalid format: wrong number of samples for RGB"},
        {"rgb mixed", Simple(1, 1, 2, {8, 16, 8}, {1, 2, 3, 4}),
         "tiff: invalid format: wrong number of samples for 8bit RGB"},
        {"rgb16 mixed", Simple(1, 1, 2, {16, 8, 16}, Bytes(6)),
         "tiff: invalid format: wrong number of samples for 16bit RGB"},
        {"lab", Simple(1, 1, 8, {8}, {0}), "tiff: unsupported feature: color model"},
        {"float", Simple(1, 1, 1, {8}, {0}, {{339, 3, {3}}}), "tiff: unsupported feature: sample format"},
        {"colormap", Simple(1, 1, 3, {8}, {0}, {{320, 3, {1, 2}}}), "tiff: invalid format: bad ColorMap length"},
        {"short strip", Simple(2, 2, 2, {8, 8, 8}, Bytes(9)), "tiff: invalid format: not enough pixel data"},
        {"predictor 1 bit", Simple(8, 1, 1, {1}, {0xff}, {{317, 3, {2}}}),
         "tiff: unsupported feature: horizontal predictor with 1 BitsPerSample"},
        {"no strips",
         [] {
             return WriteTIFF({}, {{256, 4, {2}}, {257, 4, {2}}, {262, 3, {1}}});
         }(),
         "tiff: invalid format: inconsistent header"},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrText(Decode(c.file)), c.want) << c.name;
    EXPECT_TRUE(IsFormatError(Decode(cases[0].file).error()));
    EXPECT_TRUE(IsUnsupportedError(Decode(cases[3].file).error()));
}

TEST(Decode, Layouts) {
    struct Case {
        const char* name;
        Bytes file;
        ColorModel model;
        Bytes pix;
    };
    std::vector<Case> cases = {
        // Neither BitsPerSample nor PhotometricInterpretation: 1-bit WhiteIsZero, 0 bits white.
        {"bilevel default",
         WriteTIFF({0b01000000}, {{256, 4, {3}}, {257, 4, {1}}, {273, 4, {8}}, {279, 4, {1}}}),
         ColorModel::Gray,
         {255, 0, 255}},
        {"gray 8", Simple(2, 1, 1, {8}, {7, 200}), ColorModel::Gray, {7, 200}},
        {"gray 16", Simple(1, 1, 0, {16}, {0x34, 0x12}), ColorModel::Gray16, {0xed, 0xcb}},
        {"rgb",
         Simple(2, 1, 2, {8, 8, 8}, {10, 20, 30, 1, 1, 1}, {{317, 3, {2}}}),
         ColorModel::RGBA,
         {10, 20, 30, 255, 11, 21, 31, 255}},
        {"rgba premultiplied",
         Simple(1, 1, 2, {8, 8, 8, 8}, {5, 6, 7, 8}, {{338, 3, {1}}}),
         ColorModel::RGBA,
         {5, 6, 7, 8}},
        {"nrgba 16",
         Simple(1, 1, 2, {16, 16, 16, 16}, {1, 2, 3, 4, 5, 6, 7, 8}, {{338, 3, {2}}}),
         ColorModel::NRGBA64,
         {2, 1, 4, 3, 6, 5, 8, 7}},
        {"rgb 16 predictor",
         Simple(2, 1, 2, {16, 16, 16}, {1, 0, 2, 0, 3, 0, 0xff, 0xff, 1, 0, 1, 0}, {{317, 3, {2}}}),
         ColorModel::RGBA64,
         {0, 1, 0, 2, 0, 3, 0xff, 0xff, 0, 0, 0, 3, 0, 4, 0xff, 0xff}},
        {"cmyk", Simple(1, 1, 5, {8, 8, 8, 8}, {1, 2, 3, 4}), ColorModel::CMYK, {1, 2, 3, 4}},
        {"cmyka",
         Simple(1, 1, 5, {8, 8, 8, 8, 8}, {1, 2, 3, 4, 5}, {{338, 3, {1}}}),
         ColorModel::CMYKA,
         {1, 2, 3, 4, 5}},
        {"palette",
         Simple(3, 1, 3, {8}, {0, 1, 9}, {{320, 3, {0, 65535, 0, 65535, 0, 0}}}),
         ColorModel::Paletted,
         {0, 1, 9}},
    };
    for (const auto& c : cases) {
        auto pic = Decode(c.file);
        ASSERT_TRUE(pic) << c.name << ": " << pic.error().Text();
        EXPECT_EQ(pic->model, c.model) << c.name;
        EXPECT_EQ(pic->pix, c.pix) << c.name;
    }
    // An index beyond the palette reads as opaque black.
    auto pal = Decode(cases.back().file);
    EXPECT_EQ(pal->PaletteColor(1), (RGBA64{65535, 65535, 0, 65535}));
    EXPECT_EQ(pal->PaletteColor(9), (RGBA64{0, 0, 0, 65535}));
}

TEST(Decode, TilesKeepOnlyTheVisibleColumns) {
    // 100 x 2 gray in 64 x 2 tiles: the second tile is read 64 wide and 36 pixels of it kept.
    Bytes pixels(2 * 64 * 2);
    for (int t = 0; t < 2; ++t)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 64; ++x) pixels[t * 128 + y * 64 + x] = std::uint8_t(t * 64 + x + y);
    auto file = WriteTIFF(pixels, {{256, 4, {100}},
                                   {257, 4, {2}},
                                   {258, 3, {8}},
                                   {262, 3, {1}},
                                   {322, 3, {64}},
                                   {323, 3, {2}},
                                   {324, 4, {8, 8 + 128}},
                                   {325, 4, {128, 128}}});
    auto pic = Decode(file);
    ASSERT_TRUE(pic) << pic.error().Text();
    ASSERT_EQ(pic->pix.size(), 200u);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 100; ++x) ASSERT_EQ(pic->pix[y * 100 + x], std::uint8_t(x + y)) << x << "," << y;
}

TEST(Decode, HostileHeadersAreRefusedWithoutLargeAllocations) {
    struct Case {
        const char* name;
        Bytes file;
        std::string want;
    };
    std::vector<Case> cases = {
        {"huge picture", Simple(1 << 20, 1 << 20, 1, {8}, {0}), "image too large"},
        {"width x height overflows", Simple(-1, -1, 1, {8}, {0}), "image too large"},
        {"huge tile",
         WriteTIFF({0}, {{256, 4, {1}},
                         {257, 4, {1}},
                         {258, 3, {8}},
                         {262, 3, {1}},
                         {322, 4, {1u << 30}},
                         {323, 4, {1u << 30}},
                         {324, 4, {8}},
                         {325, 4, {1}}}),
         "image too large"},
        // A byte count far beyond the file reads only what is present.
        {"forged byte count",
         [] {
             auto f = Simple(2, 2, 1, {8}, {1, 2, 3, 4});
             return f;
         }(),
         ""},
        {"value list beyond the file",
         WriteTIFF({}, {{256, 4, {1}}, {257, 4, {1}}, {273, 4, std::vector<std::uint32_t>(3)}}), ""},
    };
    // The forged count: claim 4 GB of uncompressed data, then of LZW data.
    auto patchCount = [](Bytes f, std::uint32_t count, std::uint16_t compression) {
        std::uint32_t ifd = f[4] | f[5] << 8;
        for (int i = 0; i < 4; ++i) f[ifd + 2 + 12 * 7 + 8 + i] = std::uint8_t(count >> (8 * i));
        f[ifd + 2 + 12 * 3 + 8] = std::uint8_t(compression), f[ifd + 2 + 12 * 3 + 9] = std::uint8_t(compression >> 8);
        return f;
    };
    EXPECT_EQ(ErrText(Decode(patchCount(cases[3].file, 0xffffffff, 1))), "unexpected EOF");
    if (auto r = Decode(patchCount(cases[3].file, 0xffffffff, 32773))) {
        EXPECT_EQ(r->pix.size(), 4u);
    }
    // A value list whose offset points past the end.
    auto beyond = cases[4].file;
    std::uint32_t ifd = beyond[4] | beyond[5] << 8;
    beyond[ifd + 2 + 12 * 2 + 8] = 0xff, beyond[ifd + 2 + 12 * 2 + 11] = 0x7f;
    EXPECT_EQ(ErrText(Decode(beyond)), "unexpected EOF");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ErrText(Decode(cases[i].file)), cases[i].want) << cases[i].name;
    // The cap is a setting.
    SetMaxPixels(3);
    EXPECT_EQ(ErrText(Decode(cases[3].file)), "image too large");
    SetMaxPixels(100'000'000);
    EXPECT_EQ(ErrText(Decode(cases[3].file)), "");
}

// A stream that can only be read from the start, handing out at most a few bytes a time, as a pipe
// does; it counts what it handed out.
class PipeBuf : public std::streambuf {
public:
    explicit PipeBuf(Bytes data) : data_(std::move(data)) {}
    std::size_t given() const { return pos_; }

protected:
    int_type underflow() override {
        if (pos_ >= data_.size()) return traits_type::eof();
        const std::size_t n = std::min<std::size_t>(7, data_.size() - pos_);
        std::memcpy(chunk_, data_.data() + pos_, n);
        pos_ += n;
        setg(chunk_, chunk_, chunk_ + n);
        return traits_type::to_int_type(chunk_[0]);
    }

private:
    Bytes data_;
    std::size_t pos_ = 0;
    char chunk_[7];
};

TEST(Decode, StreamsWithoutOffsetsDecodeAsBytesDo) {
    Bytes rgb;
    for (int i = 0; i < 3 * 40 * 30; ++i) rgb.push_back(std::uint8_t(i * 7));
    // The directory sits after the pixels, so the stream is read far ahead of the first offset.
    const std::vector<Bytes> files = {Simple(40, 30, 2, {8, 8, 8}, rgb),
                                      Simple(1, 1, 5, {8, 8, 8, 8, 8}, {1, 2, 3, 4, 5}, {{338, 3, {1}}}),
                                      Simple(3, 1, 3, {8}, {0, 1, 9}, {{320, 3, {0, 65535, 0, 65535, 0, 0}}})};
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto want = Decode(files[i]);
        ASSERT_TRUE(want) << i << ": " << want.error().Text();
        PipeBuf buf(files[i]);
        std::istream in(&buf);
        auto got = Decode(in);
        ASSERT_TRUE(got) << i << ": " << got.error().Text();
        EXPECT_EQ(got->model, want->model) << i;
        EXPECT_EQ(got->rect, want->rect) << i;
        EXPECT_EQ(got->pix, want->pix) << i;
        EXPECT_EQ(got->palette, want->palette) << i;
        PipeBuf head(files[i]);
        std::istream headIn(&head);
        auto config = DecodeConfig(headIn);
        ASSERT_TRUE(config) << i;
        EXPECT_EQ(config->width, want->rect.Dx());
        EXPECT_EQ(config->model, want->model);
    }
    // A stream that ends early: the reader's end-of-data error, from the header or the pixels.
    for (std::size_t cut : {std::size_t(5), files[0].size() - 20, std::size_t(400)}) {
        Bytes part(files[0].begin(), files[0].begin() + std::ptrdiff_t(cut));
        PipeBuf buf(part);
        std::istream in(&buf);
        auto r = Decode(in);
        ASSERT_FALSE(r) << cut;
        EXPECT_EQ(r.error().Text(), "unexpected EOF") << cut;
    }
    // A strip that claims 4 GB reads only what the stream holds.
    const Bytes forged = Simple(2, 1, 1, {8}, {7, 200}, {});
    Bytes bigCount = forged;
    const Bytes countEntry = {0x17, 0x01, 0x04, 0x00};  // StripByteCounts, LONG
    auto at = std::search(bigCount.begin(), bigCount.end(), countEntry.begin(), countEntry.end());
    ASSERT_NE(at, bigCount.end());
    for (int k = 0; k < 4; ++k) at[8 + k] = 0xff;
    PipeBuf buf(bigCount);
    std::istream in(&buf);
    auto r = Decode(in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "unexpected EOF");
    EXPECT_EQ(buf.given(), bigCount.size());
}

TEST(CMYKAImg, SetConvertsByTheModelAtReadsBack) {
    auto img = NewCMYKA({0, 0, 2, 2});
    const struct {
        RGBA64 in;
        CMYKA want;
    } cases[] = {
        {{0, 0, 0, 65535}, {0, 0, 0, 255, 255}},                      // no light: black
        {{65535, 65535, 65535, 65535}, {0, 0, 0, 0, 255}},            // white: no ink
        {{65535, 0, 0, 65535}, {0, 255, 255, 0, 255}},                // red
        {{0x8000, 0x4000, 0x2000, 0xffff}, {0, 127, 191, 127, 255}},  // w 128: (128-64)*255/128 = 127
        {{0x8080, 0x80ff, 0x8000, 0}, {0, 0, 0, 127, 255}},           // high bytes only; alpha not taken
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CMYKAModel::Convert(c.in), c.want) << c.in.r << "," << c.in.g << "," << c.in.b;
        img.Set(1, 1, c.in);
        EXPECT_EQ(img.At(1, 1), c.want);
    }
    // A CMYKA colour is stored as it is, alpha included; outside the bounds nothing happens.
    img.Set(0, 1, CMYKA{1, 2, 3, 4, 5});
    EXPECT_EQ(img.At(0, 1), (CMYKA{1, 2, 3, 4, 5}));
    EXPECT_EQ(CMYKAModel::Convert(CMYKA{9, 8, 7, 6, 0}), (CMYKA{9, 8, 7, 6, 0}));
    img.Set(2, 0, RGBA64{65535, 0, 0, 65535});
    img.Set(-1, 0, CMYKA{9, 9, 9, 9, 9});
    EXPECT_EQ(img.At(2, 0), CMYKA{});
    EXPECT_EQ(img.At(0, 0), CMYKA{});
    EXPECT_EQ(img.At(1, 0), CMYKA{});
}

TEST(DecodeConfig, ReadsNoPixels) {
    // The strip points far past the end: DecodeConfig never looks at it.
    auto file = WriteTIFF({}, {{256, 4, {640}},
                               {257, 4, {480}},
                               {258, 3, {16, 16, 16, 16}},
                               {262, 3, {2}},
                               {273, 4, {0x7fffffff}},
                               {279, 4, {100}},
                               {338, 3, {2}}});
    auto cfg = DecodeConfig(file);
    ASSERT_TRUE(cfg) << cfg.error().Text();
    EXPECT_EQ(cfg->model, ColorModel::NRGBA64);
    EXPECT_EQ(cfg->width, 640);
    EXPECT_EQ(cfg->height, 480);
    EXPECT_FALSE(Decode(file));
}

TEST(UnpackBits, RunsAndLiterals) {
    Bytes out;
    ASSERT_FALSE(internal::UnpackBits(Bytes{0xfe, 0xaa, 0x02, 0x80, 0x00, 0x2a}, 100, out));
    EXPECT_EQ(out, (Bytes{0xaa, 0xaa, 0xaa, 0x80, 0x00, 0x2a}));
    EXPECT_TRUE(internal::UnpackBits(Bytes{0x05, 1, 2}, 100, out));
    EXPECT_TRUE(internal::UnpackBits(Bytes{0xfe}, 100, out));
    // A run bomb stops at the block's size.
    ASSERT_FALSE(internal::UnpackBits(Bytes(1000, 0x81), 10, out));
    EXPECT_EQ(out.size(), 10u);
}

TEST(CMYKAImg, BoundsAndSubImage) {
    auto img = NewCMYKA({0, 0, 3, 2});
    EXPECT_EQ(img.Stride(), 15);
    EXPECT_EQ(img.Pix().size(), 30u);
    img.SetCMYKA(2, 1, {1, 2, 3, 4, 5});
    img.SetCMYKA(5, 5, {9, 9, 9, 9, 9});
    EXPECT_EQ(img.CMYKAt(2, 1), (CMYKA{1, 2, 3, 4, 5}));
    EXPECT_EQ(img.CMYKAt(-1, 0), CMYKA{});
    EXPECT_EQ(img.PixOffset(2, 1), 25);
    auto sub = img.SubImage({2, 1, 10, 10});
    EXPECT_EQ(sub.Bounds(), (Rect{2, 1, 3, 2}));
    EXPECT_EQ(sub.CMYKAt(2, 1), (CMYKA{1, 2, 3, 4, 5}));
    sub.SetCMYKA(2, 1, {7, 7, 7, 7, 7});
    EXPECT_EQ(img.CMYKAt(2, 1).c, 7);
    EXPECT_TRUE(img.SubImage({10, 10, 20, 20}).Bounds().Empty());
    EXPECT_EQ((CMYKA{0, 255, 0, 0, 255}.RGBA()), (RGBA64{65535, 0, 65535, 65535}));
    EXPECT_FALSE(img.Opaque());
}

// Compressed fixtures come from libtiff's own writer, so our decoders are checked against an
// independent encoder.
class Tiffcp : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("tiffcp_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    Bytes Convert(const Bytes& in, const std::string& options) {
        auto src = dir_ / "in.tif", dst = dir_ / "out.tif";
        std::ofstream(src, std::ios::binary)
            .write(reinterpret_cast<const char*>(in.data()), std::streamsize(in.size()));
        std::filesystem::remove(dst);
        std::string cmd = "tiffcp " + options + " " + src.string() + " " + dst.string() + " 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) return {};
        std::ifstream f(dst, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), {});
    }
    std::filesystem::path dir_;
};

TEST_F(Tiffcp, EveryCompressionAndLayout) {
    // 37 x 23: odd sizes so strips and tiles end short. Smooth ramps make predictor and LZW codes grow.
    const int w = 37, h = 23;
    Bytes rgb, cmyk, gray, bits((w + 7) / 8 * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t v = std::uint8_t(x * 7 + y * 3);
            rgb.insert(rgb.end(), {v, std::uint8_t(255 - v), std::uint8_t(x * y)});
            cmyk.insert(cmyk.end(), {v, std::uint8_t(y), std::uint8_t(x), std::uint8_t(v / 2)});
            gray.push_back(v);
            if ((x + y) % 3 == 0) bits[y * ((w + 7) / 8) + x / 8] |= std::uint8_t(0x80 >> (x % 8));
        }
    struct Source {
        const char* name;
        Bytes file;
        Bytes want;
    };
    Bytes rgbWant, bitsWant;
    for (std::size_t i = 0; i < rgb.size(); i += 3)
        rgbWant.insert(rgbWant.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bitsWant.push_back((bits[y * ((w + 7) / 8) + x / 8] & (0x80 >> (x % 8))) ? 255 : 0);
    std::vector<Source> sources = {
        {"rgb", Simple(w, h, 2, {8, 8, 8}, rgb, {{277, 3, {3}}}), rgbWant},
        {"cmyk", Simple(w, h, 5, {8, 8, 8, 8}, cmyk, {{277, 3, {4}}}), cmyk},
        {"gray", Simple(w, h, 1, {8}, gray), gray},
        {"bilevel", Simple(w, h, 1, {1}, bits), bitsWant},
        // Fax pictures are WhiteIsZero: 1 bits are black, and CCITT black runs give them.
        {"fax", Simple(w, h, 0, {1}, bits),
         [&] {
             Bytes inv = bitsWant;
             for (auto& v : inv) v = std::uint8_t(255 - v);
             return inv;
         }()},
    };
    const std::vector<std::string> options = {
        "-c none",
        "-c lzw",
        "-c zip",
        "-c packbits",
        "-c lzw:2",
        "-c zip:2",
        "-c lzw -r 5",
        "-c zip -t -w 16 -l 16",
        "-c packbits -t -w 16 -l 16",
        "-c none -t -w 16 -l 16",
    };
    const std::vector<std::string> bilevelOnly = {"-c g3", "-c g3:2d", "-c g4", "-c g4 -r 5", "-c g3:2d:fill"};
    for (const auto& s : sources) {
        auto all = options;
        if (s.name == std::string("fax")) all.insert(all.end(), bilevelOnly.begin(), bilevelOnly.end());
        for (const auto& o : all) {
            if ((s.name == std::string("bilevel") || s.name == std::string("fax")) && o.ends_with(":2")) continue;
            Bytes file = Convert(s.file, o);
            ASSERT_FALSE(file.empty()) << "tiffcp " << o << " failed for " << s.name;
            auto pic = Decode(file);
            ASSERT_TRUE(pic) << s.name << " " << o << ": " << pic.error().Text();
            EXPECT_EQ(pic->pix, s.want) << s.name << " " << o;
        }
    }
}

}  // namespace
TEST(Picture, RGBA8AtEveryModel) {
    struct Case {
        ColorModel model;
        std::vector<std::uint8_t> pix;
        std::array<std::uint8_t, 4> want;
    };
    const std::vector<Case> cases = {
        {ColorModel::Gray, {0x40}, {0x40, 0x40, 0x40, 255}},
        {ColorModel::Gray16, {0x12, 0x34}, {0x12, 0x12, 0x12, 255}},
        {ColorModel::Paletted, {1}, {0x11, 0x22, 0x33, 0xff}},
        {ColorModel::NRGBA, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {ColorModel::RGBA64, {0xaa, 0, 0xbb, 0, 0xcc, 0, 0xff, 0xff}, {0xaa, 0xbb, 0xcc, 0xff}},
        {ColorModel::NRGBA64, {0xff, 0xff, 0, 0, 0, 0, 0x80, 0x00}, {0x80, 0, 0, 0x80}},
        {ColorModel::CMYK, {0, 0, 0, 255}, {0, 0, 0, 255}},
        {ColorModel::CMYK, {255, 0, 0, 0}, {0, 255, 255, 255}},
        {ColorModel::CMYKA, {0, 0, 0, 0, 255}, {255, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        Picture p;
        p.model = c.model;
        p.rect = {0, 0, 1, 1};
        p.stride = int(c.pix.size());
        p.pix = c.pix;
        p.palette = {{0, 0, 0, 0xffff}, {0x1100, 0x2200, 0x3300, 0xffff}};
        std::array<std::uint8_t, 4> got{};
        p.RGBA8At(0, 0, got.data());
        EXPECT_EQ(got, c.want) << int(c.model);
    }
}

}  // namespace tiff
