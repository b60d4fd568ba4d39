// authapi: tokens of the data authentication service, which the data-service client uses. The token
// is the record of the authentication service (lib/zvbase/auth); the two form posts ask for a new
// token and for a trust token.
//
//   auto token = data::base::authapi::TokenGet({authapi::WithAPIKey(key)});
//   if (token) authorization = token->TokenType + " " + token->AccessToken;
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/zvbase/auth/auth.h"

namespace data::base::authapi {

using lib::log::errors::Result;
using lib::zvbase::auth::Token;

// The inputs of a new-token request; every field is sent, an empty one too.
struct Options {
    std::string User;        // "user"
    std::string PW;          // "pw"
    std::string TOTP;        // "totp": no option sets it
    std::string TrustToken;  // "trusttoken": no option sets it
    std::string ApiKey;      // "apikey"
};
using Option = std::function<void(Options&)>;

Option WithCredentials(std::string user, std::string pw);
Option WithAPIKey(std::string key);

// POST "/token/get" to the data authentication service with the options applied in order, 10 s; the
// answer decoded as a Token.
Result<Token> TokenGet(const std::vector<Option>& options);
// POST "/token/trusttoken"; the answer body as it is.
Result<std::string> TokenTrustToken(std::string_view user, std::string_view pw, std::string_view totp);

}  // namespace data::base::authapi
