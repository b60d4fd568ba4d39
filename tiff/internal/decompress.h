// Decompressors of the TIFF decoder. Each writes at most `limit` bytes to `out`: a block never needs
// more than its pixels, so a small hostile stream cannot grow without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lib/log/errors/errors.h"

namespace tiff::internal {

// PackBits. Data ending inside a literal run or before a repeated byte fails with "unexpected EOF".
lib::log::errors::Error UnpackBits(std::span<const std::uint8_t> in, std::size_t limit, std::vector<std::uint8_t>& out);
// LZW as TIFF 6.0 writes it: codes most significant bit first, the width growing one code early.
lib::log::errors::Error UnLZW(std::span<const std::uint8_t> in, std::size_t limit, std::vector<std::uint8_t>& out);
// A zlib stream.
lib::log::errors::Error Inflate(std::span<const std::uint8_t> in, std::size_t limit, std::vector<std::uint8_t>& out);

// CCITT Group 3 (1-D, or 2-D when twoD) or Group 4 data of a width x height block into rows of one bit a
// pixel, each starting at a byte; white gives 1 bits, black 0 bits, the reverse when whiteIsZero.
lib::log::errors::Error UnCCITT(std::span<const std::uint8_t> in, int width, int height, bool group4, bool twoD,
                                bool lsbFirst, bool whiteIsZero, std::vector<std::uint8_t>& out);

}  // namespace tiff::internal
