// payapi: the client of the online payment service. The registration forms ask it which payment
// methods are on offer (with two check tokens over salts shared with the service), finish a provider's
// payment and sum what was paid; the event server captures a registration's payment with Capture2;
// Encrypt seals data for the service alone with chunked RSA-OAEP (SHA-256) under the service's key.
//
//   auto api = payapi::NewPublicAPI();                                  // ZV_PAYMENT_SERVER
//   auto methods = api.Methods(17, amount, {1, 3}, dataToken, 4711, 2, "EUR", 0);
//   auto sealed = payapi::EncryptToBase64(body);                        // ZV_PAYMENT_PUBLIC_KEY
//
// The key is read once, at start, by LoadPublicKey; the salts are read from the settings when a
// token is made. None of them is built in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

#include "eventmodel/pay/pay.h"
#include "lib/zvbase/genapi/genapi.h"

namespace lib::zvbase::payapi {

using eventmodel::decimal::Decimal;
using eventmodel::pay::CaptureResponse;
using eventmodel::pay::FinishResult;
using eventmodel::pay::MethodOption;
using lib::log::errors::Error;
using lib::log::errors::Result;

class PublicAPI {
public:
    explicit PublicAPI(std::unique_ptr<genapi::API> api) : api_(std::move(api)) {}

    // The payment methods on offer for the amount: GET "/methods" with the method mask and both check
    // tokens; the service's or the transport's error as it is.
    Result<std::vector<MethodOption>> Methods(std::int64_t eventID, Decimal amount,
                                              const std::vector<std::int64_t>& methods, std::string_view dataToken,
                                              std::int64_t custNo, std::int64_t regs, std::string_view currency,
                                              std::int64_t changeID);
    // Completes a payment a provider handled: GET "/finish".
    Result<FinishResult> Finish(std::string_view ppToken, std::string_view authToken, std::string_view url);
    // What has been paid for the participants: GET "/sum".
    Result<Decimal> Sum(std::int64_t eventID, const std::vector<std::int64_t>& pids, std::string_view eventMD5);
    // Captures the payment of a registration: GET "/capture2".
    Result<CaptureResponse> Capture2(std::string_view dataToken, std::string_view paymentToken,
                                     const std::vector<std::int64_t>& changePIDs);

    // The generic client underneath (its token access included).
    genapi::API& API() { return *api_; }

private:
    std::unique_ptr<genapi::API> api_;
};

// A client of the payment service: WithServer for its settings address first, then the options.
PublicAPI NewPublicAPI(const std::vector<genapi::Option>& options = {});

// The service's RSA public key. Shared and never changed, so any number of threads encrypt with it.
using PublicKey = std::shared_ptr<const EVP_PKEY>;

// The RSA key of the first PEM block of the text (label not checked): "failed to parse PEM block
// containing the key", the DER parser's error, "Key type is not RSA", or a key too small for a chunk.
Result<PublicKey> parseRsaPublicKeyFromPemStr(std::string_view pem);
// Parses the payment key of the settings and installs it for Encrypt; the start stops on its error.
// An unset key is no error here: Encrypt then fails when it is used.
Error LoadPublicKey();

// The data sealed for the payment service: 256 bytes for every started 190 (nothing for nothing).
Result<std::string> Encrypt(std::string_view data);
// Encrypt in standard base64.
Result<std::string> EncryptToBase64(std::string_view data);
// RSAES-OAEP of the message chunk by chunk (k - 2h - 2 bytes each) with hash for the label digest and
// MGF1, OpenSSL's random source; the first failing chunk's error and no output.
Result<std::string> encryptOAEP(const EVP_MD* hash, const PublicKey& key, std::string_view msg, std::string_view label);

// The method mask: character m (from 1) is "1" for each number m >= 1, one longer than the highest.
std::string methodMask(const std::vector<std::int64_t>& methods);
// Upper-case MD5 of event ID, salt A, "1"/"0" for op, mask, currency and trailing text.
Result<std::string> paySettingsToken(std::int64_t eventID, bool op, std::string_view mask, std::string_view currency,
                                     std::string_view trailing);
// Upper-case MD5 of the amount (0 when negative), salt B and event ID.
Result<std::string> entryFeeToken(std::int64_t eventID, Decimal amount);

}  // namespace lib::zvbase::payapi
