// crypt: AES-GCM encryption of short secrets kept in settings. The callers own the keys, which they pass
// as hexadecimal text (64 digits for AES-256). The encrypted text is the hexadecimal form of
// nonce (12 bytes), ciphertext and tag (16 bytes).
//
//   auto sealed = helpers::StringEncrypt(password, key);          // Result<std::string>
//   auto plain = helpers::StringDecrypt(*sealed, key);            // the password again
#pragma once

#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"

namespace lib::helpers {

// The encrypted form of `plain` under the key, with a fresh random nonce; an error when the key is not
// hexadecimal ("error hex-decoding key"), has a length AES does not take, or the random source fails.
lib::log::errors::Result<std::string> StringEncrypt(std::string_view plain, std::string_view keyHex);

// The plain text of an encrypted text; an error when key or text are not hexadecimal, the text is too
// short, or the authentication fails (wrong key, altered text).
lib::log::errors::Result<std::string> StringDecrypt(std::string_view encrypted, std::string_view keyHex);

}  // namespace lib::helpers
