#include "lib/helpers/hash.h"

#include <algorithm>
#include <stdexcept>

#include <openssl/crypto.h>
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
        const bool alphabet =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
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

namespace {
constexpr char kURLAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

struct URLTable {
    signed char v[256];
    constexpr URLTable() : v{} {
        for (auto& x : v) x = -1;
        for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kURLAlphabet[i])] = static_cast<signed char>(i);
    }
};
constexpr URLTable kURLTable;
}  // namespace

std::string EncodeBase64URL(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (unsigned(b[i]) << 16) | (unsigned(b[i + 1]) << 8) | b[i + 2];
        out.push_back(kURLAlphabet[(v >> 18) & 63]);
        out.push_back(kURLAlphabet[(v >> 12) & 63]);
        out.push_back(kURLAlphabet[(v >> 6) & 63]);
        out.push_back(kURLAlphabet[v & 63]);
    }
    if (const std::size_t rest = bytes.size() - i; rest != 0) {
        const unsigned v = (unsigned(b[i]) << 16) | (rest == 2 ? unsigned(b[i + 1]) << 8 : 0u);
        out.push_back(kURLAlphabet[(v >> 18) & 63]);
        out.push_back(kURLAlphabet[(v >> 12) & 63]);
        if (rest == 2) out.push_back(kURLAlphabet[(v >> 6) & 63]);
    }
    return out;
}

bool DecodeBase64URL(std::string_view text, std::string& out) {
    out.clear();
    // A lone last character cannot stand for a whole byte.
    if (text.size() % 4 == 1) return false;
    out.reserve(text.size() / 4 * 3 + 2);
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = kURLTable.v[static_cast<unsigned char>(c)];
        if (v < 0) return false;
        acc = (acc << 6) | unsigned(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((acc >> bits) & 0xFF));
        }
    }
    // The bits left over must be zero, so that every text has one decoding.
    return (acc & ((1u << bits) - 1)) == 0;
}

bool EqualConstantTime(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace lib::helpers
