// testtls: a TLS certificate and client for tests and benchmarks of the server on 127.0.0.1 (tests
// only; link OpenSSL::SSL). Both are made once and kept for the process.
//
//   Options o{.tls = testtls::Server()};
//   SSL* ssl = SSL_new(testtls::Client());   // offers "h2" and "http/1.1", checks no certificate
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>

#include "lib/zvweb/httpserver/httpserver.h"

namespace lib::zvweb::testtls {

namespace internal {
struct Made {
    httpserver::TLS server;
    SSL_CTX* client = nullptr;
};
inline const Made& made() {
    static const Made m = [] {
        Made t;
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
        const auto pem = [](auto write) {
            BIO* b = BIO_new(BIO_s_mem());
            write(b);
            char* data = nullptr;
            const long n = BIO_get_mem_data(b, &data);
            std::string text(data, std::size_t(n));
            BIO_free(b);
            return text;
        };
        t.server.certChainPEM = pem([&](BIO* b) { PEM_write_bio_X509(b, cert); });
        t.server.keyPEM = pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
        t.server.alpn = {"http/1.1"};
        X509_free(cert);
        EVP_PKEY_free(key);
        t.client = SSL_CTX_new(TLS_client_method());
        static constexpr unsigned char kProtocols[] = "\x02h2\x08http/1.1";
        SSL_CTX_set_alpn_protos(t.client, kProtocols, sizeof kProtocols - 1);
        return t;
    }();
    return m;
}
}  // namespace internal

// Returns a self-signed certificate of 127.0.0.1 and its key, offering "http/1.1".
inline const httpserver::TLS& Server() { return internal::made().server; }
// Returns a client context that offers "h2" and "http/1.1" and checks no certificate.
inline SSL_CTX* Client() { return internal::made().client; }

}  // namespace lib::zvweb::testtls
