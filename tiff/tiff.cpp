#include "tiff/tiff.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <istream>
#include <limits>
#include <map>
#include <string>

#include "tiff/internal/decompress.h"

namespace tiff {

namespace errors = lib::log::errors;

namespace {

constexpr std::string_view kFormatPrefix = "tiff: invalid format: ";
constexpr std::string_view kUnsupportedPrefix = "tiff: unsupported feature: ";

std::atomic<std::int64_t> maxPixels{100'000'000};

Error formatError(std::string_view msg) { return errors::New(std::string(kFormatPrefix) + std::string(msg)); }
Error unsupportedError(std::string_view msg) { return errors::New(std::string(kUnsupportedPrefix) + std::string(msg)); }
Error eof() { return errors::New("unexpected EOF"); }

enum Tag : std::uint16_t {
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometric = 262,
    kFillOrder = 266,
    kStripOffsets = 273,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kT4Options = 292,
    kT6Options = 293,
    kPredictor = 317,
    kColorMap = 320,
    kTileWidth = 322,
    kTileLength = 323,
    kTileOffsets = 324,
    kTileByteCounts = 325,
    kExtraSamples = 338,
    kSampleFormat = 339,
};

bool isReadTag(std::uint16_t t) {
    switch (t) {
        case kImageWidth:
        case kImageLength:
        case kBitsPerSample:
        case kCompression:
        case kPhotometric:
        case kFillOrder:
        case kStripOffsets:
        case kRowsPerStrip:
        case kStripByteCounts:
        case kT4Options:
        case kT6Options:
        case kPredictor:
        case kColorMap:
        case kTileWidth:
        case kTileLength:
        case kTileOffsets:
        case kTileByteCounts:
        case kExtraSamples:
        case kSampleFormat:
            return true;
        default:
            return false;
    }
}

constexpr std::uint32_t lengths[] = {0, 1, 1, 2, 4, 8};

enum class Mode { Gray, GrayInvert, Paletted, RGB, RGBA, NRGBA, CMYK, CMYKA };

// A source that cannot read at an offset, read on demand into a store that grows (from 1024 bytes,
// doubling) until it holds the highest offset asked for. What the source gave is kept when it ends.
class buffer {
public:
    explicit buffer(std::istream& in) : in_(in) {}
    // Reads until the store holds end bytes or the source ends; returns the store.
    std::span<const std::uint8_t> fill(std::uint64_t end) {
        if (store_.capacity() == 0) store_.reserve(1024);
        // The store grows (doubling) by what the source gives, never by what a header claims.
        while (store_.size() < end && !done_) {
            const std::size_t have = store_.size();
            const std::size_t want = std::min<std::uint64_t>(end - have, 1 << 16);
            store_.resize(have + want);
            in_.read(reinterpret_cast<char*>(store_.data() + have), std::streamsize(want));
            const auto got = std::size_t(std::max<std::streamsize>(in_.gcount(), 0));
            store_.resize(have + got);
            if (got < want) done_ = true;
        }
        return store_;
    }

private:
    std::istream& in_;
    std::vector<std::uint8_t> store_;
    bool done_ = false;
};

struct decoder {
    std::span<const std::uint8_t> r;
    buffer* grow = nullptr;  // for a source without reading at an offset: r is its store so far
    bool bigEndian = false;
    Config config;
    Mode mode = Mode::Gray;
    std::uint32_t bpp = 0;
    std::map<std::uint16_t, std::vector<std::uint32_t>> features;
    std::vector<RGBA64> palette;
    std::vector<std::uint8_t> buf;
    std::size_t off = 0;
    std::uint32_t v = 0;
    std::uint32_t nbits = 0;

