// encryption: AES in CFB mode with 128-bit feedback (NIST SP 800-38A, CFB-128), the form in which the
// installation supplies the timing API's private key. The ciphertext carries its 16-byte initialisation
// vector in front; there is no padding and no integrity check, so a wrong key gives garbage, not an error.
//
//   encryption::CFB cfb{aesKey};                 // 16, 24 or 32 bytes: AES-128, -192 or -256
//   auto pem = cfb.Decrypt(ivAndCiphertext);     // "ciphertext too short" under 16 bytes
#pragma once

#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"

namespace timing::lib::encryption {

// The IV that leads every ciphertext.
inline constexpr std::size_t kIVSize = 16;

struct CFB {
    std::string key;  // the AES key bytes

    // Returns the plaintext of the IV and the ciphertext after it: as many bytes as follow the IV.
    // Errors: "invalid key size <n>" for a key that is no AES key, "ciphertext too short".
    ::lib::log::errors::Result<std::string> Decrypt(std::string_view ciphertext) const;
};

}  // namespace timing::lib::encryption
