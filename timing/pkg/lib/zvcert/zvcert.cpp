#include "timing/pkg/lib/zvcert/zvcert.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <curl/curl.h>

#include <memory>

#include "lib/helpers/hash.h"
#include "lib/helpers/httpclient/httpclient.h"
#include "lib/helpers/resources/resources.h"
#include "lib/zvbase/settings.h"
#include "timing/pkg/lib/encryption/encryption.h"

namespace timing::lib::zvcert {

namespace errors = ::lib::log::errors;
namespace httpclient = ::lib::helpers::httpclient;
namespace resources = ::lib::helpers::resources;

namespace {

constexpr std::string_view kCacheFile = "fullchain.pem";

std::string sslError() {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "no PEM data";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

}  // namespace

// Returns the key's PEM from the settings: the base64 of IV and ciphertext, decrypted.
errors::Result<std::string> decryptKey() {
    const auto& s = ::lib::zvbase::Current();
    const auto sealed = ::lib::helpers::DecodeBase64(s.TimingCertKey);
    if (!sealed) return std::unexpected(errors::New("error decrypting key: the key setting is not base64"));
    auto key = encryption::CFB{s.TimingCertAESKey}.Decrypt(*sealed);
    if (!key) return std::unexpected(errors::WithMsg(key.error(), "error decrypting key"));
    return key;
}

errors::Result<std::string> downloadCert(const std::string& address, const Options& options) {
    httpclient::Client client({.maxIdle = 0,
                               .idleTimeout = std::chrono::seconds(15),
                               .timeout = std::chrono::seconds(15),
                               .prepare = [ca = options.caFile](void* curl) {
                                   if (!ca.empty())
                                       curl_easy_setopt(static_cast<CURL*>(curl), CURLOPT_CAINFO, ca.c_str());
                               }});
    httpclient::Request req;
    req.url = address;
    auto r = client.Do(std::move(req));
    if (!r) return std::unexpected(errors::New("error downloading certificate: " + r.error().Text()));
    if (r->status != 200) return std::unexpected(errors::New("Unexpected response code " + std::to_string(r->status)));
    return std::move(r->body);
}

errors::Result<Certificate> Pair(std::string chainPEM, std::string keyPEM) {
    ERR_clear_error();
    std::unique_ptr<BIO, decltype(&BIO_free)> cb(BIO_new_mem_buf(chainPEM.data(), int(chainPEM.size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr), X509_free);
    if (!cert) return std::unexpected(errors::New("error reading certificate: " + sslError()));
    std::unique_ptr<BIO, decltype(&BIO_free)> kb(BIO_new_mem_buf(keyPEM.data(), int(keyPEM.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!key) return std::unexpected(errors::New("error reading certificate: " + sslError()));
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        ERR_clear_error();
        return std::unexpected(errors::New("error reading certificate: private key does not match public key"));
    }
    return Certificate{std::move(chainPEM), std::move(keyPEM)};
}

errors::Result<Certificate> GetCert(const std::string& address, const Options& options) {
    auto got = downloadCert(address, options);
    std::string chain;
    if (got) {
        chain = std::move(*got);
    } else {
        auto saved = resources::Read(kCacheFile);
        if (!saved) return std::unexpected(errors::New("error reading certificate file: " + saved.error().Text()));
        chain = std::move(*saved);
    }
    auto key = decryptKey();
    if (!key) return std::unexpected(key.error());
    auto cert = Pair(std::move(chain), std::move(*key));
    // Only a chain that pairs with the key is kept for the next start without network.
    if (cert && got) (void)resources::Write(kCacheFile, cert->chainPEM, 0644);
    return cert;
}

}  // namespace timing::lib::zvcert
