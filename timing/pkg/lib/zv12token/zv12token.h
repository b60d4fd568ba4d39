// zv12token: a login token of the web API that the local timing service keeps for a user. It is made
// from the user's credentials, renews itself through the authentication service when its access token
// has run out (10 s early), and turns into its JSON text and back, so that a saved exporter carries it.
// One lock per token: a renewal runs once while other callers wait, and all of them get its result.
//
//   auto token = zv12token::New("anna", "secret", "123456", "");    // asks for a new token
//   auto auth = (*token)->AuthString();                              // "Bearer <access token>"
//   auto saved = (*token)->JSONString();                             // renewed first when needed
//   auto back = zv12token::Parse(*saved);
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"
#include "lib/zvbase/auth/auth.h"

namespace timing::lib::zv12token {

using ::lib::log::errors::Result;

class Token {
public:
    explicit Token(::lib::zvbase::auth::Token token) : token_(std::move(token)) {}

    // Returns the JSON of the token as it is; never renews.
    Result<std::string> MarshalJSON() const;
    // Returns the token type, a blank and the access token, renewed first when needed; the renewal's
    // error otherwise (the token then stays as it was).
    Result<std::string> AuthString();
    // Returns the JSON of the token, renewed first when needed; the renewal's error otherwise.
    Result<std::string> JSONString();

private:
    ::lib::log::errors::Error renewIfExpired();

    ::lib::zvbase::auth::Token token_;
    mutable std::mutex mux_;
};

// Asks the authentication service for a new token with the credentials, the second factor's code and
// the sign-in-as value (all sent, also when empty); the service's refusal comes back unchanged.
Result<std::shared_ptr<Token>> New(std::string_view user, std::string_view password, std::string_view totp,
                                   std::string_view signInAs);
// Reads a token from its JSON text; a decoding error is returned.
Result<std::shared_ptr<Token>> Parse(std::string_view json);

}  // namespace timing::lib::zv12token
