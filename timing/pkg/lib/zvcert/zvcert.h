// zvcert: the TLS certificate of the timing API's HTTPS listener: the certificate chain downloaded
// from its address (the last good download kept as "fullchain.pem" in the per-user data folder and
// used when the download fails) paired with the chain's private key, which the installation supplies
// encrypted (settings TimingCertKey and TimingCertAESKey). A download is kept only once it pairs with
// the key, so a bad chain never replaces a good one.
//
//   auto cert = zvcert::GetCert(lib::zvbase::Current().TimingCertChain);
//   if (!cert) log::Warn().Err(cert.error(), "timing api without TLS");
//   serve(cert->chainPEM, cert->keyPEM);
#pragma once

#include <string>

#include "lib/log/errors/errors.h"

namespace timing::lib::zvcert {

// The chain and its key, both PEM; the key belongs to the chain's first certificate.
struct Certificate {
    std::string chainPEM;
    std::string keyPEM;
};

struct Options {
    // A PEM file of the certificates that the chain's server must chain to; empty: the system's.
    std::string caFile{};
};

// Returns the certificate for the chain's address with the key of the settings. Errors name the step:
// "error reading certificate file: …" (no download and no saved copy), "error decrypting key: …",
// "error reading certificate: …" (chain and key do not make a pair).
::lib::log::errors::Result<Certificate> GetCert(const std::string& address, const Options& options = {});
// Returns the certificate of the chain and key given, checked as GetCert checks it.
::lib::log::errors::Result<Certificate> Pair(std::string chainPEM, std::string keyPEM);
// Returns the answer body of a GET of the address (15 s at most, the server's certificate checked).
// Errors: "error downloading certificate: …", "Unexpected response code <status>".
::lib::log::errors::Result<std::string> downloadCert(const std::string& address, const Options& options = {});

}  // namespace timing::lib::zvcert
