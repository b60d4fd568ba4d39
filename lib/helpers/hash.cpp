#include "lib/helpers/hash.h"

#include <algorithm>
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

std::optional<std::string> DecodeBase64(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n') clean.push_back(c);
    }
    if (clean.size() % 4 != 0) return std::nullopt;
    for (std::size_t i = 0; i < clean.size(); ++i) {
        const char c = clean[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        // "=" only fills up the last group: at most two, at the very end.
        const bool padding = c == '=' && i + 2 >= clean.size() && (i + 1 == clean.size() || clean[i + 1] == '=');
        if (!alphabet && !padding) return std::nullopt;
    }
    std::string out(clean.size() / 4 * 3, '\0');
    // EVP_DecodeBlock counts in int: large texts go in pieces of whole groups.
    constexpr std::size_t kPiece = std::size_t(1) << 28;
    std::size_t size = 0;
    for (std::size_t at = 0; at < clean.size(); at += kPiece) {
        const std::size_t len = std::min(kPiece, clean.size() - at);
        const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + size),
                                      reinterpret_cast<const unsigned char*>(clean.data() + at), int(len));
        if (n < 0) return std::nullopt;
        size += std::size_t(n);
    }
    // EVP_DecodeBlock counts the bytes that the padding stands for.
    if (clean.ends_with("==")) {
        size -= 2;
    } else if (clean.ends_with('=')) {
        size -= 1;
    }
    out.resize(size);
    return out;
}

}  // namespace lib::helpers
