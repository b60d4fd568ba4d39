#include "pdfcraft/types/internal/filters.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace pdfcraft::types::internal {

namespace errors = lib::log::errors;

namespace {

Error ZlibError(const z_stream& zs, int ret) {
    return errors::Foreign(std::string("zlib: ") + (zs.msg != nullptr ? zs.msg : zError(ret)));
}

struct Inflater {
    z_stream zs{};
    ~Inflater() { inflateEnd(&zs); }
};

struct Deflater {
    z_stream zs{};
    ~Deflater() { deflateEnd(&zs); }
};

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Error TooLarge(std::size_t maxBytes) {
    return errors::Foreign(fmt::format("decoded stream larger than {} bytes", maxBytes));
}

Result<std::string> FlateEncode(std::string_view data) {
    if (data.size() > std::numeric_limits<uInt>::max() / 2)
        return std::unexpected(errors::Foreign("zlib: stream too large"));
    Deflater d;
    if (int ret = deflateInit(&d.zs, Z_DEFAULT_COMPRESSION); ret != Z_OK) return std::unexpected(ZlibError(d.zs, ret));
    std::string out(deflateBound(&d.zs, static_cast<uLong>(data.size())), '\0');
    d.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    d.zs.avail_in = static_cast<uInt>(data.size());
    d.zs.next_out = reinterpret_cast<Bytef*>(out.data());
    d.zs.avail_out = static_cast<uInt>(out.size());
    if (int ret = deflate(&d.zs, Z_FINISH); ret != Z_STREAM_END) return std::unexpected(ZlibError(d.zs, ret));
    out.resize(d.zs.total_out);
    return out;
}

Result<std::string> FlateDecode(std::string_view data, std::size_t maxBytes) {
    static const unsigned char kZeros[4] = {};
    if (data.size() > std::numeric_limits<uInt>::max())
        return std::unexpected(errors::Foreign("zlib: stream too large"));
    Inflater inf;
    if (int ret = inflateInit(&inf.zs); ret != Z_OK) return std::unexpected(ZlibError(inf.zs, ret));
    inf.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    inf.zs.avail_in = static_cast<uInt>(data.size());
    bool zerosFed = false;
    std::string out;
    std::size_t cap = std::min<std::size_t>(maxBytes + 1, std::max<std::size_t>(data.size() * 4, 4096));
    while (true) {
        if (inf.zs.avail_in == 0 && !zerosFed) {
            inf.zs.next_in = const_cast<Bytef*>(kZeros);
            inf.zs.avail_in = sizeof kZeros;
            zerosFed = true;
        }
        const std::size_t used = inf.zs.total_out;
        if (used == out.size()) {
            if (used > maxBytes) return std::unexpected(TooLarge(maxBytes));
            out.resize(std::min(std::max(cap, used * 2), maxBytes + 1));
        }
        inf.zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        inf.zs.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - used, 1u << 30));
        const int ret = inflate(&inf.zs, Z_NO_FLUSH);
        if (ret == Z_STREAM_END) break;
        // The checksum is the last thing read: the data before it is complete.
        if (ret == Z_DATA_ERROR && inf.zs.msg != nullptr && std::strcmp(inf.zs.msg, "incorrect data check") == 0) break;
        if (ret == Z_BUF_ERROR && inf.zs.avail_in == 0 && zerosFed)
            return std::unexpected(errors::Foreign("unexpected EOF"));
        if (ret != Z_OK && ret != Z_BUF_ERROR) return std::unexpected(ZlibError(inf.zs, ret));
    }
    if (inf.zs.total_out > maxBytes) return std::unexpected(TooLarge(maxBytes));
    out.resize(inf.zs.total_out);
    return out;
}

std::string ASCII85Encode(std::string_view data) {
    std::string out;
    out.reserve(data.size() / 4 * 5 + 5);
    for (std::size_t i = 0; i < data.size(); i += 4) {
        const std::size_t n = std::min<std::size_t>(4, data.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(data[i + k]) : 0u);
        if (n == 4 && v == 0) {
            out.push_back('z');
            continue;
        }
        char group[5];
        for (int k = 4; k >= 0; --k) {
            group[k] = static_cast<char>('!' + v % 85);
            v /= 85;
        }
        out.append(group, n + 1);
    }
    return out;
}

