// tokentest: keys and tokens made in a test (tests and benchmarks only): a fresh Ed25519 key pair with
// its authorized-key line, and tokens signed with it from header and claims JSON as given.
//
//   auto key = tokentest::NewKey();
//   std::string jwt = tokentest::Sign(key, R"({"alg":"ed25519"})", R"({"sub":"17","aud":"zv12"})");
#pragma once

#include <openssl/evp.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "lib/helpers/hash.h"
#include "lib/zvweb/tokens/tokens.h"

namespace lib::zvweb::tokentest {

struct Key {
    tokens::PrivateKey privateKey;
    tokens::PublicKey publicKey;
    std::string line;  // "ssh-ed25519 <base64> test@box"
};

// Returns the authorized-key line of a key blob of that type and raw key bytes.
inline std::string KeyLine(std::string_view type, std::string_view raw, std::string_view comment = "test@box") {
    std::string blob;
    for (std::string_view s : {type, raw}) {
        for (int shift = 24; shift >= 0; shift -= 8) blob.push_back(char((s.size() >> shift) & 0xFF));
        blob.append(s);
    }
    return std::string(type) + " " + lib::helpers::EncodeBase64(blob) + " " + std::string(comment);
}

inline Key NewKey() {
    EVP_PKEY* k = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &k) != 1)
        throw std::runtime_error("keygen");
    EVP_PKEY_CTX_free(ctx);
    unsigned char seed[32], pub[32];
    std::size_t n = 32, m = 32;
    EVP_PKEY_get_raw_private_key(k, seed, &n);
    EVP_PKEY_get_raw_public_key(k, pub, &m);
    EVP_PKEY_free(k);
    Key key;
    const std::string raw(reinterpret_cast<const char*>(pub), 32);
    key.privateKey.raw = std::string(reinterpret_cast<const char*>(seed), 32) + raw;
    key.publicKey = *tokens::PublicKey::FromRaw(raw);
    key.line = KeyLine("ssh-ed25519", raw);
    return key;
}

// Returns header and claims as base64url segments, signed with the key.
inline std::string Sign(const Key& key, std::string_view header, std::string_view claims) {
    const std::string text = lib::helpers::EncodeBase64URL(header) + "." + lib::helpers::EncodeBase64URL(claims);
    return text + "." + *tokens::SigningMethodEd25519.Sign(text, key.privateKey);
}

// Returns a token of the service's form with these claims.
inline std::string Sign(const Key& key, std::string_view claims) {
    return Sign(key, R"({"alg":"ed25519","typ":"JWT"})", claims);
}

}  // namespace lib::zvweb::tokentest
