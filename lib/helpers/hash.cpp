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

namespace {

// Base64 characters by byte: their six bits, or one of these.
constexpr unsigned char kPad = 64, kLineBreak = 65, kNotBase64 = 255;

struct StdTable {
    unsigned char v[256];
    constexpr StdTable() : v{} {
        constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (auto& x : v) x = kNotBase64;
        for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
        v[static_cast<unsigned char>('=')] = kPad;
        v[static_cast<unsigned char>('\r')] = kLineBreak;
        v[static_cast<unsigned char>('\n')] = kLineBreak;
    }
};
constexpr StdTable kStdTable;

}  // namespace

bool Base64Decoder::step(unsigned char c, char*& out) {
    const unsigned v = kStdTable.v[c];
    if (v == kLineBreak) return true;
    if (v == kNotBase64 || ended_) return false;
    if (v == kPad) {
        // "=" only fills up the last group: after two characters at least.
        if (held_ < 2) return false;
        ++pads_;
        if (held_ + pads_ < 4) return true;
        const unsigned bits = group_ << (6 * pads_);
        *out++ = char(bits >> 16);
        if (held_ == 3) *out++ = char(bits >> 8);
        held_ = pads_ = 0;
        group_ = 0;
        ended_ = true;
        return true;
    }
    if (pads_ > 0) return false;
    group_ = (group_ << 6) | v;
    if (++held_ == 4) {
        out[0] = char(group_ >> 16);
        out[1] = char(group_ >> 8);
        out[2] = char(group_);
        out += 3;
        held_ = 0;
        group_ = 0;
    }
    return true;
}

std::optional<std::size_t> Base64Decoder::Decode(std::string_view piece, char* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
    const auto* const end = p + piece.size();
    char* const start = out;
    const auto& t = kStdTable.v;
    while (p < end) {
        if (held_ == 0 && pads_ == 0 && !ended_) {
            // Whole groups of four alphabet characters, the bulk of any text.
            while (end - p >= 4) {
                const unsigned a = t[p[0]], b = t[p[1]], c = t[p[2]], d = t[p[3]];
                if ((a | b | c | d) >= 64) break;
                const unsigned bits = (a << 18) | (b << 12) | (c << 6) | d;
                out[0] = char(bits >> 16);
                out[1] = char(bits >> 8);
                out[2] = char(bits);
                out += 3;
                p += 4;
            }
            if (p == end) break;
        }
        if (!step(*p++, out)) return std::nullopt;
    }
    return std::size_t(out - start);
}

std::optional<std::string> DecodeBase64(std::string_view text) {
    std::string out(Base64Decoder::MaxDecoded(text.size()), '\0');
    Base64Decoder d;
    const auto n = d.Decode(text, out.data());
    if (!n || !d.Whole()) return std::nullopt;
    out.resize(*n);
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
