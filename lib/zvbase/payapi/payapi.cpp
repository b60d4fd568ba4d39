#include "lib/zvbase/payapi/payapi.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cctype>
#include <mutex>

#include "lib/helpers/hash.h"
#include "lib/helpers/text.h"

namespace lib::zvbase::payapi {

namespace {

namespace errors = lib::log::errors;

constexpr std::int64_t kConfigError = 500;

// The text of OpenSSL's latest error, or the fallback when it queued none.
std::string sslError(std::string_view fallback) {
    unsigned long code = 0;
    unsigned long last = 0;
    while ((code = ERR_get_error()) != 0) last = code;
    if (last == 0) return std::string(fallback);
    char buf[256];
    ERR_error_string_n(last, buf, sizeof buf);
    return buf;
}

std::string upperMD5(std::string_view text) {
    std::string digest = helpers::GetMD5Hash(text);
    for (char& c : digest) c = char(std::toupper(static_cast<unsigned char>(c)));
    return digest;
}

Result<std::string> salt(std::string Settings::*which, std::string_view name) {
    const std::string& s = Current().*which;
    if (s.empty())
        return std::unexpected(errors::New(std::string(name) + " not configured", errors::ErrNo{kConfigError}));
    return s;
}

std::mutex keyMu;
bool keyLoaded = false;
PublicKey installedKey;
Error installedError;

}  // namespace

Result<std::vector<MethodOption>> PublicAPI::Methods(std::int64_t eventID, Decimal amount,
                                                     const std::vector<std::int64_t>& methods,
                                                     std::string_view dataToken, std::int64_t custNo, std::int64_t regs,
                                                     std::string_view currency, std::int64_t changeID) {
    const std::string mask = methodMask(methods);
    auto feeToken = entryFeeToken(eventID, amount);
    if (!feeToken) return std::unexpected(feeToken.error());
    auto psToken = paySettingsToken(eventID, true, mask, currency, "");
    if (!psToken) return std::unexpected(psToken.error());
    std::vector<MethodOption> out;
    auto ok = api_->GetObject("/methods",
                              {{"eventID", eventID},
                               {"amount", amount},
                               {"methods", mask},
                               {"op", std::string("true")},
                               {"dataToken", std::string(dataToken)},
                               {"custNo", custNo},
                               {"regs", regs},
                               {"currency", std::string(currency)},
                               {"entryFeeToken", std::move(*feeToken)},
                               {"changeID", changeID},
                               {"psToken", std::move(*psToken)}},
                              out);
    if (!ok) return std::unexpected(ok.error());
    return out;
}

Result<FinishResult> PublicAPI::Finish(std::string_view ppToken, std::string_view authToken, std::string_view url) {
    FinishResult out;
    auto ok = api_->GetObject(
        "/finish",
        {{"ppToken", std::string(ppToken)}, {"authToken", std::string(authToken)}, {"url", std::string(url)}}, out);
    if (!ok) return std::unexpected(ok.error());
    return out;
}

Result<Decimal> PublicAPI::Sum(std::int64_t eventID, const std::vector<std::int64_t>& pids, std::string_view eventMD5) {
    auto body = api_->Get("/sum", {{"eventID", eventID}, {"pids", pids}, {"eventMD5", std::string(eventMD5)}});
    if (!body) return std::unexpected(body.error());
    Decimal sum;
    if (auto ok = sum.UnmarshalJSON(helpers::TrimSpace(*body)); !ok)
        return std::unexpected(errors::New(ok.error().Message()));
    return sum;
}

Result<CaptureResponse> PublicAPI::Capture2(std::string_view dataToken, std::string_view paymentToken,
                                            const std::vector<std::int64_t>& changePIDs) {
    CaptureResponse out;
    auto ok = api_->GetObject("/capture2",
                              {{"dataToken", std::string(dataToken)},
                               {"paymentToken", std::string(paymentToken)},
                               {"changePIDs", changePIDs}},
                              out);
    if (!ok) return std::unexpected(ok.error());
    return out;
}

PublicAPI NewPublicAPI(const std::vector<genapi::Option>& options) {
    std::vector<genapi::Option> all;
    all.reserve(options.size() + 1);
    all.push_back(genapi::WithServer(Current().Payment));
    all.insert(all.end(), options.begin(), options.end());
    return PublicAPI(genapi::NewAPI(all));
}

Result<PublicKey> parseRsaPublicKeyFromPemStr(std::string_view pem) {
    ERR_clear_error();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())), BIO_free);
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* der = nullptr;
    long derLen = 0;
    const bool read = bio && PEM_read_bio(bio.get(), &name, &header, &der, &derLen) == 1;
    OPENSSL_free(name);
    OPENSSL_free(header);
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> derOwner(der, [](unsigned char* p) { OPENSSL_free(p); });
    if (!read) {
        ERR_clear_error();
        return std::unexpected(
            errors::New("failed to parse PEM block containing the key", errors::ErrNo{kConfigError}));
    }
    const unsigned char* p = der;
    EVP_PKEY* raw = d2i_PUBKEY(nullptr, &p, derLen);
    if (raw == nullptr)
        return std::unexpected(errors::New(sslError("invalid public key"), errors::ErrNo{kConfigError}));
    PublicKey key(raw, [](const EVP_PKEY* k) { EVP_PKEY_free(const_cast<EVP_PKEY*>(k)); });
    if (EVP_PKEY_get_base_id(raw) != EVP_PKEY_RSA) {
        return std::unexpected(errors::New("Key type is not RSA", errors::ErrNo{kConfigError}));
    }
    // With SHA-256 a chunk holds k - 66 bytes: a smaller key could carry nothing.
    if (EVP_PKEY_get_size(raw) <= 2 * 32 + 2) {
        return std::unexpected(
            errors::New("RSA key of " + std::to_string(EVP_PKEY_get_bits(raw)) + " bits is too small",
                        errors::ErrNo{kConfigError}));
    }
    return key;
}