    std::uint16_t u16(const std::uint8_t* p) const {
        return bigEndian ? std::uint16_t(p[0] << 8 | p[1]) : std::uint16_t(p[1] << 8 | p[0]);
    }
    std::uint32_t u32(const std::uint8_t* p) const {
        return bigEndian ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]
                         : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }
    // Makes the source's bytes up to end present in r, as far as the source has them. Earlier spans
    // of r may no longer be valid afterwards.
    void need(std::uint64_t offset, std::uint64_t n) {
        if (grow)
            r = grow->fill(n > std::numeric_limits<std::uint64_t>::max() - offset
                               ? std::numeric_limits<std::uint64_t>::max()
                               : offset + n);
    }
    // The bytes at [offset, offset+n) of the source; a short source is the reader's end-of-data error.
    Result<std::span<const std::uint8_t>> readAt(std::uint64_t offset, std::uint64_t n) {
        need(offset, n);
        if (offset > r.size() || r.size() - offset < n) return std::unexpected(eof());
        return r.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(n));
    }
    std::uint32_t firstVal(std::uint16_t tag) const {
        auto it = features.find(tag);
        return it == features.end() || it->second.empty() ? 0 : it->second.front();
    }

    Error ifdUint(const std::uint8_t* p, std::vector<std::uint32_t>& out);
    Error parseIFD(const std::uint8_t* p);
    Error init();
    Error readBits(std::uint32_t n, std::uint32_t& value);
    void flushBits() { v = nbits = 0; }
    Error decompress(std::uint64_t offset, std::uint64_t count, std::size_t limit, int blockWidth, int rows);
    Error predict(int blockWidth, int rows, int samples);
    Error decode(Picture& dst, int xmin, int ymin, int xmax, int ymax);
};

Error decoder::ifdUint(const std::uint8_t* p, std::vector<std::uint32_t>& out) {
    std::uint16_t type = u16(p + 2);
    std::uint32_t count = u32(p + 4);
    if (type < 1 || type > 5) return unsupportedError("IFD entry datatype");
    std::uint32_t size = lengths[type];
    if (count > std::numeric_limits<std::int32_t>::max() / size) return formatError("IFD data too large");
    std::uint64_t total = std::uint64_t(count) * size;
    const std::uint8_t* raw = p + 8;
    if (total > 4) {
        // Bounded by the data present before anything is allocated.
        auto bytes = readAt(u32(p + 8), total);
        if (!bytes) return bytes.error();
        raw = bytes->data();
    }
    out.clear();
    switch (type) {
        case 1:
            out.assign(raw, raw + count);
            break;
        case 3:
            out.resize(count);
            for (std::uint32_t i = 0; i < count; ++i) out[i] = u16(raw + 2 * i);
            break;
        case 4:
            out.resize(count);
            for (std::uint32_t i = 0; i < count; ++i) out[i] = u32(raw + 4 * i);
            break;
        default:
            return unsupportedError("data type");
    }
    return {};
}

Error decoder::parseIFD(const std::uint8_t* p) {
    std::uint16_t tag = u16(p);
    if (!isReadTag(tag)) return {};
    std::vector<std::uint32_t> vals;
    if (auto e = ifdUint(p, vals)) return e;
    if (tag == kColorMap) {
        std::size_t n = vals.size() / 3;
        if (vals.size() % 3 != 0 || n == 0 || n > 256) return formatError("bad ColorMap length");
        palette.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            palette[i] = {std::uint16_t(vals[i]), std::uint16_t(vals[i + n]), std::uint16_t(vals[i + 2 * n]), 0xffff};
        return {};
    }
    if (tag == kSampleFormat) {
        for (auto x : vals)
            if (x != 1) return unsupportedError("sample format");
    }
    features[tag] = std::move(vals);
    return {};
}

