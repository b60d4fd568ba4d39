// bytescan: finding one byte value in eight bytes of a line at once, for the drivers' line readers,
// whose lines are short and hold many separators: a search call per field costs more than the field.
//
//   std::uint64_t w = types::LoadWord(line.data() + i);      // bytes i..i+7, the first one lowest
//   std::uint64_t hits = types::MatchBits(w, ';');          // bit 8k+7 set where byte k is ';'
//   int n = types::CountBits(hits);                         // how many of them are
//   std::uint64_t mask = types::GatherBits(hits);           // bit k set where byte k is ';'
//   std::uint64_t v = types::LoadBytes(field.data(), 5);    // bytes 0..4 of a field, the rest zero
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace timing::devices::types {

// Returns the eight bytes at p as a word whose lowest byte is p[0], on any byte order.
inline std::uint64_t LoadWord(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
    return w;
}

// Returns the n (0 to 8) bytes at p as the lowest bytes of a word, the others zero, reading no byte
// outside them: two loads that overlap, so a field at the very end of a buffer is read alike.
[[gnu::always_inline]] inline std::uint64_t LoadBytes(const char* p, std::size_t n) {
    if (n >= 4) {
        if (n == 8) return LoadWord(p);
        std::uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + n - 4, 4);
        if constexpr (std::endian::native == std::endian::big) lo = std::byteswap(lo), hi = std::byteswap(hi);
        return lo | (std::uint64_t{hi} << (8 * (n - 4)));
    }
    if (n >= 2) {
        std::uint16_t lo, hi;
        std::memcpy(&lo, p, 2);
        std::memcpy(&hi, p + n - 2, 2);
        if constexpr (std::endian::native == std::endian::big) lo = std::byteswap(lo), hi = std::byteswap(hi);
        return lo | (std::uint64_t{hi} << (8 * (n - 2)));
    }
    return n == 1 ? static_cast<unsigned char>(*p) : 0;
}

// Returns the word with the high bit of byte k set exactly where byte k of w is c (no borrow runs
// from one byte into the next, so every bit is right, not only the lowest).
inline std::uint64_t MatchBits(std::uint64_t w, char c) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kLow7 = kOnes * 0x7f;
    const std::uint64_t x = w ^ (kOnes * static_cast<unsigned char>(c));
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// Returns how many high bits MatchBits set: a sum of bytes by one multiplication, where a bit count
// is a library call on processors without an instruction for it.
inline int CountBits(std::uint64_t hits) { return static_cast<int>(((hits >> 7) * 0x0101010101010101ull) >> 56); }

// Returns the high bits of MatchBits packed into the low eight bits: bit k for byte k.
inline std::uint64_t GatherBits(std::uint64_t hits) { return ((hits >> 7) * 0x0102040810204080ull) >> 56; }

}  // namespace timing::devices::types