Error LoadPublicKey() {
    const std::string& pem = Current().PaymentPublicKey;
    PublicKey key;
    Error err;
    if (pem.empty()) {
        err = errors::New("payment service key not configured", errors::ErrNo{kConfigError});
    } else if (auto parsed = parseRsaPublicKeyFromPemStr(pem)) {
        key = std::move(*parsed);
    } else {
        err = parsed.error();
    }
    std::lock_guard lock(keyMu);
    keyLoaded = true;
    installedKey = key;
    installedError = err;
    return pem.empty() ? Error() : err;
}

Result<std::string> Encrypt(std::string_view data) {
    PublicKey key;
    {
        std::unique_lock lock(keyMu);
        if (!keyLoaded) {
            lock.unlock();
            LoadPublicKey();
            lock.lock();
        }
        if (!installedKey) return std::unexpected(installedError);
        key = installedKey;
    }
    return encryptOAEP(EVP_sha256(), key, data, "");
}

Result<std::string> EncryptToBase64(std::string_view data) {
    auto sealed = Encrypt(data);
    if (!sealed) return std::unexpected(sealed.error());
    return helpers::EncodeBase64(*sealed);
}

Result<std::string> encryptOAEP(const EVP_MD* hash, const PublicKey& key, std::string_view msg,
                                std::string_view label) {
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        return std::unexpected(errors::New("Key type is not RSA", errors::ErrNo{kConfigError}));
    }
    const std::size_t k = std::size_t(EVP_PKEY_get_size(key.get()));
    const std::size_t h = std::size_t(EVP_MD_get_size(hash));
    if (k <= 2 * h + 2) return std::unexpected(errors::New("RSA key too small for OAEP", errors::ErrNo{kConfigError}));
    const std::size_t chunk = k - 2 * h - 2;
    std::string out;
    if (msg.empty()) return out;

    ERR_clear_error();
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new(const_cast<EVP_PKEY*>(key.get()), nullptr), EVP_PKEY_CTX_free);
    auto failed = [](std::string_view what) {
        return std::unexpected(errors::New(sslError(what), errors::ErrNo{kConfigError}));
    };
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), hash) <= 0 || EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), hash) <= 0) {
        return failed("crypto/rsa: setting up OAEP failed");
    }
    if (!label.empty()) {
        // OpenSSL takes ownership of the label copy.
        auto* copy = static_cast<unsigned char*>(OPENSSL_memdup(label.data(), label.size()));
        if (copy == nullptr || EVP_PKEY_CTX_set0_rsa_oaep_label(ctx.get(), copy, int(label.size())) <= 0) {
            OPENSSL_free(copy);
            return failed("crypto/rsa: setting the OAEP label failed");
        }
    }
    const std::size_t blocks = (msg.size() + chunk - 1) / chunk;
    out.resize(blocks * k);
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    for (std::size_t at = 0; at < msg.size(); at += chunk) {
        const std::size_t n = std::min(chunk, msg.size() - at);
        std::size_t written = k;
        if (EVP_PKEY_encrypt(ctx.get(), dst, &written, reinterpret_cast<const unsigned char*>(msg.data() + at), n) <=
                0 ||
            written != k) {
            return failed("crypto/rsa: encryption error");
        }
        dst += k;
    }
    return out;
}

std::string methodMask(const std::vector<std::int64_t>& methods) {
    std::string mask;
    for (std::int64_t m : methods) {
        if (m < 1) continue;  // no place before the mask's start
        while (std::int64_t(mask.size()) <= m) mask.push_back('0');
        mask[std::size_t(m - 1)] = '1';
    }
    return mask;
}

Result<std::string> paySettingsToken(std::int64_t eventID, bool op, std::string_view mask, std::string_view currency,
                                     std::string_view trailing) {
    auto saltA = salt(&Settings::PaymentSaltA, "payment salt A");
    if (!saltA) return std::unexpected(saltA.error());
    std::string text = std::to_string(eventID);
    text.append(*saltA).append(op ? "1" : "0").append(mask).append(currency).append(trailing);
    return upperMD5(text);
}

Result<std::string> entryFeeToken(std::int64_t eventID, Decimal amount) {
    auto saltB = salt(&Settings::PaymentSaltB, "payment salt B");
    if (!saltB) return std::unexpected(saltB.error());
    std::string text = (amount < Decimal() ? Decimal() : amount).ToString();
    text.append(*saltB).append(std::to_string(eventID));
    return upperMD5(text);
}

}  // namespace lib::zvbase::payapi
