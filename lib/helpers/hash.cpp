#include "lib/helpers/hash.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
    out.resize(EncodeBase64To(bytes, out.data()));
    return out;
}

namespace {

constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every twelve bits: two table reads for three bytes.
struct PairTable {
    char v[4096][2];
    constexpr PairTable() : v{} {
        for (int i = 0; i < 4096; ++i) {
            v[i][0] = kStdAlphabet[i >> 6];
            v[i][1] = kStdAlphabet[i & 63];
        }
    }
};
constexpr PairTable kPairs;

#if defined(__x86_64__)
// Whether the processor has SSSE3's byte shuffles: the base64 codecs' bulk goes through them.
const bool kSSSE3 = [] {
    __builtin_cpu_init();  // static initialisers may run before the compiler's own
    return __builtin_cpu_supports("ssse3") != 0;
}();

// Twelve bytes to sixteen characters at a time by SSSE3's byte shuffles, while sixteen bytes can be
// read; returns the bytes done. Each 32-bit lane gets the bytes of its group so that two of its 16-bit
// halves hold the four six bits, which multiplications move each into a byte of their own; a table
// by range then gives what turns six bits into their character.
__attribute__((target("ssse3"))) std::size_t encodeBlocks(const unsigned char* p, std::size_t n, char*& out) {
    const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
    const __m128i offsets = _mm_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 12, out += 16) {
        const __m128i in = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), spread);
        const __m128i ac = _mm_mulhi_epu16(_mm_and_si128(in, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
        const __m128i bd = _mm_mullo_epi16(_mm_and_si128(in, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
        const __m128i six = _mm_or_si128(ac, bd);
        __m128i range = _mm_subs_epu8(six, _mm_set1_epi8(51));
        range = _mm_sub_epi8(range, _mm_cmpgt_epi8(six, _mm_set1_epi8(25)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi8(six, _mm_shuffle_epi8(offsets, range)));
    }
    return i;
}

#endif

}  // namespace

std::size_t EncodeBase64To(std::string_view bytes, char* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    char* o = out;
    std::size_t i = 0;
#if defined(__x86_64__)
    if (kSSSE3) i = encodeBlocks(p, n, o);
#endif
    // Six bytes to eight characters at a time, read as one word (whose last two bytes wait for the
    // next round).
    for (; i + 8 <= n; i += 6, o += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
        std::memcpy(o, kPairs.v[(w >> 52) & 0xfff], 2);
        std::memcpy(o + 2, kPairs.v[(w >> 40) & 0xfff], 2);
        std::memcpy(o + 4, kPairs.v[(w >> 28) & 0xfff], 2);
        std::memcpy(o + 6, kPairs.v[(w >> 16) & 0xfff], 2);
    }
    for (; i + 3 <= n; i += 3, o += 4) {
        const unsigned w = unsigned(p[i]) << 16 | unsigned(p[i + 1]) << 8 | p[i + 2];
        std::memcpy(o, kPairs.v[w >> 12], 2);
        std::memcpy(o + 2, kPairs.v[w & 0xfff], 2);
    }
    if (const std::size_t rest = n - i; rest > 0) {
        const unsigned w = unsigned(p[i]) << 16 | (rest == 2 ? unsigned(p[i + 1]) << 8 : 0u);
        o[0] = kStdAlphabet[w >> 18];
        o[1] = kStdAlphabet[(w >> 12) & 63];
        o[2] = rest == 2 ? kStdAlphabet[(w >> 6) & 63] : '=';
        o[3] = '=';
        o += 4;
    }
    return std::size_t(o - out);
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

// The bits of a character at each of the four places of a group, where they land in the three bytes
// of a little-endian word; a character outside the alphabet sets bit 24 (kBadGroup).
constexpr std::uint32_t kBadGroup = 0x01000000;
struct PlaceTables {
    std::uint32_t at[4][256];
    constexpr PlaceTables() : at{} {
        for (int c = 0; c < 256; ++c) {
            const std::uint32_t v = kStdTable.v[c];
            if (v >= 64) {
                for (auto& t : at) t[c] = kBadGroup;
                continue;
            }
            at[0][c] = v << 2;
            at[1][c] = (v >> 4) | ((v & 0x0f) << 12);
            at[2][c] = ((v >> 2) << 8) | ((v & 0x03) << 22);
            at[3][c] = v << 16;
        }
    }
};
constexpr PlaceTables kPlaces;

#if defined(__x86_64__)
// Sixteen characters to twelve bytes at a time by SSSE3's byte shuffles, while 24 are left (a round
// stores 16 bytes): each character's high and low four bits pick a mask each from a table, and only
// the characters of the alphabet find none in common; the high four bits (and "/") then pick what
// turns the character into its six bits. Stops before a round with another character in it.
__attribute__((target("ssse3"))) const unsigned char* decodeBlocks(const unsigned char* p, const unsigned char* end,
                                                                   char*& out) {
    // Classes of the high four bits: 2, 3, 4 and 6, 5 and 7, the rest; a low four bits' mask holds the
    // classes in which it is no character of the alphabet.
    const __m128i hiMasks =
        _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m128i loMasks =
        _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    // By the high four bits, one less for "/": what to add to reach the six bits.
    const __m128i shifts = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i nibble = _mm_set1_epi8(0x2f);
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    while (end - p >= 24) {
        const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hi = _mm_and_si128(_mm_srli_epi32(text, 4), nibble);
        const __m128i lo = _mm_and_si128(text, nibble);
        const __m128i common = _mm_and_si128(_mm_shuffle_epi8(hiMasks, hi), _mm_shuffle_epi8(loMasks, lo));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(common, _mm_setzero_si128())) != 0xffff) break;
        const __m128i slash = _mm_cmpeq_epi8(text, nibble);
        const __m128i bits = _mm_add_epi8(text, _mm_shuffle_epi8(shifts, _mm_add_epi8(slash, hi)));
        // Four six bits to 24 in each 32-bit lane, then their three bytes in order.
        const __m128i pairs = _mm_maddubs_epi16(bits, _mm_set1_epi32(0x01400140));
        const __m128i words = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(words, order));
        out += 12;
        p += 16;
    }
    return p;
}
#endif

// Decodes whole groups of four alphabet characters while enough are left that the word a round
// writes ends within the output's room (its last bytes are the next round's first); returns where it
// stopped.
const unsigned char* decodeGroups(const unsigned char* p, const unsigned char* end, char*& out) {
#if defined(__x86_64__)
    if (kSSSE3) p = decodeBlocks(p, end, out);
#endif
    if constexpr (std::endian::native == std::endian::little) {
        const auto& t = kPlaces.at;
        // Two groups to six bytes at a time.
        while (end - p >= 12) {
            const std::uint32_t a = t[0][p[0]] | t[1][p[1]] | t[2][p[2]] | t[3][p[3]];
            const std::uint32_t b = t[0][p[4]] | t[1][p[5]] | t[2][p[6]] | t[3][p[7]];
            if ((a | b) & kBadGroup) break;
            const std::uint64_t w = a | std::uint64_t(b) << 24;
            std::memcpy(out, &w, 8);
            out += 6;
            p += 8;
        }
        while (end - p >= 8) {
            const std::uint32_t w = t[0][p[0]] | t[1][p[1]] | t[2][p[2]] | t[3][p[3]];
            if (w & kBadGroup) break;
            std::memcpy(out, &w, 4);
            out += 3;
            p += 4;
        }
    }
    return p;
}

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
            p = decodeGroups(p, end, out);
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