Result<std::string> ASCII85Decode(std::string_view data) {
    std::string out;
    out.reserve(data.size() / 5 * 4 + 4);
    std::uint64_t v = 0;
    int n = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c <= ' ') continue;  // white space between groups
        if (c == 'z' && n == 0) {
            out.append(4, '\0');
            continue;
        }
        if (c < '!' || c > 'u') {
            return std::unexpected(errors::Foreign(fmt::format("illegal ascii85 data at input byte {}", i)));
        }
        v = v * 85 + (c - '!');
        if (++n == 5) {
            if (v > 0xFFFFFFFFu) {
                return std::unexpected(errors::Foreign(fmt::format("illegal ascii85 data at input byte {}", i)));
            }
            const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                                   static_cast<char>(v)};
            out.append(bytes, 4);
            v = 0;
            n = 0;
        }
    }
    if (n == 1) return std::unexpected(errors::Foreign("illegal ascii85 data: a final group of one character"));
    if (n > 1) {
        for (int k = n; k < 5; ++k) v = v * 85 + 84;
        if (v > 0xFFFFFFFFu) return std::unexpected(errors::Foreign("illegal ascii85 data in the final group"));
        for (int k = 0; k < n - 1; ++k) out.push_back(static_cast<char>(v >> (24 - 8 * k)));
    }
    return out;
}

std::string HexEncode(std::string_view data) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(data.size() * 2, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        out[2 * i] = kHex[c >> 4];
        out[2 * i + 1] = kHex[c & 15];
    }
    return out;
}

Result<std::string> HexDecode(std::string_view data) {
    std::string out(data.size() / 2, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (HexValue(data[i]) < 0) {
            return std::unexpected(errors::Foreign(fmt::format("invalid byte 0x{:02X} in hexadecimal data at offset {}",
                                                               static_cast<unsigned char>(data[i]), i)));
        }
    }
    if (data.size() % 2 != 0) return std::unexpected(errors::Foreign("odd length hexadecimal data"));
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<char>(HexValue(data[2 * i]) << 4 | HexValue(data[2 * i + 1]));
    }
    return out;
}

Result<std::string> Unpredict(std::string data, const FilterParameters& p) {
    if (p.Predictor == 1) return data;
    if (p.Colors < 1 || p.BitsPerComponent < 1 || p.Columns < 1) {
        return std::unexpected(errors::Foreign("decode parameters give rows of no bytes"));
    }
    std::int64_t pixelBits = 0, rowBits = 0;
    if (__builtin_mul_overflow(p.Colors, p.BitsPerComponent, &pixelBits) ||
        __builtin_mul_overflow(pixelBits, p.Columns, &rowBits) || rowBits > (std::int64_t{1} << 40)) {
        return std::unexpected(errors::Foreign("decode parameters give rows too long"));
    }
    const auto bpp = static_cast<std::size_t>((pixelBits + 7) / 8);
    const auto rowLen = static_cast<std::size_t>((rowBits + 7) / 8);
    auto* b = reinterpret_cast<unsigned char*>(data.data());

    if (p.Predictor == 2) {
        if (data.size() % rowLen != 0) return std::unexpected(errors::Foreign("EOF"));
        const auto colors = static_cast<std::size_t>(p.Colors);
        const std::size_t end = rowLen - rowLen % colors;
        for (std::size_t row = 0; row < data.size(); row += rowLen) {
            for (std::size_t j = colors; j < end; ++j)
                b[row + j] = static_cast<unsigned char>(b[row + j] + b[row + j - colors]);
        }
        return data;
    }

    // PNG rows: a tag byte in front of each row; decoded in place, each row moving down to its place.
    const std::size_t stride = rowLen + 1;
    if (data.size() % stride != 0) return std::unexpected(errors::Foreign("EOF"));
    const std::size_t rows = data.size() / stride;
    for (std::size_t r = 0; r < rows; ++r) {
        const unsigned tag = b[r * stride];
        const unsigned char* in = b + r * stride + 1;
        unsigned char* out = b + r * rowLen;
        const unsigned char* prev = r == 0 ? nullptr : out - rowLen;
        for (std::size_t j = 0; j < rowLen; ++j) {
            const unsigned x = in[j];
            const unsigned a = j >= bpp ? out[j - bpp] : 0;
            const unsigned up = prev != nullptr ? prev[j] : 0;
            const unsigned c = prev != nullptr && j >= bpp ? prev[j - bpp] : 0;
            unsigned v = x;
            switch (tag) {
                case 1:
                    v = x + a;
                    break;
                case 2:
                    v = x + up;
                    break;
                case 3:
                    v = x + (a + up) / 2;
                    break;
                case 4: {
                    const int pa = std::abs(static_cast<int>(up) - static_cast<int>(c));
                    const int pb = std::abs(static_cast<int>(a) - static_cast<int>(c));
                    const int pc = std::abs(static_cast<int>(a) + static_cast<int>(up) - 2 * static_cast<int>(c));
                    v = x + (pa <= pb && pa <= pc ? a : pb <= pc ? up : c);
                    break;
                }
                default:
                    break;
            }
            out[j] = static_cast<unsigned char>(v);
        }
    }
    data.resize(rows * rowLen);
    return data;
}

}  // namespace pdfcraft::types::internal