Error decoder::init() {
    auto head = readAt(0, 8);
    if (!head) return head.error();
    const std::uint8_t* h = head->data();
    static constexpr std::uint8_t le[] = {0x49, 0x49, 0x2a, 0x00}, be[] = {0x4d, 0x4d, 0x00, 0x2a};
    if (std::memcmp(h, le, 4) == 0)
        bigEndian = false;
    else if (std::memcmp(h, be, 4) == 0)
        bigEndian = true;
    else
        return formatError("malformed header");
    std::uint32_t ifdOffset = u32(h + 4);
    auto countBytes = readAt(ifdOffset, 2);
    if (!countBytes) return countBytes.error();
    std::uint32_t n = u16(countBytes->data());
    auto read = readAt(std::uint64_t(ifdOffset) + 2, std::uint64_t(n) * 12);
    if (!read) return read.error();
    // Kept apart from the source: reading a value list may move a growing store.
    const std::vector<std::uint8_t> entries(read->begin(), read->end());
    int prevTag = -1;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* p = entries.data() + 12 * i;
        int tag = u16(p);
        if (tag <= prevTag) return formatError("tags are not sorted in ascending order");
        prevTag = tag;
        if (auto e = parseIFD(p)) return e;
    }
    config.width = static_cast<int>(std::min<std::uint32_t>(firstVal(kImageWidth), std::numeric_limits<int>::max()));
    config.height = static_cast<int>(std::min<std::uint32_t>(firstVal(kImageLength), std::numeric_limits<int>::max()));
    if (!features.contains(kBitsPerSample)) features[kBitsPerSample] = {1};
    bpp = firstVal(kBitsPerSample);
    switch (bpp) {
        case 0:
            return formatError("BitsPerSample must not be 0");
        case 1:
        case 8:
        case 16:
            break;
        default:
            return unsupportedError("BitsPerSample of " + std::to_string(bpp));
    }
    const auto& bits = features[kBitsPerSample];
    switch (firstVal(kPhotometric)) {
        case 2: {  // RGB
            std::uint32_t want = bpp == 16 ? 16 : 8;
            for (auto b : bits)
                if (b != want)
                    return formatError(bpp == 16 ? "wrong number of samples for 16bit RGB"
                                                 : "wrong number of samples for 8bit RGB");
            if (bits.size() == 3)
                mode = Mode::RGB;
            else if (bits.size() == 4 && firstVal(kExtraSamples) == 1)
                mode = Mode::RGBA;
            else if (bits.size() == 4 && firstVal(kExtraSamples) == 2)
                mode = Mode::NRGBA;
            else
                return formatError("wrong number of samples for RGB");
            bool wide = bpp == 16;
            config.model = mode == Mode::NRGBA ? (wide ? ColorModel::NRGBA64 : ColorModel::NRGBA)
                                               : (wide ? ColorModel::RGBA64 : ColorModel::RGBA);
            break;
        }
        case 0:
            mode = Mode::GrayInvert;
            config.model = bpp == 16 ? ColorModel::Gray16 : ColorModel::Gray;
            break;
        case 1:
            mode = Mode::Gray;
            config.model = bpp == 16 ? ColorModel::Gray16 : ColorModel::Gray;
            break;
        case 3:
            mode = Mode::Paletted;
            config.model = ColorModel::Paletted;
            break;
        case 5:
            if (bpp == 16) return unsupportedError("CMYKAImg BitsPerSample of " + std::to_string(bpp));
            if (bits.size() == 4)
                mode = Mode::CMYK;
            else if (bits.size() == 5 && firstVal(kExtraSamples) == 1)
                mode = Mode::CMYKA;
            else
                return formatError("wrong number of samples for CMYKAImg");
            config.model = mode == Mode::CMYK ? ColorModel::CMYK : ColorModel::CMYKA;
            break;
        default:
            return unsupportedError("color model");
    }
    return {};
}

Error decoder::readBits(std::uint32_t n, std::uint32_t& value) {
    while (nbits < n) {
        if (off >= buf.size()) return formatError("not enough pixel data");
        v = v << 8 | buf[off++];
        nbits += 8;
    }
    nbits -= n;
    value = (v >> nbits) & ((1u << n) - 1);
    v &= (1u << nbits) - 1;
    return {};
}

int samplesOf(Mode m) {
    switch (m) {
        case Mode::RGB:
            return 3;
        case Mode::RGBA:
        case Mode::NRGBA:
        case Mode::CMYK:
            return 4;
        case Mode::CMYKA:
            return 5;
        default:
            return 1;
    }
}

// Bytes of one row of `width` pixels as the layout reads them.
std::uint64_t rowBytes(Mode m, std::uint32_t bpp, std::uint64_t width) {
    if (m == Mode::CMYK || m == Mode::CMYKA) return width * samplesOf(m);
    return (width * samplesOf(m) * bpp + 7) / 8;
}

