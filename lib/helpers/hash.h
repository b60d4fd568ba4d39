// hash: the MD5 text of a string, used for cache keys, settings file names and the expression function
// "md5", the base64 text of bytes, and the comparison of secrets.
//
//   std::string key = helpers::GetMD5Hash(value);   // "d41d8cd98f00b204e9800998ecf8427e" for ""
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lib::helpers {

// The MD5 digest of the text's bytes as 32 lower-case hexadecimal digits.
std::string GetMD5Hash(std::string_view text);
// The standard base64 text of the bytes (padded, one line).
std::string EncodeBase64(std::string_view bytes);
// The bytes of a standard, padded base64 text, line breaks skipped; nothing when it is not valid.
std::optional<std::string> DecodeBase64(std::string_view text);
// The URL-safe base64 text of the bytes ("-" and "_", no padding), as JSON Web Tokens write them.
std::string EncodeBase64URL(std::string_view bytes);
// Decodes a URL-safe base64 text without padding into out (replacing it); false when it is not one.
bool DecodeBase64URL(std::string_view text, std::string& out);
// Returns whether the secrets are equal, in a time that depends on their lengths only (keys, codes).
bool EqualConstantTime(std::string_view a, std::string_view b);

}  // namespace lib::helpers
