// Pieces of the release information that tests reach directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/version/version.h"

namespace lib::version::internal {

// RequestReleaseInfo with another time limit for the whole exchange.
Result<std::vector<Product>> RequestReleaseInfoWithin(const std::string& url, long timeoutMs);

// The base64 text (standard alphabet, padded, one line) of the bytes.
std::string EncodeBase64(std::string_view bytes);
// The bytes of a base64 text, line breaks skipped; nothing when it is not valid base64.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace lib::version::internal
