// The codecs behind NewStream and Decode; no other package includes this.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pdfcraft/types/stream.h"

namespace pdfcraft::types::internal {

Result<std::string> FlateEncode(std::string_view data);
// Inflates data with four zero bytes appended, taking a wrong or missing checksum as the end.
Result<std::string> FlateDecode(std::string_view data, std::size_t maxBytes);

std::string ASCII85Encode(std::string_view data);
Result<std::string> ASCII85Decode(std::string_view data);

std::string HexEncode(std::string_view data);
Result<std::string> HexDecode(std::string_view data);

// Undoes the predictor of p (TIFF 2 or the PNG row filters); Predictor 1 returns data unchanged.
Result<std::string> Unpredict(std::string data, const FilterParameters& p);

// Returns the error of a decoded size past the cap.
Error TooLarge(std::size_t maxBytes);

}  // namespace pdfcraft::types::internal