Error decoder::decompress(std::uint64_t offset, std::uint64_t count, std::size_t limit, int blockWidth, int rows) {
    // Byte counts are clamped to the data present: a forged count reads what is there, no more.
    need(offset, count);
    if (offset > r.size()) return eof();
    std::uint64_t present = std::min<std::uint64_t>(count, r.size() - offset);
    std::uint32_t compression = firstVal(kCompression);
    switch (compression) {
        case 0:
        case 1: {
            if (present < count) return eof();
            auto in = r.subspan(static_cast<std::size_t>(offset),
                                static_cast<std::size_t>(std::min<std::uint64_t>(count, limit)));
            buf.assign(in.begin(), in.end());
            return {};
        }
        default:
            break;
    }
    auto in = r.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(present));
    switch (compression) {
        case 3:
        case 4:
            return internal::UnCCITT(in, blockWidth, rows, compression == 4, (firstVal(kT4Options) & 1) != 0,
                                     firstVal(kFillOrder) == 2, firstVal(kPhotometric) == 0, buf);
        case 5:
            return internal::UnLZW(in, limit, buf);
        case 8:
        case 32946:
            return internal::Inflate(in, limit, buf);
        case 32773:
            return internal::UnpackBits(in, limit, buf);
        default:
            return unsupportedError("compression value " + std::to_string(compression));
    }
}

Error decoder::predict(int blockWidth, int rows, int samples) {
    if (bpp == 1) return unsupportedError("horizontal predictor with 1 BitsPerSample");
    std::size_t bytesPerSample = bpp / 8;
    std::size_t row = std::size_t(blockWidth) * samples * bytesPerSample;
    if (buf.size() / std::max<std::size_t>(row, 1) < std::size_t(rows)) return formatError("not enough pixel data");
    for (int y = 0; y < rows; ++y) {
        std::uint8_t* p = buf.data() + y * row;
        if (bpp == 8) {
            for (std::size_t x = samples; x < row; ++x) p[x] = std::uint8_t(p[x] + p[x - samples]);
        } else {
            std::size_t step = std::size_t(samples) * 2;
            for (std::size_t x = step; x + 1 < row; x += 2) {
                std::uint16_t sum = std::uint16_t(u16(p + x) + u16(p + x - step));
                if (bigEndian)
                    p[x] = std::uint8_t(sum >> 8), p[x + 1] = std::uint8_t(sum);
                else
                    p[x] = std::uint8_t(sum), p[x + 1] = std::uint8_t(sum >> 8);
            }
        }
    }
    return {};
}

Error decoder::decode(Picture& dst, int xmin, int ymin, int xmax, int ymax) {
    off = 0;
    int rows = std::min(ymax, config.height) - ymin;
    int blockWidth = xmax - xmin;
    int width = config.width;
    if (firstVal(kPredictor) == 2)
        if (auto e =
                predict(blockWidth, rows,
                        mode == Mode::Gray || mode == Mode::GrayInvert || mode == Mode::Paletted ? 1 : samplesOf(mode)))
            return e;
    const int visible = std::max(0, std::min(xmax, width) - xmin);
    auto need = [&](std::size_t n) { return buf.size() - off >= n; };
    for (int y = ymin; y < ymin + rows; ++y) {
        std::uint8_t* row = dst.pix.data() + std::size_t(y) * dst.stride;
        switch (mode) {
            case Mode::Gray:
            case Mode::GrayInvert:
                if (bpp == 16) {
                    if (!need(std::size_t(blockWidth) * 2)) return formatError("not enough pixel data");
                    for (int x = xmin; x < xmax; ++x, off += 2) {
                        if (x >= width) continue;
                        std::uint16_t g = u16(buf.data() + off);
                        if (mode == Mode::GrayInvert) g = std::uint16_t(0xffff - g);
                        row[2 * x] = std::uint8_t(g >> 8), row[2 * x + 1] = std::uint8_t(g);
                    }
                } else {
                    std::uint32_t maxVal = (1u << bpp) - 1;
                    for (int x = xmin; x < xmax; ++x) {
                        std::uint32_t val;
                        if (auto e = readBits(bpp, val)) return e;
                        if (x >= width) continue;
                        std::uint8_t g = std::uint8_t(val * 255 / maxVal);
                        row[x] = mode == Mode::GrayInvert ? std::uint8_t(255 - g) : g;
                    }
                    flushBits();
                }
                break;
            case Mode::Paletted:
                for (int x = xmin; x < xmax; ++x) {
                    std::uint32_t val;
                    if (auto e = readBits(bpp, val)) return e;
                    if (x < width) row[x] = std::uint8_t(val);
                }
                flushBits();
                break;
            case Mode::RGB:
                if (bpp == 16) {
                    if (!need(std::size_t(blockWidth) * 6)) return formatError("not enough pixel data");
                    for (int x = xmin; x < xmax; ++x, off += 6) {
                        if (x >= width) continue;
                        std::uint8_t* d = row + 8 * x;
                        for (int s = 0; s < 3; ++s) {
                            std::uint16_t c = u16(buf.data() + off + 2 * s);
                            d[2 * s] = std::uint8_t(c >> 8), d[2 * s + 1] = std::uint8_t(c);
                        }
                        d[6] = d[7] = 0xff;
                    }
                } else {
                    if (!need(std::size_t(blockWidth) * 3)) return formatError("not enough pixel data");
                    for (int x = xmin; x < xmax; ++x, off += 3) {
                        if (x >= width) continue;
                        std::uint8_t* d = row + 4 * x;
                        d[0] = buf[off], d[1] = buf[off + 1], d[2] = buf[off + 2], d[3] = 0xff;
                    }
                }
                break;
            case Mode::RGBA:
            case Mode::NRGBA:
                if (bpp == 16) {
                    if (!need(std::size_t(blockWidth) * 8)) return formatError("not enough pixel data");
                    for (int x = xmin; x < xmax; ++x, off += 8) {
                        if (x >= width) continue;
                        for (int s = 0; s < 4; ++s) {
                            std::uint16_t c = u16(buf.data() + off + 2 * s);
                            row[8 * x + 2 * s] = std::uint8_t(c >> 8), row[8 * x + 2 * s + 1] = std::uint8_t(c);
                        }
                    }
                    break;
                }
                [[fallthrough]];
            case Mode::CMYK:
            case Mode::CMYKA: {
                std::size_t px = samplesOf(mode);
                if (!need(std::size_t(blockWidth) * px)) return formatError("not enough pixel data");
                std::memcpy(row + px * xmin, buf.data() + off, px * visible);
                off += px * blockWidth;
                break;
            }
        }
    }
    return {};
}

}  // namespace

