#include "lib/helpers/hash.h"

#include <stdexcept>

#include <openssl/evp.h>

#include "lib/helpers/internal/hexcodec.h"

namespace lib::helpers {

namespace hash_detail {

// One fetched algorithm for the process and one digest context per thread: a hash allocates nothing
// but its result text.
const EVP_MD* md5() {
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "MD5", nullptr);
    if (algorithm == nullptr) throw std::logic_error("OpenSSL offers no MD5");
    return algorithm;
}

struct Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

}  // namespace hash_detail

std::string GetMD5Hash(std::string_view text) {
    thread_local hash_detail::Context context;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (context.ctx == nullptr || EVP_DigestInit_ex2(context.ctx, hash_detail::md5(), nullptr) != 1 ||
        EVP_DigestUpdate(context.ctx, text.data(), text.size()) != 1 ||
        EVP_DigestFinal_ex(context.ctx, digest, &size) != 1) {
        throw std::logic_error("MD5 digest failed");
    }
    std::string out;
    out.reserve(2 * size);
    internal::AppendHex(digest, size, out);
    return out;
}

std::string EncodeBase64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(std::size_t(n));
    return out;
}

}  // namespace lib::helpers
