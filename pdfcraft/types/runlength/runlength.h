// runlength: the run-length codec of PDF streams (RunLengthDecode): blocks of at most 127 bytes.
//
// A block starts with a length byte: 0 to 127 copy the next length + 1 bytes, 129 to 255 repeat the
// next byte 257 - length times, 128 ends the data.
//
//   std::string packed = runlength::Encode("AAAB");          // FE 41 00 42 80
//   Result<std::string> raw = runlength::Decode(packed);     // "AAAB"
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"

namespace pdfcraft::types::runlength {

// Returns the run-length form of data ending with the marker 128; empty data gives empty output.
std::string Encode(std::string_view data);

// Returns the decoded bytes up to the end marker (what follows it is ignored). Fails with "EOF" when
// the input ends first, and with a limit error when the output would exceed maxBytes.
lib::log::errors::Result<std::string> Decode(std::string_view data,
                                             std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

}  // namespace pdfcraft::types::runlength