Rect Rect::Intersect(const Rect& o) const {
    Rect r{std::max(minX, o.minX), std::max(minY, o.minY), std::min(maxX, o.maxX), std::min(maxY, o.maxY)};
    if (r.Empty()) return {};
    return r;
}

RGBA64 CMYKA::RGBA() const {
    std::uint32_t w = 65535 - std::uint32_t(k) * 257;
    auto ch = [&](std::uint8_t v) { return std::uint16_t((65535 - std::uint32_t(v) * 257) * w / 65535); };
    std::uint16_t alpha = a == 255 ? 65535 : std::uint16_t(65535 - (65535 - std::uint32_t(a) * 257) * w / 65535);
    return {ch(c), ch(m), ch(y), alpha};
}

CMYKA CMYKAModel::Convert(RGBA64 c) {
    const std::uint32_t r = c.r >> 8, g = c.g >> 8, b = c.b >> 8;
    const std::uint32_t w = std::max({r, g, b});
    if (w == 0) return {0, 0, 0, 255, 255};
    return {std::uint8_t((w - r) * 255 / w), std::uint8_t((w - g) * 255 / w), std::uint8_t((w - b) * 255 / w),
            std::uint8_t(255 - w), 255};
}

void CMYKAImg::Set(int x, int y, RGBA64 c) { SetCMYKA(x, y, CMYKAModel::Convert(c)); }

CMYKAImg::CMYKAImg(Rect r)
    : store_(std::make_shared<std::vector<std::uint8_t>>(std::size_t(std::max(0, r.Dx())) * std::max(0, r.Dy()) * 5)),
      stride_(5 * std::max(0, r.Dx())),
      rect_(r) {}

std::ptrdiff_t CMYKAImg::PixOffset(int x, int y) const {
    return std::ptrdiff_t(y - rect_.minY) * stride_ + std::ptrdiff_t(x - rect_.minX) * 5;
}

CMYKA CMYKAImg::CMYKAt(int x, int y) const {
    if (!rect_.Contains(x, y)) return {};
    const std::uint8_t* p = store_->data() + start_ + PixOffset(x, y);
    return {p[0], p[1], p[2], p[3], p[4]};
}

