// The caller of a bearer token (BM_GetUserFromToken: reading, verifying and checking a token of the
// service's form) beside OpenSSL's Ed25519 verification alone over the same token bytes
// (BM_BareEd25519Verify), in the same run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/zvweb/request/request.h"
#include "lib/zvweb/tokens/tokentest.h"

namespace bench {
namespace {

namespace request = lib::zvweb::request;
namespace tokentest = lib::zvweb::tokentest;

struct Fixture {
    tokentest::Key key = tokentest::NewKey();
    lib::zvweb::tokens::Token token;
    Fixture() {
        const auto exp =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count() +
            86400;
        token.TokenType = "Bearer";
        token.AccessToken = tokentest::Sign(key, R"({"aud":"zv12","exp":)" + std::to_string(exp) +
                                                     R"(,"iat":1700000000,"sub":"17-3","scope":["events","timing"]})");
        request::InitPublicKey(key.line);
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

// The baseline: base64url of the signature decoded by hand, then OpenSSL alone.
struct Bare {
    EVP_PKEY* key;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    explicit Bare(const std::string& raw)
        : key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw.data()),
                                          32)) {}
    ~Bare() {
        EVP_MD_CTX_free(ctx);
        EVP_PKEY_free(key);
    }
    bool verify(const std::string& jwt) {
        const auto dot = jwt.rfind('.');
        unsigned char sig[64];
        std::size_t n = 0;
        unsigned acc = 0;
        int bits = 0;
        for (std::size_t i = dot + 1; i < jwt.size() && n < sizeof sig; ++i) {
            const char c = jwt[i];
            const int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                          : c >= 'a' && c <= 'z' ? c - 'a' + 26
                          : c >= '0' && c <= '9' ? c - '0' + 52
                          : c == '-'             ? 62
                                                 : 63;
            acc = (acc << 6) | unsigned(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                sig[n++] = static_cast<unsigned char>(acc >> bits);
            }
        }
        EVP_MD_CTX_reset(ctx);
        return EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
               EVP_DigestVerify(ctx, sig, n, reinterpret_cast<const unsigned char*>(jwt.data()), dot) == 1;
    }
};

void check(Bare& bare) {
    const auto& f = fixture();
    static const bool same = [&] {
        auto user = request::GetUserFromToken(&f.token, "zv12");
        return user && user->UserID == 17 && user->SubUserID == 3 && bare.verify(f.token.AccessToken);
    }();
    if (!same) std::abort();
}

void BM_GetUserFromToken(benchmark::State& state) {
    const auto& f = fixture();
    Bare bare(f.key.publicKey.Raw());
    check(bare);
    for (auto _ : state) {
        auto user = request::GetUserFromToken(&f.token, "zv12");
        benchmark::DoNotOptimize(user);
    }
}

void BM_BareEd25519Verify(benchmark::State& state) {
    const auto& f = fixture();
    Bare bare(f.key.publicKey.Raw());
    check(bare);
    for (auto _ : state) {
        bool ok = bare.verify(f.token.AccessToken);
        benchmark::DoNotOptimize(ok);
    }
}

BENCHMARK(BM_GetUserFromToken)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareEd25519Verify)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bench
