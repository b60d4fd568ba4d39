// encryptiontest: the other direction of CFB, for tests that hand a program an encrypted key. Tests only.
//
//   std::string sealed = encryptiontest::Encrypt(aesKey, iv, pem);   // iv of 16 bytes, then ciphertext
#pragma once

#include <openssl/evp.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace timing::lib::encryption::encryptiontest {

// Returns the IV followed by the AES-CFB-128 ciphertext of the plaintext (key of 16, 24 or 32 bytes).
inline std::string Encrypt(std::string_view key, std::string_view iv, std::string_view plain) {
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_cfb128()
                               : key.size() == 24 ? EVP_aes_192_cfb128()
                                                  : EVP_aes_256_cfb128();
    if (iv.size() != 16 || (key.size() != 16 && key.size() != 24 && key.size() != 32))
        throw std::invalid_argument("key or iv size");
    std::string out(iv);
    out.resize(16 + plain.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                       reinterpret_cast<const unsigned char*>(iv.data()));
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()) + 16, &n,
                      reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

}  // namespace timing::lib::encryption::encryptiontest