void CMYKAImg::SetCMYKA(int x, int y, CMYKA c) {
    if (!rect_.Contains(x, y)) return;
    std::uint8_t* p = store_->data() + start_ + PixOffset(x, y);
    p[0] = c.c, p[1] = c.m, p[2] = c.y, p[3] = c.k, p[4] = c.a;
}

CMYKAImg CMYKAImg::SubImage(Rect r) const {
    CMYKAImg sub;
    Rect in = r.Intersect(rect_);
    if (in.Empty()) return sub;
    sub.store_ = store_;
    sub.start_ = start_ + std::size_t(PixOffset(in.minX, in.minY));
    sub.stride_ = stride_;
    sub.rect_ = in;
    return sub;
}

std::span<std::uint8_t> CMYKAImg::Pix() const {
    if (!store_) return {};
    return std::span<std::uint8_t>(*store_).subspan(start_);
}

void Picture::RGBA8At(int x, int y, std::uint8_t out[4]) const {
    const std::uint8_t* row = pix.data() + std::size_t(y) * std::size_t(stride);
    auto hi = [](const std::uint8_t* be16) { return be16[0]; };
    switch (model) {
        case ColorModel::Gray:
            out[0] = out[1] = out[2] = row[x], out[3] = 255;
            break;
        case ColorModel::Gray16:
            out[0] = out[1] = out[2] = hi(row + 2 * x), out[3] = 255;
            break;
        case ColorModel::Paletted: {
            const RGBA64 c = PaletteColor(row[x]);
            out[0] = std::uint8_t(c.r >> 8), out[1] = std::uint8_t(c.g >> 8), out[2] = std::uint8_t(c.b >> 8),
            out[3] = std::uint8_t(c.a >> 8);
            break;
        }
        case ColorModel::RGBA:
        case ColorModel::NRGBA:
            std::memcpy(out, row + 4 * x, 4);
            break;
        case ColorModel::RGBA64:
            for (int i = 0; i < 4; ++i) out[i] = hi(row + 8 * x + 2 * i);
            break;
        case ColorModel::NRGBA64: {
            const std::uint8_t* q = row + 8 * x;
            const std::uint32_t a = std::uint32_t(q[6]) << 8 | q[7];
            for (int i = 0; i < 3; ++i)
                out[i] = std::uint8_t(((std::uint32_t(q[2 * i]) << 8 | q[2 * i + 1]) * a / 65535) >> 8);
            out[3] = q[6];
            break;
        }
        case ColorModel::CMYK:
        case ColorModel::CMYKA: {
            const std::uint8_t* q = row + (model == ColorModel::CMYK ? 4 : 5) * x;
            const RGBA64 c =
                tiff::CMYKA{q[0], q[1], q[2], q[3], model == ColorModel::CMYK ? std::uint8_t(255) : q[4]}.RGBA();
            out[0] = std::uint8_t(c.r >> 8), out[1] = std::uint8_t(c.g >> 8), out[2] = std::uint8_t(c.b >> 8),
            out[3] = std::uint8_t(c.a >> 8);
            break;
        }
    }
}

RGBA64 Picture::PaletteColor(std::uint8_t index) const {
    if (index < palette.size()) return palette[index];
    return {0, 0, 0, 0xffff};
}

CMYKAImg Picture::CMYKA() && {
    if (model != ColorModel::CMYKA) return {};
    return CMYKAImg(std::move(pix), rect, stride);
}

