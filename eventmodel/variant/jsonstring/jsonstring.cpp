#include "eventmodel/variant/jsonstring/jsonstring.h"

#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace eventmodel::variant::jsonstring {

namespace {

// The escape of each byte below 32, fixed at compile time.
struct Escape {
    char text[7];
    std::uint8_t size;
};

constexpr std::array<Escape, 32> MakeEscapes() {
    std::array<Escape, 32> t{};
    constexpr char kHex[] = "0123456789abcdef";
    for (int b = 0; b < 32; ++b) {
        t[b] = Escape{{'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 15], 0}, 6};
    }
    const auto shortEscape = [&](int b, char c) { t[b] = Escape{{'\\', c, 0, 0, 0, 0, 0}, 2}; };
    shortEscape('\b', 'b');
    shortEscape('\t', 't');
    shortEscape('\n', 'n');
    shortEscape('\f', 'f');
    shortEscape('\r', 'r');
    return t;
}

constexpr std::array<Escape, 32> kEscapes = MakeEscapes();

// Returns the length of the leading bytes of s (from i on) that are copied as they are: ASCII from 32 on,
// quote and backslash excepted. Eight bytes at a time while none of them needs a look.
std::size_t PlainRun(std::string_view s, std::size_t i) noexcept {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const std::size_t start = i;
    while (i + 8 <= s.size()) {
        std::uint64_t x;
        std::memcpy(&x, s.data() + i, 8);
        const std::uint64_t quote = x ^ (kOnes * '"');
        const std::uint64_t backslash = x ^ (kOnes * '\\');
        // Nonzero when a byte is below 32, a quote or a backslash, or from 128 on.
        const std::uint64_t marks =
            (((x - kOnes * 32) & ~x) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | x) & kHigh;
        if (marks != 0) break;
        i += 8;
    }
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 32 || b >= 0x80 || b == '"' || b == '\\') break;
        ++i;
    }
    return i - start;
}

}  // namespace

void WriteJSONString(std::string_view s, std::string& out) {
    out.reserve(out.size() + s.size() + 2);
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes not yet written
    const auto flush = [&](std::size_t end) { out.append(s.data() + run, end - run); };
    for (std::size_t i = 0; i < s.size();) {
        i += PlainRun(s, i);
        if (i == s.size()) break;
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            flush(i);
            if (b < 32) {
                out.append(kEscapes[b].text, kEscapes[b].size);
            } else {
                out.push_back('\\');
                out.push_back(static_cast<char>(b));
            }
            run = ++i;
            continue;
        }
        int32_t k = static_cast<int32_t>(i);
        UChar32 c = 0;
        U8_NEXT(s.data(), k, static_cast<int32_t>(s.size()), c);
        if (c >= 0 && c != 0x2028 && c != 0x2029) {
            i = static_cast<std::size_t>(k);
            continue;
        }
        flush(i);
        if (c < 0) {
            // One replacement per invalid byte; the walk goes on at the next byte.
            out.append("\\ufffd");
            run = ++i;
        } else {
            out.append(c == 0x2028 ? "\\u2028" : "\\u2029");
            run = i = static_cast<std::size_t>(k);
        }
    }
    flush(s.size());
    out.push_back('"');
}

}  // namespace eventmodel::variant::jsonstring
