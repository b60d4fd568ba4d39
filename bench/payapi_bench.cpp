// Payment sealing: 64 KB through EncryptToBase64 beside the same 190-byte chunks through a bare
// EVP_PKEY_encrypt loop and EVP_EncodeBlock, with one key made at start.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>

#include "lib/zvbase/payapi/payapi.h"
#include "lib/zvbase/settings.h"

namespace {

namespace payapi = lib::zvbase::payapi;

constexpr std::size_t kChunk = 190;
constexpr std::size_t kBlock = 256;

struct Key {
    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    Key() {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        PEM_write_bio_PUBKEY(bio.get(), pkey);
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio.get(), &data);
        lib::zvbase::Settings s = lib::zvbase::Current();
        s.PaymentPublicKey.assign(data, std::size_t(n));
        lib::zvbase::Set(std::move(s));
        (void)payapi::LoadPublicKey();
    }
    ~Key() { EVP_PKEY_free(pkey); }
};

Key& key() {
    static Key k;
    return k;
}

std::string data(std::size_t n) {
    std::string d(n, '\0');
    for (std::size_t i = 0; i < n; ++i) d[i] = char(i * 131 + 7);
    return d;
}

// The bare side: one context, every chunk on its own, then one base64 pass.
std::string bareSeal(std::string_view msg) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key().pkey, nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_PKEY_encrypt_init(ctx.get());
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING);
    EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256());
    EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256());
    std::string sealed((msg.size() + kChunk - 1) / kChunk * kBlock, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(sealed.data());
    for (std::size_t at = 0; at < msg.size(); at += kChunk, dst += kBlock) {
        std::size_t n = kBlock;
        if (EVP_PKEY_encrypt(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(msg.data() + at),
                             std::min(kChunk, msg.size() - at)) <= 0) {
            return {};
        }
    }
    std::string text(4 * ((sealed.size() + 2) / 3) + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                    reinterpret_cast<const unsigned char*>(sealed.data()), int(sealed.size()));
    text.resize(std::size_t(len));
    return text;
}

// The plaintext of a base64 text of 256-byte blocks, or "" when a block does not open.
std::string open(std::string_view text) {
    std::string raw(text.size() / 4 * 3, '\0');
    int len = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                              reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (len < 0) return {};
    raw.resize(std::size_t(len) / kBlock * kBlock);  // EVP_DecodeBlock keeps the padding's zero bytes
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key().pkey, nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_PKEY_decrypt_init(ctx.get());
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING);
    EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256());
    EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256());
    std::string out;
    for (std::size_t at = 0; at < raw.size(); at += kBlock) {
        unsigned char plain[kBlock];
        std::size_t n = sizeof plain;
        if (EVP_PKEY_decrypt(ctx.get(), plain, &n, reinterpret_cast<const unsigned char*>(raw.data() + at), kBlock) <=
            0)
            return {};
        out.append(reinterpret_cast<char*>(plain), n);
    }
    return out;
}

// Both sides seal to texts of one length that open to the data (the padding is random, so the texts differ).
bool sameResult(const std::string& msg) {
    (void)key();  // installs the key before the first seal
    auto ours = payapi::EncryptToBase64(msg);
    const std::string bare = bareSeal(msg);
    return ours && ours->size() == bare.size() && open(*ours) == msg && open(bare) == msg;
}

void BM_EncryptToBase64(benchmark::State& state) {
    const std::string msg = data(std::size_t(state.range(0)));
    if (!sameResult(msg)) {
        state.SkipWithError("EncryptToBase64 and the bare loop do not agree");
        return;
    }
    for (auto _ : state) {
        auto text = payapi::EncryptToBase64(msg);
        benchmark::DoNotOptimize(text->data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EncryptToBase64)->Arg(64 << 10)->Unit(benchmark::kMillisecond);

void BM_BareOAEP(benchmark::State& state) {
    const std::string msg = data(std::size_t(state.range(0)));
    if (!sameResult(msg)) {
        state.SkipWithError("EncryptToBase64 and the bare loop do not agree");
        return;
    }
    for (auto _ : state) {
        std::string text = bareSeal(msg);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BareOAEP)->Arg(64 << 10)->Unit(benchmark::kMillisecond);

}  // namespace