namespace {

Result<Config> decodeConfig(decoder& d) {
    if (auto e = d.init()) return std::unexpected(e);
    return d.config;
}

Result<Picture> decode(decoder& d) {
    if (auto e = d.init()) return std::unexpected(e);
    const std::int64_t width = d.config.width, height = d.config.height;
    const std::int64_t cap = MaxPixels();
    // Checked before anything is allocated: a few header bytes must not claim gigabytes.
    if (width > 0 && height > cap / width) return std::unexpected(errors::New("image too large"));

    std::int64_t blockW = width, blockH = d.firstVal(kRowsPerStrip);
    std::int64_t across = 1, down = 1;
    const std::vector<std::uint32_t>* offsets;
    const std::vector<std::uint32_t>* counts;
    static const std::vector<std::uint32_t> none;
    auto list = [&](std::uint16_t tag) -> const std::vector<std::uint32_t>* {
        auto it = d.features.find(tag);
        return it == d.features.end() ? &none : &it->second;
    };
    if (d.firstVal(kTileWidth) != 0) {
        blockW = d.firstVal(kTileWidth);
        blockH = d.firstVal(kTileLength);
        if (blockH == 0) return std::unexpected(formatError("inconsistent header"));
        offsets = list(kTileOffsets);
        counts = list(kTileByteCounts);
    } else {
        if (blockH == 0 || blockH > height) blockH = height;
        offsets = list(kStripOffsets);
        counts = list(kStripByteCounts);
    }
    if (width == 0 || height == 0)
        across = down = 0;
    else {
        across = (width + blockW - 1) / blockW;
        down = (height + blockH - 1) / blockH;
    }
    // A tile far larger than the picture would still be read whole.
    if (blockW > 0 && std::min(blockH, height) > cap / blockW) return std::unexpected(errors::New("image too large"));
    if (std::int64_t(offsets->size()) < across * down || std::int64_t(counts->size()) < across * down)
        return std::unexpected(formatError("inconsistent header"));

    Picture pic;
    pic.model = d.config.model;
    pic.rect = {0, 0, int(width), int(height)};
    int px = 1;
    switch (pic.model) {
        case ColorModel::Gray:
        case ColorModel::Paletted:
            px = 1;
            break;
        case ColorModel::Gray16:
            px = 2;
            break;
        case ColorModel::RGBA:
        case ColorModel::NRGBA:
        case ColorModel::CMYK:
            px = 4;
            break;
        case ColorModel::CMYKA:
            px = 5;
            break;
        case ColorModel::RGBA64:
        case ColorModel::NRGBA64:
            px = 8;
            break;
    }
    pic.stride = int(width) * px;
    pic.pix.assign(std::size_t(width) * std::size_t(height) * px, 0);
    pic.palette = d.palette;

    for (std::int64_t i = 0; i < across; ++i) {
        for (std::int64_t j = 0; j < down; ++j) {
            std::size_t entry = std::size_t(j * across + i);
            int xmin = int(i * blockW), ymin = int(j * blockH);
            std::int64_t xmax = i * blockW + blockW, ymax = std::min<std::int64_t>(j * blockH + blockH, height);
            std::size_t limit = std::size_t(rowBytes(d.mode, d.bpp, blockW) * (ymax - ymin));
            if (auto e = d.decompress((*offsets)[entry], (*counts)[entry], limit, int(blockW), int(ymax - ymin)))
                return std::unexpected(e);
            if (auto e = d.decode(pic, xmin, ymin, int(std::min<std::int64_t>(xmax, std::numeric_limits<int>::max())),
                                  int(ymax)))
                return std::unexpected(e);
        }
    }
    return pic;
}

}  // namespace

Result<Config> DecodeConfig(std::span<const std::uint8_t> data) {
    decoder d;
    d.r = data;
    return decodeConfig(d);
}

Result<Picture> Decode(std::span<const std::uint8_t> data) {
    decoder d;
    d.r = data;
    return decode(d);
}

Result<Picture> Decode(std::istream& in) {
    buffer b(in);
    decoder d;
    d.grow = &b;
    return decode(d);
}

Result<Config> DecodeConfig(std::istream& in) {
    buffer b(in);
    decoder d;
    d.grow = &b;
    return decodeConfig(d);
}

Result<Picture> Decode(std::string_view data) {
    return Decode(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}
Result<Config> DecodeConfig(std::string_view data) {
    return DecodeConfig(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

bool IsTIFF(std::string_view data) {
    return data.starts_with(std::string_view("II\x2a\x00", 4)) || data.starts_with(std::string_view("MM\x00\x2a", 4));
}

std::int64_t MaxPixels() { return maxPixels.load(std::memory_order_relaxed); }
void SetMaxPixels(std::int64_t n) { maxPixels.store(n, std::memory_order_relaxed); }

bool IsFormatError(const Error& e) { return e && e.Text().starts_with(kFormatPrefix); }
bool IsUnsupportedError(const Error& e) { return e && e.Text().starts_with(kUnsupportedPrefix); }

}  // namespace tiff
