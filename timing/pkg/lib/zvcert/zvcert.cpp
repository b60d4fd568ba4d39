#include "timing/pkg/lib/zvcert/zvcert.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "lib/helpers/httpclient/httpclient.h"
#include "lib/helpers/resources/resources.h"
#include "lib/zvbase/settings.h"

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

errors::Result<std::string> downloadCert(const std::string& address) {
    static httpclient::Client client({.maxIdle = 0, .idleTimeout = std::chrono::seconds(15), .timeout = std::chrono::seconds(15)});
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
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr),
                                                           EVP_PKEY_free);
    if (!key) return std::unexpected(errors::New("error reading certificate: " + sslError()));
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        ERR_clear_error();
        return std::unexpected(errors::New("error reading certificate: private key does not match public key"));
    }
    return Certificate{std::move(chainPEM), std::move(keyPEM)};
}

errors::Result<Certificate> GetCert(const std::string& address) {
    std::string chain;
    if (auto got = downloadCert(address)) {
        chain = std::move(*got);
        (void)resources::Write(kCacheFile, chain);  // the next start without network uses it
    } else {
        auto saved = resources::Read(kCacheFile);
        if (!saved) return std::unexpected(errors::New("error reading certificate file: " + saved.error().Text()));
        chain = std::move(*saved);
    }
    return Pair(std::move(chain), ::lib::zvbase::Current().TimingCertKey);
}

}  // namespace timing::lib::zvcert
