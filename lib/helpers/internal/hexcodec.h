// Lower-case hexadecimal text of bytes and back, shared by the hash and encryption helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lib::helpers::internal {

// Appends the lower-case hexadecimal digits of `size` bytes to `out`.
inline void AppendHex(const std::uint8_t* bytes, std::size_t size, std::string& out) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const std::size_t at = out.size();
    out.resize(at + 2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        out[at + 2 * i] = kDigits[bytes[i] >> 4];
        out[at + 2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
}

// The bytes of a hexadecimal text (either case), or the reason it is none.
struct HexDecoded {
    std::string bytes;
    std::string error;  // empty on success
};

inline HexDecoded DecodeHex(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    HexDecoded out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (value(text[i]) < 0) {
            out.error = "encoding/hex: invalid byte at position " + std::to_string(i);
            return out;
        }
    }
    if (text.size() % 2 != 0) {
        out.error = "encoding/hex: odd length hex string";
        return out;
    }
    out.bytes.resize(text.size() / 2);
    for (std::size_t i = 0; i < out.bytes.size(); ++i) {
        out.bytes[i] = char(value(text[2 * i]) << 4 | value(text[2 * i + 1]));
    }
    return out;
}

}  // namespace lib::helpers::internal
