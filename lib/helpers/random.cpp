#include "lib/helpers/random.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include <openssl/rand.h>

#include "lib/helpers/internal/random_internal.h"

namespace lib::helpers {

namespace errors = lib::log::errors;

namespace internal {

errors::Result<std::string> RandomStringFrom(std::size_t n, std::string_view charset, const RandomFill& fill) {
    if (n == 0) return std::string();
    if (charset.empty()) return std::unexpected(errors::New("empty character set"));
    // Draws of 32 bits at or above the largest multiple of the set's size are thrown away, so every
    // character is equally likely.
    const std::uint64_t size = charset.size();
    const std::uint64_t limit = (std::uint64_t(1) << 32) - ((std::uint64_t(1) << 32) % size);
    std::string out;
    out.reserve(n);
    std::vector<std::uint32_t> draws;
    while (out.size() < n) {
        draws.resize(std::min<std::size_t>(n - out.size() + 4, 4096));
        if (!fill(reinterpret_cast<unsigned char*>(draws.data()), draws.size() * sizeof(std::uint32_t))) {
            return std::unexpected(errors::New("reading the random source failed"));
        }
        for (std::uint32_t draw : draws) {
            if (draw >= limit) continue;
            out.push_back(charset[draw % size]);
            if (out.size() == n) break;
        }
    }
    return out;
}

}  // namespace internal

errors::Result<std::string> RandomStringWithCharset(std::size_t n, std::string_view charset) {
    static const internal::RandomFill kSystem = [](unsigned char* bytes, std::size_t size) {
        return size <= INT_MAX && RAND_bytes(bytes, int(size)) == 1;
    };
    return internal::RandomStringFrom(n, charset, kSystem);
}

}  // namespace lib::helpers
