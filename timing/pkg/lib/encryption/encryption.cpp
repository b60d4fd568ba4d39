#include "timing/pkg/lib/encryption/encryption.h"

#include <openssl/evp.h>

#include <memory>

namespace timing::lib::encryption {

namespace errors = ::lib::log::errors;

errors::Result<std::string> CFB::Decrypt(std::string_view ciphertext) const {
    const EVP_CIPHER* cipher = nullptr;
    switch (key.size()) {
        case 16:
            cipher = EVP_aes_128_cfb128();
            break;
        case 24:
            cipher = EVP_aes_192_cfb128();
            break;
        case 32:
            cipher = EVP_aes_256_cfb128();
            break;
        default:
            return std::unexpected(errors::New("invalid key size " + std::to_string(key.size())));
    }
    if (ciphertext.size() < kIVSize) return std::unexpected(errors::New("ciphertext too short"));
    const auto* iv = reinterpret_cast<const unsigned char*>(ciphertext.data());
    const std::string_view body = ciphertext.substr(kIVSize);
    std::string out(body.size(), '\0');
    if (body.empty()) return out;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0, tail = 0;
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                          reinterpret_cast<const unsigned char*>(body.data()), int(body.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &tail) != 1) {
        return std::unexpected(errors::New("cfb decryption failed"));
    }
    out.resize(std::size_t(n + tail));
    return out;
}

}  // namespace timing::lib::encryption
