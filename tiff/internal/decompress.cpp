#include "tiff/internal/decompress.h"

#include <zlib.h>

#include <array>

namespace tiff::internal {

namespace errors = lib::log::errors;
using errors::Error;

Error UnpackBits(std::span<const std::uint8_t> in, std::size_t limit, std::vector<std::uint8_t>& out) {
    out.clear();
    std::size_t i = 0;
    while (i < in.size() && out.size() < limit) {
        auto n = static_cast<std::int8_t>(in[i++]);
        if (n >= 0) {
            std::size_t count = static_cast<std::size_t>(n) + 1;
            if (in.size() - i < count) return errors::New("unexpected EOF");
            std::size_t take = std::min(count, limit - out.size());
            out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(i),
                       in.begin() + static_cast<std::ptrdiff_t>(i + take));
            i += count;
        } else if (n != -128) {
            if (i >= in.size()) return errors::New("unexpected EOF");
            std::size_t count = std::min<std::size_t>(1 - n, limit - out.size());
            out.insert(out.end(), count, in[i++]);
        }
    }
    return {};
}

Error UnLZW(std::span<const std::uint8_t> in, std::size_t limit, std::vector<std::uint8_t>& out) {
    constexpr int kClear = 256, kEOI = 257, kMaxCodes = 4096;
    // Each code is its prefix code plus one last byte; strings are rebuilt backwards into a stack.
    std::array<std::uint16_t, kMaxCodes> prefix{};
    std::array<std::uint8_t, kMaxCodes> suffix{};
    std::array<std::uint8_t, kMaxCodes> firstByte{};
    std::array<std::uint8_t, kMaxCodes> stack{};
    for (int c = 0; c < 256; ++c) suffix[c] = firstByte[c] = static_cast<std::uint8_t>(c);
    out.clear();
    int width = 9, next = 258, prev = -1;
    std::uint32_t acc = 0;
    int nbits = 0;
    std::size_t pos = 0;
    while (out.size() < limit) {
        while (nbits < width) {
            if (pos >= in.size()) return {};  // data ending without EOI: keep what was decoded
            acc = (acc << 8) | in[pos++];
            nbits += 8;
        }
        int code = static_cast<int>((acc >> (nbits - width)) & ((1u << width) - 1));
        nbits -= width;
        if (code == kClear) {
            width = 9;
            next = 258;
            prev = -1;
            continue;
        }
        if (code == kEOI) return {};
        if (code > next || (code == next && prev < 0)) return errors::New("lzw: invalid code");
        int c = code == next ? prev : code;
        int sp = 0;
        while (c >= 256) {
            stack[sp++] = suffix[c];
            c = prefix[c];
        }
        stack[sp++] = static_cast<std::uint8_t>(c);
        std::uint8_t first = static_cast<std::uint8_t>(c);
        for (int k = sp - 1; k >= 0 && out.size() < limit; --k) out.push_back(stack[k]);
        if (code == next && out.size() < limit) out.push_back(first);
        if (prev >= 0 && next < kMaxCodes) {
            prefix[next] = static_cast<std::uint16_t>(prev);
            suffix[next] = first;
            firstByte[next] = firstByte[prev];
            ++next;
        }
        prev = code;
        // Early change: the width grows when the next code would need it one code ahead.
        if (next + 1 >= (1 << width) && width < 12) ++width;
    }
    return {};
}

Error Inflate(std::span<const std::uint8_t> in, std::size_t limit, std::vector<std::uint8_t>& out) {
    out.assign(limit, 0);
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return errors::New("zlib: init failed");
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT32_MAX));
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(std::min<std::size_t>(limit, UINT32_MAX));
    int rc = limit == 0 ? Z_STREAM_END : inflate(&zs, Z_FINISH);
    std::size_t produced = limit - zs.avail_out;
    inflateEnd(&zs);
    out.resize(produced);
    // A full buffer is all the block can use; what follows is not needed.
    if (rc == Z_STREAM_END || (rc == Z_BUF_ERROR && zs.avail_out == 0) || rc == Z_OK) return {};
    if (rc == Z_BUF_ERROR) return errors::New("unexpected EOF");
    return errors::New(std::string("zlib: ") + (zs.msg ? zs.msg : "invalid data"));
}

}  // namespace tiff::internal
