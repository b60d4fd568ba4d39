#include "lib/helpers/crypt.h"

#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "lib/helpers/internal/hexcodec.h"

namespace lib::helpers {

namespace errors = lib::log::errors;

namespace crypt_detail {

constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

errors::Result<std::string> decodeKey(std::string_view keyHex) {
    auto key = internal::DecodeHex(keyHex);
    if (!key.error.empty())
        return std::unexpected(errors::WithMsg(errors::Foreign(key.error), "error hex-decoding key"));
    return std::move(key.bytes);
}

errors::Result<const EVP_CIPHER*> cipherFor(const std::string& key) {
    switch (key.size()) {
        case 16:
            return EVP_aes_128_gcm();
        case 24:
            return EVP_aes_192_gcm();
        case 32:
            return EVP_aes_256_gcm();
        default:
            return std::unexpected(errors::New("crypto/aes: invalid key size " + std::to_string(key.size())));
    }
}

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

errors::Error cryptoFailure(const char* what) { return errors::New(std::string("cipher: ") + what); }

}  // namespace crypt_detail

errors::Result<std::string> StringEncrypt(std::string_view plain, std::string_view keyHex) {
    using namespace crypt_detail;
    auto key = decodeKey(keyHex);
    if (!key) return std::unexpected(key.error());
    auto cipher = cipherFor(*key);
    if (!cipher) return std::unexpected(cipher.error());

    std::string sealed(kNonceSize + plain.size() + kTagSize, '\0');
    if (RAND_bytes(bytes(sealed), kNonceSize) != 1)
        return std::unexpected(errors::New("reading the random source failed"));
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    auto* out = bytes(sealed) + kNonceSize;
    if (!ctx || EVP_EncryptInit_ex2(ctx.get(), *cipher, bytes(*key), bytes(sealed), nullptr) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out, &length, reinterpret_cast<const unsigned char*>(plain.data()),
                          int(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out + length, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + plain.size()) != 1) {
        return std::unexpected(cryptoFailure("encryption failed"));
    }
    std::string text;
    text.reserve(2 * sealed.size());
    internal::AppendHex(bytes(sealed), sealed.size(), text);
    return text;
}

errors::Result<std::string> StringDecrypt(std::string_view encrypted, std::string_view keyHex) {
    using namespace crypt_detail;
    auto key = decodeKey(keyHex);
    if (!key) return std::unexpected(key.error());
    auto sealed = internal::DecodeHex(encrypted);
    if (!sealed.error.empty()) {
        return std::unexpected(errors::WithMsg(errors::Foreign(sealed.error), "error hex-decoding string"));
    }
    auto cipher = cipherFor(*key);
    if (!cipher) return std::unexpected(cipher.error());
    if (sealed.bytes.size() < std::size_t(kNonceSize)) return std::unexpected(errors::New("ciphertext too short"));
    if (sealed.bytes.size() < std::size_t(kNonceSize + kTagSize)) {
        return std::unexpected(cryptoFailure("message authentication failed"));
    }

    const std::size_t cipherSize = sealed.bytes.size() - kNonceSize - kTagSize;
    std::string plain(cipherSize, '\0');
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    const unsigned char* nonce = bytes(sealed.bytes);
    if (!ctx || EVP_DecryptInit_ex2(ctx.get(), *cipher, bytes(*key), nonce, nullptr) != 1 ||
        EVP_DecryptUpdate(ctx.get(), bytes(plain), &length, nonce + kNonceSize, int(cipherSize)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                            const_cast<unsigned char*>(nonce + kNonceSize + cipherSize)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + length, &length) != 1) {
        return std::unexpected(cryptoFailure("message authentication failed"));
    }
    return plain;
}

}  // namespace lib::helpers
